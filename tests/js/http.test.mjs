import { test } from "node:test";
import assert from "node:assert/strict";

import { bytes, createPage, json, settle } from "./harness.mjs";

// A fake native HTTP plugin: request rid 10, response rid 20, the body in the given chunks.
function httpPage({ status = 200, chunks = [[104, 105]], headers = [["content-type", "text/plain"]], sendGate } = {}) {
  const queue = chunks.slice();
  return createPage({
    handlers: {
      "plugin:http|fetch": () => json(10),
      "plugin:http|fetch_send": async () => {
        if (sendGate) await sendGate;
        return json({ status, statusText: "Fine", url: "https://api.example/final", headers, rid: 20 });
      },
      "plugin:http|fetch_read_body": () => bytes(queue.shift() || []),
      "plugin:http|fetch_cancel": () => json(null),
      "plugin:http|fetch_cancel_body": () => json(null),
    },
  });
}

test("fetch: request config, response head and a streamed body", async () => {
  const page = httpPage({ chunks: [[104, 101], [108, 108], [111]] });
  const response = await page.run(`__SHELL__.http.fetch("https://api.example/x", {
      method: "post", headers: {"X-A": "1"}, body: "héllo", connectTimeout: 5000, maxRedirections: 3 })`);
  const [req] = page.calls("plugin:http|fetch");
  const config = req.args.clientConfig;
  assert.equal(config.method, "POST");
  assert.equal(config.url, "https://api.example/x");
  assert.deepEqual(config.headers, [["content-type", "text/plain;charset=UTF-8"], ["x-a", "1"]]);
  assert.deepEqual(config.data, [...Buffer.from("héllo")]);
  assert.equal(config.connectTimeout, 5000);
  assert.equal(config.maxRedirections, 3);
  assert.deepEqual(page.calls("plugin:http|fetch_send")[0].args, { rid: 10 });

  assert.equal(response.status, 200);
  assert.equal(response.statusText, "Fine");
  assert.equal(response.url, "https://api.example/final");
  assert.equal(response.headers.get("content-type"), "text/plain");
  assert.equal(await response.text(), "hello");
  const reads = page.calls("plugin:http|fetch_read_body");
  assert.equal(reads.length, 4, "three chunks and the empty end");
  assert.ok(reads.every((r) => r.args.rid === 20));
  assert.equal(page.calls("plugin:http|fetch_cancel_body").length, 0);
});

test("fetch: a GET has no data; a Request's method, headers and body are used", async () => {
  const page = httpPage();
  await page.run(`__SHELL__.http.fetch(new URL("http://h.example:8080/p"))`);
  const get = page.calls("plugin:http|fetch")[0].args.clientConfig;
  assert.deepEqual([get.method, get.url, get.data, get.headers], ["GET", "http://h.example:8080/p", null, []]);

  await page.run(`__SHELL__.http.fetch(new Request("https://h.example/r", {method: "PUT", headers: {"X-B": "2"}, body: new Uint8Array([1, 2])}))`);
  const put = page.calls("plugin:http|fetch")[1].args.clientConfig;
  assert.deepEqual([put.method, put.url, put.data], ["PUT", "https://h.example/r", [1, 2]]);
  assert.deepEqual(put.headers, [["x-b", "2"]]);
});

test("fetch: a bodiless status gives a null body and releases the response", async () => {
  const page = httpPage({ status: 204 });
  const response = await page.run(`__SHELL__.http.fetch("https://api.example/x")`);
  assert.equal(response.status, 204);
  assert.equal(response.body, null);
  await settle();
  assert.deepEqual(page.calls("plugin:http|fetch_cancel_body").map((r) => r.args), [{ rid: 20 }]);
  assert.equal(page.calls("plugin:http|fetch_read_body").length, 0);
});

test("fetch: a refused URL rejects with the plugin's text", async () => {
  const page = httpPage();
  page.commands["plugin:http|fetch"] = () => json("url not allowed on the configured scope: ftp://x.example/", 400);
  await assert.rejects(page.run(`__SHELL__.http.fetch("ftp://x.example/")`), (e) => e === "url not allowed on the configured scope: ftp://x.example/");
});

test("fetch: an already aborted signal sends nothing", async () => {
  const page = httpPage();
  const result = page.run(`const c = new AbortController(); c.abort(); __SHELL__.http.fetch("https://a.example/", {signal: c.signal})`);
  await assert.rejects(result, (e) => e.name === "AbortError");
  assert.equal(page.requests.length, 0);
});

test("fetch: abort while waiting for the head cancels the request", async () => {
  let open;
  const page = httpPage({ sendGate: new Promise((resolve) => (open = resolve)) });
  page.run(`globalThis.ctl = new AbortController();`);
  const result = page.run(`__SHELL__.http.fetch("https://a.example/", {signal: ctl.signal})`);
  await settle();
  await settle();
  assert.equal(page.calls("plugin:http|fetch_send").length, 1);
  page.run("ctl.abort()");
  await assert.rejects(result, (e) => e.name === "AbortError");
  await settle();
  assert.deepEqual(page.calls("plugin:http|fetch_cancel").map((r) => r.args), [{ rid: 10 }]);
  // The head that arrives late is released as well.
  open();
  await settle();
  await settle();
  assert.deepEqual(page.calls("plugin:http|fetch_cancel_body").map((r) => r.args), [{ rid: 20 }]);
});

test("fetch: abort while reading the body cancels the body and errors the stream", async () => {
  const page = httpPage({ chunks: [[1], [2], [3]] });
  page.run(`globalThis.ctl = new AbortController();`);
  const response = await page.run(`__SHELL__.http.fetch("https://a.example/", {signal: ctl.signal})`);
  const reader = response.body.getReader();
  const first = await reader.read();
  assert.deepEqual([...first.value], [1]);
  page.run("ctl.abort()");
  await assert.rejects(reader.read(), (e) => e.name === "AbortError");
  await settle();
  assert.deepEqual(page.calls("plugin:http|fetch_cancel_body").map((r) => r.args), [{ rid: 20 }]);
  assert.equal(page.calls("plugin:http|fetch_cancel").length, 0);
});

test("fetch: cancelling the body stream releases the response", async () => {
  const page = httpPage({ chunks: [[1], [2]] });
  const response = await page.run(`__SHELL__.http.fetch("https://a.example/")`);
  const reader = response.body.getReader();
  await reader.read();
  await reader.cancel();
  await settle();
  assert.deepEqual(page.calls("plugin:http|fetch_cancel_body").map((r) => r.args), [{ rid: 20 }]);
});

test("fetch: a failing body read errors the stream with the native text", async () => {
  const page = httpPage();
  page.commands["plugin:http|fetch_read_body"] = () => json("connection reset", 400);
  const response = await page.run(`__SHELL__.http.fetch("https://a.example/")`);
  await assert.rejects(response.text(), (e) => e === "connection reset");
});
