import { test } from "node:test";
import assert from "node:assert/strict";

import { SCRIPT_NAMES, bytes, createPage, isTypeError, json, settle } from "./harness.mjs";

const PLUGIN_NAMESPACES = {
  "deep-link": "deepLink",
  fs: "fs",
  http: "http",
  opener: "opener",
  os: "os",
  shell: "shell",
  sql: "sql",
  updater: "updater",
  "window-state": "windowState",
};

const plain = (value) => JSON.parse(JSON.stringify(value));

test("plugin scripts without the core: no error, nothing attached, no listener", () => {
  for (const name of SCRIPT_NAMES.slice(1)) {
    const page = createPage({ scripts: [] });
    assert.doesNotThrow(() => page.load(name), name);
    assert.equal(page.window.__SHELL__, undefined, name);
    assert.equal(page.window.__SHELL_INTERNALS__, undefined, name);
    assert.equal(page.click({ nodeType: 1, localName: "a", href: "https://x.example/", target: "_blank" }).defaultPrevented, false, name);
  }
});

test("all ten scripts: namespaces in injection order", () => {
  const page = createPage();
  assert.deepEqual(Object.keys(page.window.__SHELL__), [
    "app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview", "webviewWindow", "window",
    "deepLink", "fs", "http", "opener", "os", "shell", "sql", "updater", "windowState",
  ]);
});

test("each plugin namespace is attached read-only", () => {
  for (const [script, namespace] of Object.entries(PLUGIN_NAMESPACES)) {
    const page = createPage({ scripts: ["core", script] });
    const shell = page.window.__SHELL__;
    const d = Object.getOwnPropertyDescriptor(shell, namespace);
    assert.ok(d, namespace);
    assert.deepEqual([d.enumerable, d.writable, d.configurable], [true, false, false], namespace);
    const before = shell[namespace];
    assert.throws(() => page.run(`"use strict"; window.__SHELL__.${namespace} = {};`), isTypeError, namespace);
    page.run(`window.__SHELL__.${namespace} = {}; delete window.__SHELL__.${namespace};`);
    assert.equal(shell[namespace], before, namespace);
  }
});

test("plugin wrappers call their commands with their arguments", async () => {
  const cases = [
    [(s) => s.deepLink.getCurrent(), "plugin:deep-link|get_current", {}],
    [(s) => s.fs.exists("/d/f", { baseDir: 14 }), "plugin:fs|exists", { path: "/d/f", options: { baseDir: 14 } }],
    [(s) => s.fs.stat("folioport/a.epub", { baseDir: s.fs.BaseDirectory.AppData }), "plugin:fs|stat",
      { path: "folioport/a.epub", options: { baseDir: 14 } }],
    [(s) => s.fs.lstat("/x"), "plugin:fs|lstat", { path: "/x" }],
    [(s) => s.fs.mkdir("/d", { recursive: true }), "plugin:fs|mkdir", { path: "/d", options: { recursive: true } }],
    [(s) => s.fs.readDir("/d"), "plugin:fs|read_dir", { path: "/d" }],
    [(s) => s.fs.remove("/d", { recursive: true }), "plugin:fs|remove", { path: "/d", options: { recursive: true } }],
    [(s) => s.fs.size("/d"), "plugin:fs|size", { path: "/d" }],
    [(s) => s.fs.rename("/a", "/b", { oldPathBaseDir: 14 }), "plugin:fs|rename",
      { oldPath: "/a", newPath: "/b", options: { oldPathBaseDir: 14 } }],
    [(s) => s.fs.copyFile("/a", "/b"), "plugin:fs|copy_file", { fromPath: "/a", toPath: "/b" }],
    [(s) => s.opener.openUrl("https://x.example/"), "plugin:opener|open_url", { url: "https://x.example/" }],
    [(s) => s.opener.openUrl("https://x.example/", "inAppBrowser"), "plugin:opener|open_url",
      { url: "https://x.example/", with: "inAppBrowser" }],
    [(s) => s.os.locale(), "plugin:os|locale", {}],
    [(s) => s.os.hostname(), "plugin:os|hostname", {}],
    [(s) => s.shell.open("mailto:a@b.example"), "plugin:shell|open", { path: "mailto:a@b.example" }],
    [(s) => s.windowState.saveWindowState(s.windowState.StateFlags.SIZE | s.windowState.StateFlags.POSITION),
      "plugin:window-state|save_window_state", { flags: 3 }],
    [(s) => s.windowState.saveWindowState(), "plugin:window-state|save_window_state", { flags: 63 }],
    [(s) => s.windowState.restoreStateCurrent(s.windowState.StateFlags.ALL), "plugin:window-state|restore_state",
      { label: "main", flags: 63 }],
    [(s) => s.windowState.filename(), "plugin:window-state|filename", {}],
  ];
  for (const [call, cmd, args] of cases) {
    const page = createPage({ handlers: { [cmd]: () => json(null) } });
    await call(page.window.__SHELL__);
    assert.equal(page.requests.length, 1, cmd);
    assert.equal(page.requests[0].cmd, cmd);
    assert.deepEqual(page.requests[0].args, args, cmd);
  }
});

test("window-state flags", () => {
  const { StateFlags } = createPage().window.__SHELL__.windowState;
  assert.deepEqual(plain(StateFlags), { SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63 });
});

test("deepLink.onOpenUrl hands the payload (the URL list) to the handler", async () => {
  const page = createPage({ handlers: { "plugin:event|listen": () => json(3), "plugin:event|unlisten": () => json(null) } });
  const seen = [];
  const unlisten = await page.window.__SHELL__.deepLink.onOpenUrl((urls) => seen.push(plain(urls)));
  const [reg] = page.calls("plugin:event|listen");
  assert.equal(reg.args.event, "deep-link://new-url");
  page.run(`window.__SHELL_INTERNALS__.dispatch(${reg.args.handler}, {"event": "deep-link://new-url", "id": 3, "payload": ["vexa://read/9"]})`);
  assert.deepEqual(seen, [["vexa://read/9"]]);
  await unlisten();
  assert.deepEqual(page.calls("plugin:event|unlisten")[0].args, { event: "deep-link://new-url", eventId: 3 });
});

test("fs.readFile answers bytes as a Uint8Array; readTextFile decodes UTF-8", async () => {
  const page = createPage({
    handlers: {
      "plugin:fs|read_file": () => bytes([0, 1, 254]),
      "plugin:fs|read_text_file": () => bytes([...Buffer.from("héllo ✓")]),
    },
  });
  const { fs } = page.window.__SHELL__;
  const data = await fs.readFile("/d/book.epub");
  assert.equal(Object.prototype.toString.call(data), "[object Uint8Array]");
  assert.deepEqual([...data], [0, 1, 254]);
  assert.equal(await fs.readTextFile("/d/notes.txt"), "héllo ✓");
  assert.deepEqual(page.calls("plugin:fs|read_text_file")[0].args, { path: "/d/notes.txt" });
});

test("fs.writeFile and writeTextFile send raw bytes, with path and options in headers", async () => {
  const page = createPage({ handlers: { "plugin:fs|write_file": () => json(null), "plugin:fs|write_text_file": () => json(null) } });
  const { fs } = page.window.__SHELL__;
  await fs.writeFile("/d/ü b.bin", page.run("new Uint8Array([7, 8, 9]).subarray(1)"), { baseDir: 14, append: true });
  await fs.writeTextFile("/d/t.txt", "ü");
  const [w, t] = page.requests;
  assert.equal(w.cmd, "plugin:fs|write_file");
  assert.equal(w.headers["content-type"], "application/octet-stream");
  assert.deepEqual([...w.body], [8, 9]);
  assert.equal(decodeURIComponent(w.headers.path), "/d/ü b.bin");
  assert.deepEqual(JSON.parse(w.headers.options), { baseDir: 14, append: true });
  assert.equal(t.cmd, "plugin:fs|write_text_file");
  assert.deepEqual([...t.body], [0xc3, 0xbc]);
  assert.equal(decodeURIComponent(t.headers.path), "/d/t.txt");
  assert.deepEqual(JSON.parse(t.headers.options), {});
});

test("fs refusals reach the page as the plugin's text", async () => {
  const page = createPage({ handlers: { "plugin:fs|read_file": () => json("forbidden path: /etc/passwd", 400) } });
  await assert.rejects(page.window.__SHELL__.fs.readFile("/etc/passwd"), (e) => e === "forbidden path: /etc/passwd");
});

test("os: synchronous values need the native side's internals, which are absent", () => {
  const page = createPage();
  const { os } = page.window.__SHELL__;
  for (const fn of ["platform", "arch", "family", "version", "type", "exeExtension"]) {
    assert.throws(() => os[fn](), /not available/, fn);
  }
  page.run('window.__SHELL_OS_PLUGIN_INTERNALS__ = {platform: "linux", os_type: "linux", exe_extension: ""};');
  assert.equal(os.platform(), "linux");
  assert.equal(os.type(), "linux");
  assert.equal(os.exeExtension(), "");
  assert.throws(() => os.arch(), /not available/);
});

test("sql: load, execute, select, close", async () => {
  const page = createPage({
    handlers: {
      "plugin:sql|load": () => json("sqlite:folioport.sqlite"),
      "plugin:sql|execute": () => json([1, 17]),
      "plugin:sql|select": () => json([{ id: 17, title: "A" }]),
      "plugin:sql|close": () => json(true),
    },
  });
  const { Database } = page.window.__SHELL__.sql;
  const db = await Database.load("sqlite:folioport.sqlite");
  assert.deepEqual(plain(await db.execute("INSERT INTO books(title) VALUES ($1)", ["A"])), { rowsAffected: 1, lastInsertId: 17 });
  assert.deepEqual(plain(await db.select("SELECT * FROM books")), [{ id: 17, title: "A" }]);
  assert.equal(await db.close(), true);
  assert.deepEqual(page.requests.map((r) => [r.cmd, r.args]), [
    ["plugin:sql|load", { db: "sqlite:folioport.sqlite" }],
    ["plugin:sql|execute", { db: "sqlite:folioport.sqlite", query: "INSERT INTO books(title) VALUES ($1)", values: ["A"] }],
    ["plugin:sql|select", { db: "sqlite:folioport.sqlite", query: "SELECT * FROM books", values: [] }],
    ["plugin:sql|close", { db: "sqlite:folioport.sqlite" }],
  ]);
});

test("updater: check answers null or an Update whose downloadAndInstall reports progress", async () => {
  const none = createPage({ handlers: { "plugin:updater|check": () => json(null) } });
  assert.equal(await none.window.__SHELL__.updater.check(), null);

  let page;
  page = createPage({
    handlers: {
      "plugin:updater|check": () => json({ rid: 5, currentVersion: "6.1.14", version: "6.2.0", date: null, body: "notes", rawJson: {} }),
      "plugin:updater|download_and_install": (args) => {
        page.run(`__SHELL_INTERNALS__.dispatch(${args.onEvent}, {event: "Progress", data: {chunkLength: 10}})`);
        return json(null);
      },
    },
  });
  const update = await page.window.__SHELL__.updater.check({ timeout: 30 });
  assert.deepEqual(page.calls("plugin:updater|check")[0].args, { timeout: 30 });
  assert.deepEqual([update.available, update.version, update.currentVersion], [true, "6.2.0", "6.1.14"]);
  const events = [];
  await update.downloadAndInstall((e) => events.push(plain(e)));
  assert.deepEqual(events, [{ event: "Progress", data: { chunkLength: 10 } }]);
  const [call] = page.calls("plugin:updater|download_and_install");
  assert.equal(call.args.rid, 5);
  // The progress callback is dropped once the command has answered.
  page.run(`__SHELL_INTERNALS__.dispatch(${call.args.onEvent}, {event: "Finished"})`);
  await settle();
  assert.equal(events.length, 1);
});
