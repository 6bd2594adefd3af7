// Page-side API of the updater plugin: __SHELL__.updater. The application's
// own page uses its commands updater_check / updater_download_and_install;
// this is the plugin's thin interface.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const { invoke, transformCallback, unregisterCallback } = shell.core;

  // Runs a command that reports progress: onEvent is registered as a callback,
  // whose id goes as "onEvent"; the native side calls it through the
  // dispatcher with messages such as {event: "Progress", data: {chunkLength}}.
  async function withProgress(command, args, onEvent) {
    const callbackId = transformCallback((message) => {
      if (typeof onEvent === "function") onEvent(message);
    });
    try {
      return await invoke(command, Object.assign({}, args, { onEvent: callbackId }));
    } finally {
      unregisterCallback(callbackId);
    }
  }

  class Update {
    constructor(metadata) {
      this.available = true;
      this.rid = metadata.rid;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }

    download(onEvent, options) {
      return withProgress("plugin:updater|download", Object.assign({}, options, { rid: this.rid }), onEvent);
    }

    install() {
      return invoke("plugin:updater|install", { rid: this.rid });
    }

    downloadAndInstall(onEvent, options) {
      return withProgress(
        "plugin:updater|download_and_install",
        Object.assign({}, options, { rid: this.rid }),
        onEvent,
      );
    }
  }

  // Resolves to an Update, or null when no newer version is offered.
  async function check(options) {
    const metadata = await invoke("plugin:updater|check", Object.assign({}, options));
    return metadata ? new Update(metadata) : null;
  }

  Object.defineProperty(shell, "updater", {
    value: { check, Update },
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
