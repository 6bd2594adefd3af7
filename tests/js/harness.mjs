// A fake page for the page-side scripts: a vm context whose global is the
// window, a fake fetch that records every bridge request and answers from a
// table of command handlers, a console that records errors, and a small
// event model for clicks (window capture, element handlers, window bubble).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const scriptDir = fileURLToPath(new URL("../../src/shell/js/", import.meta.url));

export const SCRIPT_NAMES = [
  "core",
  "deep-link",
  "fs",
  "http",
  "opener",
  "os",
  "shell",
  "sql",
  "updater",
  "window-state",
];

const sources = new Map(SCRIPT_NAMES.map((name) => [name, readFileSync(scriptDir + name + ".js", "utf8")]));

export function source(name) {
  return sources.get(name);
}

export function isArrayBuffer(value) {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

// Answers of the fake native side.
export const json = (value, status = 200) => ({ status, type: "application/json", body: JSON.stringify(value) });
export const bytes = (array, status = 200) => ({ status, type: "application/octet-stream", body: Uint8Array.from(array) });

export function createPage({ scripts = SCRIPT_NAMES, handlers = {} } = {}) {
  const requests = [];
  const errors = [];
  const listeners = [];
  const commands = { ...handlers };

  async function fetch(url, init) {
    const headers = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const prefix = "ipc://localhost/";
    const cmd = url.startsWith(prefix) ? decodeURIComponent(url.slice(prefix.length)) : null;
    const body = Buffer.from(init.body);
    const request = {
      url,
      cmd,
      method: init.method,
      headers,
      rawBody: init.body,
      body,
      args: headers["content-type"] === "application/json" ? JSON.parse(body.toString("utf8")) : body,
    };
    requests.push(request);
    const handler = commands[cmd];
    if (handler === undefined) return new Response(JSON.stringify("no fake for " + cmd), { status: 400, headers: { "Content-Type": "application/json" } });
    const answer = await handler(request.args, request);
    if (answer instanceof Error) throw answer;
    return new Response(answer.body, { status: answer.status, headers: { "Content-Type": answer.type } });
  }

  const sandbox = {
    fetch,
    Headers,
    Request,
    Response,
    ReadableStream,
    TextEncoder,
    TextDecoder,
    URL,
    DOMException,
    AbortController,
    console: {
      log() {},
      warn() {},
      error: (...args) => errors.push(args),
    },
    addEventListener(type, fn, options) {
      const capture = options === true || Boolean(options && options.capture);
      listeners.push({ type, fn, capture });
    },
    removeEventListener(type, fn, options) {
      const capture = options === true || Boolean(options && options.capture);
      const i = listeners.findIndex((l) => l.type === type && l.fn === fn && l.capture === capture);
      if (i >= 0) listeners.splice(i, 1);
    },
  };
  const context = vm.createContext(sandbox);
  vm.runInContext("globalThis.window = globalThis;", context);
  const window = vm.runInContext("window", context);

  function load(name) {
    vm.runInContext(source(name), context, { filename: name + ".js" });
  }
  for (const name of scripts) load(name);

  // Dispatches a click: window capture listeners, then the element's own
  // handlers from the target up, then window bubble listeners.
  function click(target, init = {}) {
    const event = {
      type: "click",
      target,
      button: 0,
      ctrlKey: false,
      shiftKey: false,
      metaKey: false,
      altKey: false,
      ...init,
      defaultPrevented: false,
      propagationStopped: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {
        this.propagationStopped = true;
      },
    };
    const run = (capture) => {
      for (const l of listeners.slice()) if (l.type === "click" && l.capture === capture) l.fn(event);
    };
    run(true);
    for (let el = target; el && !event.propagationStopped; el = el.parentNode) {
      for (const fn of el.handlers || []) fn(event);
    }
    if (!event.propagationStopped) run(false);
    return event;
  }

  return {
    window,
    context,
    requests,
    errors,
    commands,
    load,
    click,
    run: (code) => vm.runInContext(code, context),
    calls: (cmd) => requests.filter((r) => r.cmd === cmd),
  };
}

// A fake element: nodeType 1, a localName, attributes and a parent.
export function element(localName, props = {}, parent = null) {
  return { nodeType: 1, localName, parentNode: parent, handlers: [], ...props };
}

// Lets pending promise callbacks and fake fetches run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// The context's TypeError is not the test's: compare by name.
export const isTypeError = (error) => error !== null && typeof error === "object" && error.name === "TypeError";
