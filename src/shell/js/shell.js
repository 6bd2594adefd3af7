// Page-side API of the shell-open plugin: __SHELL__.shell, and the handling of
// links with target "_blank", which open with the system's default handler
// instead of in the web view.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  const namespace = {
    open: (path, openWith) => invoke("plugin:shell|open", { path, with: openWith }),
  };

  const OPENED_PREFIXES = ["http://", "https://", "mailto:", "tel:"];

  function attribute(value) {
    // SVG links carry animated strings.
    if (value && typeof value === "object" && typeof value.baseVal === "string") return value.baseVal;
    return typeof value === "string" ? value : "";
  }

  function enclosingLink(node) {
    for (let el = node; el; el = el.parentNode) {
      if (el.nodeType === 1 && typeof el.localName === "string" && el.localName.toLowerCase() === "a") return el;
    }
    return null;
  }

  // Modifier keys and the page's own handling are not looked at: a "_blank"
  // link never opens inside the web view.
  window.addEventListener("click", (event) => {
    const link = enclosingLink(event.target);
    if (!link) return;
    const href = attribute(link.href);
    if (attribute(link.target) !== "_blank") return;
    if (!OPENED_PREFIXES.some((prefix) => href.startsWith(prefix))) return;
    event.preventDefault();
    namespace.open(href).catch((error) => console.error("__SHELL__.shell: could not open", href, error));
  });

  Object.defineProperty(shell, "shell", {
    value: namespace,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
