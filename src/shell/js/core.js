// Page-side core of the Vexa vUvivi shell: defines window.__SHELL__ and the
// bridge to the native side. Injected at document start, before any script of
// the page, and before the plugin scripts (which attach their namespaces here).
(function () {
  "use strict";

  // Taken once, so that a page that replaces window.fetch cannot redirect calls.
  const nativeFetch = window.fetch.bind(window);
  const toTag = Object.prototype.toString;

  // ---------------------------------------------------------------- callbacks
  // Callbacks the native side may call through __SHELL_INTERNALS__.dispatch.
  const callbacks = new Map();
  let nextCallbackId = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function reportHandlerError(error) {
    console.error("__SHELL__: an event handler failed:", error);
  }

  // Called by the native side as
  //   window.__SHELL_INTERNALS__.dispatch(<callbackId>, {"event": <name>, "id": <eventId>, "payload": <payload>})
  // Never throws back into the native caller.
  function dispatch(callbackId, message) {
    const entry = callbacks.get(callbackId);
    if (entry === undefined) return;
    if (entry.once) callbacks.delete(callbackId);
    try {
      const result = entry.fn(message);
      if (result && typeof result.then === "function") result.then(undefined, reportHandlerError);
    } catch (error) {
      reportHandlerError(error);
    }
  }

  Object.defineProperty(window, "__SHELL_INTERNALS__", {
    value: Object.freeze({ dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  // ------------------------------------------------------------------- invoke
  function isArrayBuffer(value) {
    return toTag.call(value) === "[object ArrayBuffer]";
  }

  // Every body becomes an ArrayBuffer: the engine's reader of scheme request
  // bodies cannot take Blob or FormData bodies.
  function encodeBody(args) {
    if (isArrayBuffer(args)) {
      return { body: args.slice(0), type: "application/octet-stream" };
    }
    if (ArrayBuffer.isView(args)) {
      const start = args.byteOffset;
      return { body: args.buffer.slice(start, start + args.byteLength), type: "application/octet-stream" };
    }
    const json = JSON.stringify(args === undefined ? {} : args);
    const bytes = new TextEncoder().encode(json);
    return { body: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), type: "application/json" };
  }

  function mediaType(response) {
    const value = response.headers.get("Content-Type") || "";
    return value.split(";")[0].trim().toLowerCase();
  }

  function describe(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  async function readAnswer(response) {
    if (mediaType(response) === "application/octet-stream") return response.arrayBuffer();
    const text = await response.text();
    if (mediaType(response) === "application/json") return text === "" ? null : JSON.parse(text);
    return text;
  }

  // Request: POST ipc://localhost/<encoded command>, body JSON or raw bytes.
  // Answer: 200 with JSON (parsed) or raw bytes (an ArrayBuffer); 400 with the
  // failure as a JSON string, with which the promise rejects. Anything else
  // rejects with a text.
  async function invoke(cmd, args = {}, options = {}) {
    let body;
    let headers;
    try {
      const encoded = encodeBody(args);
      body = encoded.body;
      headers = new Headers((options && options.headers) || {});
      headers.set("Content-Type", encoded.type);
    } catch (error) {
      throw "IPC request for " + cmd + " could not be encoded: " + describe(error);
    }

    let response;
    try {
      response = await nativeFetch("ipc://localhost/" + encodeURIComponent(cmd), { method: "POST", body, headers });
    } catch (error) {
      throw "IPC request for " + cmd + " failed: " + describe(error);
    }

    let answer;
    try {
      answer = await readAnswer(response);
    } catch (error) {
      throw "IPC answer for " + cmd + " could not be read: " + describe(error);
    }
    if (response.ok) return answer;
    if (response.status === 400) throw answer;
    throw "IPC request for " + cmd + " failed with status " + response.status +
      (typeof answer === "string" && answer !== "" ? ": " + answer : "");
  }

  // The asset protocol serves files of the allowed scope folders by absolute
  // path ("asset://localhost/<encoded absolute path>"); Range requests are
  // honoured, so media elements can seek.
  function convertFileSrc(path, protocol = "asset") {
    return protocol + "://localhost/" + encodeURIComponent(path);
  }

  // ------------------------------------------------------------------- events
  function eventTarget(target) {
    if (target === undefined || target === null) return { kind: "Any" };
    if (typeof target === "string") return { kind: "AnyLabel", label: target };
    return target;
  }

  async function listenInternal(event, handler, options, once) {
    let unlistened = false;
    let eventId;
    const unlisten = async () => {
      if (unlistened) return;
      unlistened = true;
      unregisterCallback(callbackId);
      await invoke("plugin:event|unlisten", { event, eventId });
    };
    const callbackId = transformCallback((message) => {
      // The dispatcher already dropped a once-callback; tell the native side too.
      if (once && eventId !== undefined) unlisten().catch(reportHandlerError);
      return handler(message);
    }, once);
    try {
      eventId = await invoke("plugin:event|listen", {
        event,
        target: eventTarget(options && options.target),
        handler: callbackId,
      });
    } catch (error) {
      unregisterCallback(callbackId);
      throw error;
    }
    // A once-listener whose event arrived before the answer is removed now.
    if (once && !callbacks.has(callbackId)) await unlisten();
    return unlisten;
  }

  function listen(event, handler, options) {
    return listenInternal(event, handler, options, false);
  }

  function once(event, handler, options) {
    return listenInternal(event, handler, options, true);
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: eventTarget(target), event, payload });
  }

  // ---------------------------------------------------------------------- dpi
  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  // --------------------------------------------------------------------- path
  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory) {
    return invoke("plugin:path|resolve_directory", { directory });
  }

  const path = {
    BaseDirectory,
    resolveDirectory,
    appDataDir: () => resolveDirectory(BaseDirectory.AppData),
    appLocalDataDir: () => resolveDirectory(BaseDirectory.AppLocalData),
    appConfigDir: () => resolveDirectory(BaseDirectory.AppConfig),
    appCacheDir: () => resolveDirectory(BaseDirectory.AppCache),
    appLogDir: () => resolveDirectory(BaseDirectory.AppLog),
    join: (...paths) => invoke("plugin:path|join", { paths }),
    normalize: (p) => invoke("plugin:path|normalize", { path: p }),
    resolve: (...paths) => invoke("plugin:path|resolve", { paths }),
    dirname: (p) => invoke("plugin:path|dirname", { path: p }),
    basename: (p, ext) => invoke("plugin:path|basename", { path: p, ext }),
    extname: (p) => invoke("plugin:path|extname", { path: p }),
    isAbsolute: (p) => invoke("plugin:path|is_absolute", { path: p }),
  };

  // ------------------------------------------------------------------- window
  class ShellWindow {
    constructor(label) {
      this.label = label;
    }
    _get(command) {
      return invoke("plugin:window|" + command, { label: this.label });
    }
    title() { return this._get("title"); }
    async innerSize() {
      const s = await this._get("inner_size");
      return new PhysicalSize(s.width, s.height);
    }
    async outerSize() {
      const s = await this._get("outer_size");
      return new PhysicalSize(s.width, s.height);
    }
    async innerPosition() {
      const p = await this._get("inner_position");
      return new PhysicalPosition(p.x, p.y);
    }
    async outerPosition() {
      const p = await this._get("outer_position");
      return new PhysicalPosition(p.x, p.y);
    }
    scaleFactor() { return this._get("scale_factor"); }
    isFullscreen() { return this._get("is_fullscreen"); }
    isMaximized() { return this._get("is_maximized"); }
    isMinimized() { return this._get("is_minimized"); }
    isFocused() { return this._get("is_focused"); }
    isDecorated() { return this._get("is_decorated"); }
    isResizable() { return this._get("is_resizable"); }
    isVisible() { return this._get("is_visible"); }
    theme() { return this._get("theme"); }
    toggleMaximize() { return this._get("internal_toggle_maximize"); }
    listen(event, handler) { return listen(event, handler, { target: this.label }); }
    once(event, handler) { return once(event, handler, { target: this.label }); }
  }

  class ShellWebview {
    constructor(label, windowLabel) {
      this.label = label;
      this.window = new ShellWindow(windowLabel);
    }
    listen(event, handler) { return listen(event, handler, { target: this.label }); }
    once(event, handler) { return once(event, handler, { target: this.label }); }
  }

  // ----------------------------------------------------- image, menu and tray
  // Thin wrappers; the page permissions refuse most of these commands.
  function bytesArray(bytes) {
    if (isArrayBuffer(bytes)) return Array.from(new Uint8Array(bytes));
    return Array.from(bytes);
  }

  const image = {
    fromBytes: (bytes) => invoke("plugin:image|from_bytes", { bytes: bytesArray(bytes) }),
    fromPath: (p) => invoke("plugin:image|from_path", { path: p }),
  };

  const menu = {
    newMenu: (options) => invoke("plugin:menu|new", { kind: "Menu", options }),
    createDefault: () => invoke("plugin:menu|create_default"),
    setAsAppMenu: (rid) => invoke("plugin:menu|set_as_app_menu", { rid }),
  };

  const tray = {
    newTray: (options) => invoke("plugin:tray|new", { options }),
    getById: (id) => invoke("plugin:tray|get_by_id", { id }),
    removeById: (id) => invoke("plugin:tray|remove_by_id", { id }),
  };

  // --------------------------------------------------------------- namespaces
  const namespaces = {
    app: {
      getVersion: () => invoke("plugin:app|version"),
      getName: () => invoke("plugin:app|name"),
      getIdentifier: () => invoke("plugin:app|identifier"),
      getShellVersion: () => invoke("plugin:app|shell_version"),
      getBundleType: () => invoke("plugin:app|bundle_type"),
    },
    core: { invoke, transformCallback, unregisterCallback, convertFileSrc },
    dpi: { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition },
    event: { listen, once, emit, emitTo },
    image,
    menu,
    mocks: {},
    path,
    tray,
    webview: {
      Webview: ShellWebview,
      getCurrentWebview: () => new ShellWebview("main", "main"),
    },
    webviewWindow: {
      WebviewWindow: ShellWindow,
      getCurrentWebviewWindow: () => new ShellWindow("main"),
    },
    window: {
      Window: ShellWindow,
      getCurrentWindow: () => new ShellWindow("main"),
    },
  };

  const shell = {};
  for (const name of Object.keys(namespaces)) {
    Object.defineProperty(shell, name, {
      value: namespaces[name],
      enumerable: true,
      writable: false,
      configurable: false,
    });
  }
  Object.defineProperty(window, "__SHELL__", {
    value: shell,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
