import { test } from "node:test";
import assert from "node:assert/strict";

import { createPage, element, json, settle } from "./harness.mjs";

function linkPage() {
  return createPage({
    handlers: { "plugin:shell|open": () => json(null), "plugin:opener|open_url": () => json(null) },
  });
}

// Each row: a link (href, target), the click, whether the page's own handler
// prevents the default first, and what should happen.
const CASES = [
  ["_blank https opened via shell open", { href: "https://x.example/a", target: "_blank" }, {}, false,
    ["plugin:shell|open", { path: "https://x.example/a" }]],
  ["_blank mailto via shell open", { href: "mailto:a@b.example", target: "_blank" }, {}, false,
    ["plugin:shell|open", { path: "mailto:a@b.example" }]],
  ["_blank tel via shell open", { href: "tel:+123", target: "_blank" }, {}, false,
    ["plugin:shell|open", { path: "tel:+123" }]],
  ["_blank with modifiers still via shell open", { href: "http://x.example/", target: "_blank" },
    { ctrlKey: true, metaKey: true }, false, ["plugin:shell|open", { path: "http://x.example/" }]],
  ["_blank app link left alone", { href: "app://localhost/read/1", target: "_blank" }, {}, false, null],
  ["_blank javascript: link left alone", { href: "javascript:void(0)", target: "_blank" }, {}, false, null],
  ["plain click on https stays in the web view", { href: "https://x.example/", target: "" }, {}, false, null],
  ["ctrl-click on http via open_url", { href: "http://x.example/p?q=1", target: "" }, { ctrlKey: true }, false,
    ["plugin:opener|open_url", { url: "http://x.example/p?q=1" }]],
  ["shift-click on https via open_url", { href: "https://x.example/", target: "_self" }, { shiftKey: true }, false,
    ["plugin:opener|open_url", { url: "https://x.example/" }]],
  ["ctrl-click on mailto via open_url", { href: "mailto:a@b.example", target: "" }, { ctrlKey: true }, false,
    ["plugin:opener|open_url", { url: "mailto:a@b.example" }]],
  ["meta+ctrl left alone", { href: "https://x.example/", target: "" }, { ctrlKey: true, metaKey: true }, false, null],
  ["alt+shift left alone", { href: "https://x.example/", target: "" }, { shiftKey: true, altKey: true }, false, null],
  ["ctrl-click already prevented by the page left alone", { href: "https://x.example/", target: "" },
    { ctrlKey: true }, true, null],
  ["ctrl-click with a non-primary button left alone", { href: "https://x.example/", target: "" },
    { ctrlKey: true, button: 1 }, false, null],
  ["ctrl-click on a javascript: link left alone", { href: "javascript:alert(1)", target: "" }, { ctrlKey: true }, false, null],
  ["ctrl-click on a page route left alone", { href: "app://localhost/read/1", target: "" }, { ctrlKey: true }, false, null],
];

test("link clicks", async () => {
  for (const [name, link, init, pagePrevents, expected] of CASES) {
    const page = linkPage();
    const a = element("a", link);
    // The click lands on an element inside the link.
    const span = element("span", {}, a);
    if (pagePrevents) a.handlers.push((e) => e.preventDefault());
    const event = page.click(span, init);
    await settle();
    const calls = page.requests.map((r) => [r.cmd, r.args]);
    if (expected === null) {
      assert.deepEqual(calls, [], name);
      assert.equal(event.defaultPrevented, pagePrevents, name);
    } else {
      assert.deepEqual(calls, [expected], name);
      assert.equal(event.defaultPrevented, true, name);
    }
  }
});

test("a click outside any link does nothing", async () => {
  const page = linkPage();
  const event = page.click(element("div", {}, element("body")), { ctrlKey: true });
  await settle();
  assert.deepEqual(page.requests, []);
  assert.equal(event.defaultPrevented, false);
});

test("the nearest enclosing link decides", async () => {
  const page = linkPage();
  const outer = element("a", { href: "https://outer.example/", target: "_blank" });
  const inner = element("a", { href: "app://localhost/read/2", target: "_blank" }, outer);
  page.click(element("img", {}, inner));
  await settle();
  assert.deepEqual(page.requests, []);
});

test("SVG links (animated strings) are read too", async () => {
  const page = linkPage();
  const a = element("a", { href: { baseVal: "https://x.example/svg" }, target: { baseVal: "_blank" } });
  page.click(a);
  await settle();
  assert.deepEqual(page.requests.map((r) => r.args), [{ path: "https://x.example/svg" }]);
});

test("a refused open is reported on the console, not thrown", async () => {
  const page = createPage({
    handlers: { "plugin:opener|open_url": () => json("Not allowed to open url mailto:a@b.example", 400) },
  });
  page.click(element("a", { href: "mailto:a@b.example", target: "" }), { ctrlKey: true });
  await settle();
  await settle();
  assert.equal(page.errors.length, 1);
  assert.ok(page.errors[0].includes("Not allowed to open url mailto:a@b.example"));
});
