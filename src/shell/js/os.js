// Page-side API of the operating-system information plugin: __SHELL__.os.
// The synchronous values come from window.__SHELL_OS_PLUGIN_INTERNALS__, which
// that plugin's native side would place in the page; without it they throw.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  function value(name) {
    const internals = window.__SHELL_OS_PLUGIN_INTERNALS__;
    if (!internals || !(name in internals)) {
      throw new Error("operating-system information is not available: " + name);
    }
    return internals[name];
  }

  const os = {
    platform: () => value("platform"),
    arch: () => value("arch"),
    family: () => value("family"),
    version: () => value("version"),
    type: () => value("os_type"),
    exeExtension: () => value("exe_extension"),
    locale: () => invoke("plugin:os|locale"),
    hostname: () => invoke("plugin:os|hostname"),
  };

  Object.defineProperty(shell, "os", {
    value: os,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
