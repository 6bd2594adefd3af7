import { test } from "node:test";
import assert from "node:assert/strict";

import { bytes, createPage, isArrayBuffer, isTypeError, json, settle } from "./harness.mjs";

const CORE_NAMESPACES = [
  "app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview", "webviewWindow", "window",
];

test("core defines __SHELL__ with its namespaces in order, read-only", () => {
  const page = createPage({ scripts: ["core"] });
  assert.deepEqual(Object.keys(page.window.__SHELL__), CORE_NAMESPACES);
  const d = Object.getOwnPropertyDescriptor(page.window, "__SHELL__");
  assert.equal(d.writable, false);
  assert.equal(d.configurable, false);
  assert.throws(() => page.run('"use strict"; window.__SHELL__.core = {};'), isTypeError);
  assert.equal(typeof page.window.__SHELL__.core.invoke, "function");
});

test("__SHELL_INTERNALS__ is hidden and cannot be replaced", () => {
  const page = createPage({ scripts: ["core"] });
  assert.equal(Object.keys(page.window).includes("__SHELL_INTERNALS__"), false);
  assert.throws(() => page.run('"use strict"; window.__SHELL_INTERNALS__ = {};'), isTypeError);
  assert.throws(() => page.run('"use strict"; window.__SHELL_INTERNALS__.dispatch = null;'), isTypeError);
  assert.equal(typeof page.window.__SHELL_INTERNALS__.dispatch, "function");
});

test("invoke sends JSON arguments as an ArrayBuffer body to the command's URL", async () => {
  const page = createPage({ scripts: ["core"], handlers: { "plugin:fs|read_file": () => json({ ok: "é" }) } });
  const answer = await page.window.__SHELL__.core.invoke(
    "plugin:fs|read_file",
    { path: "/a b", n: 1 },
    { headers: { "X-Extra": "1" } },
  );
  assert.deepEqual({ ...answer }, { ok: "é" });
  const [r] = page.requests;
  assert.equal(r.url, "ipc://localhost/plugin%3Afs%7Cread_file");
  assert.equal(r.method, "POST");
  assert.ok(isArrayBuffer(r.rawBody), "body must be an ArrayBuffer");
  assert.equal(r.headers["content-type"], "application/json");
  assert.equal(r.headers["x-extra"], "1");
  assert.deepEqual(r.args, { path: "/a b", n: 1 });
});

test("invoke without arguments sends an empty object", async () => {
  const page = createPage({ scripts: ["core"], handlers: { version: () => json("6.1.14") } });
  assert.equal(await page.window.__SHELL__.core.invoke("version"), "6.1.14");
  assert.deepEqual(page.requests[0].args, {});
});

test("invoke sends bytes raw: ArrayBuffer, typed array and a view into a larger buffer", async () => {
  const cases = [
    ["ArrayBuffer", (ctx) => ctx.run("new Uint8Array([1, 2, 3]).buffer"), [1, 2, 3]],
    ["Uint8Array", (ctx) => ctx.run("new Uint8Array([4, 5])"), [4, 5]],
    ["subarray", (ctx) => ctx.run("new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 3)"), [8, 7]],
    ["Uint16Array", (ctx) => ctx.run("new Uint16Array([0x0201])"), [1, 2]],
  ];
  for (const [name, make, expected] of cases) {
    const page = createPage({ scripts: ["core"], handlers: { upload: () => json(null) } });
    await page.window.__SHELL__.core.invoke("upload", make(page));
    const [r] = page.requests;
    assert.equal(r.headers["content-type"], "application/octet-stream", name);
    assert.ok(isArrayBuffer(r.rawBody), name);
    assert.deepEqual([...r.body], expected, name);
  }
});

test("invoke answers: JSON value, raw bytes as ArrayBuffer, empty JSON as null", async () => {
  const page = createPage({
    scripts: ["core"],
    handlers: {
      list: () => json([1, { a: null }]),
      blob: () => bytes([0, 255, 7]),
      nothing: () => ({ status: 200, type: "application/json", body: "" }),
    },
  });
  const core = page.window.__SHELL__.core;
  assert.deepEqual(JSON.parse(JSON.stringify(await core.invoke("list"))), [1, { a: null }]);
  const raw = await core.invoke("blob");
  assert.ok(isArrayBuffer(raw));
  assert.deepEqual([...new Uint8Array(raw)], [0, 255, 7]);
  assert.equal(await core.invoke("nothing"), null);
});

test("invoke rejections: the 400 text, other statuses and network failures as texts", async () => {
  const page = createPage({
    scripts: ["core"],
    handlers: {
      refused: () => json("Command plugin:window|set_title not allowed by ACL", 400),
      broken: () => ({ status: 500, type: "text/plain", body: "boom" }),
      offline: () => new TypeError("Load failed"),
      garbled: () => ({ status: 200, type: "application/json", body: "{nope" }),
    },
  });
  const core = page.window.__SHELL__.core;
  await assert.rejects(core.invoke("refused"), (e) => e === "Command plugin:window|set_title not allowed by ACL");
  await assert.rejects(core.invoke("broken"), (e) => typeof e === "string" && e.includes("500") && e.includes("boom"));
  await assert.rejects(core.invoke("offline"), (e) => typeof e === "string" && e.includes("Load failed"));
  await assert.rejects(core.invoke("garbled"), (e) => typeof e === "string" && e.includes("garbled"));
  await assert.rejects(core.invoke("refused", { n: 1n }), (e) => typeof e === "string" && e.includes("encoded"));
  await assert.rejects(core.invoke("refused", {}, { headers: { path: "ü\u0100" } }), (e) => typeof e === "string");
  assert.equal(page.requests.length, 4, "nothing is sent for arguments that cannot be encoded");
});

test("invoke uses the fetch present at injection, not one the page installs later", async () => {
  const page = createPage({ scripts: ["core"], handlers: { ping: () => json("pong") } });
  page.run("window.fetch = () => { throw new Error('page fetch'); };");
  assert.equal(await page.window.__SHELL__.core.invoke("ping"), "pong");
});

test("convertFileSrc builds asset URLs with the whole path encoded", () => {
  const { convertFileSrc } = createPage({ scripts: ["core"] }).window.__SHELL__.core;
  assert.equal(convertFileSrc("/home/u/a b/c#1.epub"), "asset://localhost/%2Fhome%2Fu%2Fa%20b%2Fc%231.epub");
  assert.equal(convertFileSrc("/x", "media"), "media://localhost/%2Fx");
});

test("transformCallback: dispatch reaches the callback, once-callbacks only once, unknown ids ignored", () => {
  const page = createPage({ scripts: ["core"] });
  const { transformCallback } = page.window.__SHELL__.core;
  const seen = [];
  const many = transformCallback((m) => seen.push(["many", m.n]));
  const one = transformCallback((m) => seen.push(["one", m.n]), true);
  assert.notEqual(many, one);
  page.run(`__SHELL_INTERNALS__.dispatch(${many}, {n: 1}); __SHELL_INTERNALS__.dispatch(${one}, {n: 2});
            __SHELL_INTERNALS__.dispatch(${one}, {n: 3}); __SHELL_INTERNALS__.dispatch(${many}, {n: 4});
            __SHELL_INTERNALS__.dispatch(987654, {n: 5});`);
  assert.deepEqual(seen, [["many", 1], ["one", 2], ["many", 4]]);
});

function eventPage() {
  let nextEventId = 41;
  return createPage({
    scripts: ["core"],
    handlers: {
      "plugin:event|listen": () => json(nextEventId++),
      "plugin:event|unlisten": () => json(null),
      "plugin:event|emit": () => json(null),
      "plugin:event|emit_to": () => json(null),
    },
  });
}

// What the native side evaluates to deliver an event.
function deliver(page, callbackId, name, eventId, payload) {
  page.run(
    `window.__SHELL_INTERNALS__.dispatch(${callbackId}, {"event": ${JSON.stringify(name)}, "id": ${eventId}, "payload": ${JSON.stringify(payload)}})`,
  );
}

test("listen registers with the native side, receives events, and unlisten removes it", async () => {
  const page = eventPage();
  const seen = [];
  const unlisten = await page.window.__SHELL__.event.listen("download-progress", (e) => seen.push(e));
  const [reg] = page.calls("plugin:event|listen");
  assert.deepEqual(Object.keys(reg.args), ["event", "target", "handler"]);
  assert.equal(reg.args.event, "download-progress");
  assert.deepEqual(reg.args.target, { kind: "Any" });
  assert.equal(typeof reg.args.handler, "number");

  deliver(page, reg.args.handler, "download-progress", 41, { bytes_received: 5, total_bytes: 10, percentage: 50 });
  deliver(page, reg.args.handler, "download-progress", 41, { bytes_received: 10, total_bytes: 10, percentage: 100 });
  assert.equal(seen.length, 2);
  assert.deepEqual(JSON.parse(JSON.stringify(seen[0])), {
    event: "download-progress",
    id: 41,
    payload: { bytes_received: 5, total_bytes: 10, percentage: 50 },
  });

  await unlisten();
  assert.deepEqual(page.calls("plugin:event|unlisten").map((r) => r.args), [{ event: "download-progress", eventId: 41 }]);
  deliver(page, reg.args.handler, "download-progress", 41, {});
  assert.equal(seen.length, 2, "no delivery after unlisten");
  await unlisten();
  assert.equal(page.calls("plugin:event|unlisten").length, 1, "a second unlisten does nothing");
});

test("two listeners of one event get their own callbacks", async () => {
  const page = eventPage();
  const a = [];
  const b = [];
  await page.window.__SHELL__.event.listen("oauth-callback", (e) => a.push(e.payload));
  await page.window.__SHELL__.event.listen("oauth-callback", (e) => b.push(e.payload));
  const [ra, rb] = page.calls("plugin:event|listen");
  assert.notEqual(ra.args.handler, rb.args.handler);
  deliver(page, rb.args.handler, "oauth-callback", 42, "x");
  assert.deepEqual([a, b], [[], ["x"]]);
});

test("once delivers the first event only and unlistens", async () => {
  const page = eventPage();
  const seen = [];
  await page.window.__SHELL__.event.once("reader-deep-link", (e) => seen.push(e.payload));
  const [reg] = page.calls("plugin:event|listen");
  deliver(page, reg.args.handler, "reader-deep-link", 41, "vexa://read/1");
  deliver(page, reg.args.handler, "reader-deep-link", 41, "vexa://read/2");
  await settle();
  assert.deepEqual(seen, ["vexa://read/1"]);
  assert.deepEqual(page.calls("plugin:event|unlisten").map((r) => r.args), [{ event: "reader-deep-link", eventId: 41 }]);
});

test("once whose event arrives before the listen answer still unlistens", async () => {
  let answer;
  const page = eventPage();
  page.commands["plugin:event|listen"] = () => new Promise((resolve) => (answer = resolve));
  const seen = [];
  const pending = page.window.__SHELL__.event.once("update-progress", (e) => seen.push(e.payload));
  await settle();
  const [reg] = page.calls("plugin:event|listen");
  deliver(page, reg.args.handler, "update-progress", 7, 1);
  answer(json(7));
  await pending;
  deliver(page, reg.args.handler, "update-progress", 7, 2);
  assert.deepEqual(seen, [1]);
  assert.deepEqual(page.calls("plugin:event|unlisten").map((r) => r.args), [{ event: "update-progress", eventId: 7 }]);
});

test("a refused listen rejects with the text and leaves no callback behind", async () => {
  const page = eventPage();
  page.commands["plugin:event|listen"] = () => json("invalid event name: a b", 400);
  const seen = [];
  await assert.rejects(page.window.__SHELL__.event.listen("a b", (e) => seen.push(e)), (e) => e === "invalid event name: a b");
  deliver(page, page.calls("plugin:event|listen")[0].args.handler, "a b", 1, null);
  assert.deepEqual(seen, []);
});

test("a throwing or rejecting handler is reported, never thrown into the native caller", async () => {
  const page = eventPage();
  await page.window.__SHELL__.event.listen("e1", () => {
    throw new Error("handler broke");
  });
  await page.window.__SHELL__.event.listen("e2", async () => {
    throw new Error("async handler broke");
  });
  const [r1, r2] = page.calls("plugin:event|listen");
  assert.doesNotThrow(() => deliver(page, r1.args.handler, "e1", 41, null));
  assert.doesNotThrow(() => deliver(page, r2.args.handler, "e2", 42, null));
  await settle();
  const texts = page.errors.map((args) => args.map(String).join(" "));
  assert.equal(texts.length, 2);
  assert.ok(texts[0].includes("handler broke"));
  assert.ok(texts[1].includes("async handler broke"));
});

test("emit and emitTo", async () => {
  const page = eventPage();
  const { emit, emitTo } = page.window.__SHELL__.event;
  await emit("ping", { a: 1 });
  await emitTo("main", "ping", [2]);
  assert.deepEqual(page.calls("plugin:event|emit")[0].args, { event: "ping", payload: { a: 1 } });
  assert.deepEqual(page.calls("plugin:event|emit_to")[0].args, {
    target: { kind: "AnyLabel", label: "main" },
    event: "ping",
    payload: [2],
  });
});

test("core namespaces call their commands with their arguments", async () => {
  const cases = [
    [(s) => s.app.getVersion(), "plugin:app|version", {}],
    [(s) => s.app.getName(), "plugin:app|name", {}],
    [(s) => s.app.getIdentifier(), "plugin:app|identifier", {}],
    [(s) => s.app.getShellVersion(), "plugin:app|shell_version", {}],
    [(s) => s.app.getBundleType(), "plugin:app|bundle_type", {}],
    [(s) => s.path.appDataDir(), "plugin:path|resolve_directory", { directory: 14 }],
    [(s) => s.path.appLocalDataDir(), "plugin:path|resolve_directory", { directory: 15 }],
    [(s) => s.path.appConfigDir(), "plugin:path|resolve_directory", { directory: 13 }],
    [(s) => s.path.appCacheDir(), "plugin:path|resolve_directory", { directory: 16 }],
    [(s) => s.path.appLogDir(), "plugin:path|resolve_directory", { directory: 17 }],
    [(s) => s.path.resolveDirectory(s.path.BaseDirectory.Home), "plugin:path|resolve_directory", { directory: 21 }],
    [(s) => s.path.join("/a", "b", "c.txt"), "plugin:path|join", { paths: ["/a", "b", "c.txt"] }],
    [(s) => s.path.resolve("a", ".."), "plugin:path|resolve", { paths: ["a", ".."] }],
    [(s) => s.path.normalize("/a/./b"), "plugin:path|normalize", { path: "/a/./b" }],
    [(s) => s.path.dirname("/a/b"), "plugin:path|dirname", { path: "/a/b" }],
    [(s) => s.path.basename("/a/b.txt", ".txt"), "plugin:path|basename", { path: "/a/b.txt", ext: ".txt" }],
    [(s) => s.path.extname("/a/b.txt"), "plugin:path|extname", { path: "/a/b.txt" }],
    [(s) => s.path.isAbsolute("a"), "plugin:path|is_absolute", { path: "a" }],
    [(s) => s.window.getCurrentWindow().title(), "plugin:window|title", { label: "main" }],
    [(s) => s.window.getCurrentWindow().scaleFactor(), "plugin:window|scale_factor", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isFullscreen(), "plugin:window|is_fullscreen", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isMaximized(), "plugin:window|is_maximized", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isMinimized(), "plugin:window|is_minimized", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isFocused(), "plugin:window|is_focused", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isDecorated(), "plugin:window|is_decorated", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isResizable(), "plugin:window|is_resizable", { label: "main" }],
    [(s) => s.window.getCurrentWindow().isVisible(), "plugin:window|is_visible", { label: "main" }],
    [(s) => s.window.getCurrentWindow().theme(), "plugin:window|theme", { label: "main" }],
    [(s) => s.window.getCurrentWindow().toggleMaximize(), "plugin:window|internal_toggle_maximize", { label: "main" }],
  ];
  for (const [call, cmd, args] of cases) {
    const page = createPage({ scripts: ["core"], handlers: { [cmd]: () => json(null) } });
    await call(page.window.__SHELL__);
    assert.equal(page.requests.length, 1, cmd);
    assert.equal(page.requests[0].cmd, cmd);
    assert.deepEqual(page.requests[0].args, args, cmd);
  }
});

test("window sizes and positions come back as physical values", async () => {
  const page = createPage({
    scripts: ["core"],
    handlers: {
      "plugin:window|inner_size": () => json({ width: 1600, height: 1000 }),
      "plugin:window|outer_position": () => json({ x: -5, y: 20 }),
    },
  });
  const { window: win, webview, webviewWindow } = page.window.__SHELL__;
  const w = win.getCurrentWindow();
  assert.equal(w.label, "main");
  assert.equal(webview.getCurrentWebview().label, "main");
  assert.equal(webviewWindow.getCurrentWebviewWindow().label, "main");
  const size = await w.innerSize();
  assert.deepEqual([size.type, size.width, size.height], ["Physical", 1600, 1000]);
  const logical = size.toLogical(2);
  assert.deepEqual([logical.type, logical.width, logical.height], ["Logical", 800, 500]);
  const pos = await w.outerPosition();
  assert.deepEqual([pos.type, pos.x, pos.y], ["Physical", -5, 20]);
});

test("the BaseDirectory numbers", () => {
  const { BaseDirectory } = createPage({ scripts: ["core"] }).window.__SHELL__.path;
  const names = [
    "Audio", "Cache", "Config", "Data", "LocalData", "Document", "Download", "Picture", "Public", "Video",
    "Resource", "Temp", "AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog", "Desktop", "Executable",
    "Font", "Home", "Runtime", "Template",
  ];
  assert.deepEqual(Object.entries(BaseDirectory), names.map((n, i) => [n, i + 1]));
});
