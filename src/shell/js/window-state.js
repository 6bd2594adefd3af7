// Page-side API of the window-state plugin: __SHELL__.windowState.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });

  const windowState = {
    StateFlags,
    saveWindowState: (flags = StateFlags.ALL) => invoke("plugin:window-state|save_window_state", { flags }),
    restoreStateCurrent: (flags = StateFlags.ALL) =>
      invoke("plugin:window-state|restore_state", { label: "main", flags }),
    filename: () => invoke("plugin:window-state|filename"),
  };

  Object.defineProperty(shell, "windowState", {
    value: windowState,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
