// Page-side API of the deep-link plugin: __SHELL__.deepLink.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  const deepLink = {
    // The URLs the program was started with, or null.
    getCurrent: () => invoke("plugin:deep-link|get_current"),
    // Calls handler with the array of URLs of each later delivery; resolves to unlisten().
    onOpenUrl: (handler) => shell.event.listen("deep-link://new-url", (event) => handler(event.payload)),
  };

  Object.defineProperty(shell, "deepLink", {
    value: deepLink,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
