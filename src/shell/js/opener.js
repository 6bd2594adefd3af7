// Page-side API of the opener plugin: __SHELL__.opener, and the handling of
// links clicked with Ctrl or Shift, which open with the system's default handler.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  const opener = {
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
  };

  const OPENED_PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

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

  function protocolOf(href) {
    try {
      return new URL(href).protocol;
    } catch (error) {
      return "";
    }
  }

  // Bubble phase on the window: the page's own handlers have run, so a click
  // whose default the page prevented is seen as such and left alone.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (!(event.ctrlKey || event.shiftKey) || event.metaKey || event.altKey) return;
    const link = enclosingLink(event.target);
    if (!link) return;
    const href = attribute(link.href);
    if (attribute(link.target) === "_blank") return;
    if (!OPENED_PROTOCOLS.includes(protocolOf(href))) return;
    event.preventDefault();
    opener.openUrl(href).catch((error) => console.error("__SHELL__.opener: could not open", href, error));
  });

  Object.defineProperty(shell, "opener", {
    value: opener,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
