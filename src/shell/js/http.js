// Page-side API of the HTTP client plugin: __SHELL__.http.fetch, a fetch()
// whose requests are made by the native side. The answer is a standard
// Response whose body streams in chunks read from the native side.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  // Statuses whose responses never carry a body.
  const NULL_BODY_STATUSES = [101, 103, 204, 205, 304];

  function ignore() {}

  function abortError(signal) {
    if (signal && signal.reason !== undefined) return signal.reason;
    return new DOMException("The operation was aborted.", "AbortError");
  }

  function cancel(command, rid) {
    invoke("plugin:http|" + command, { rid }).catch(ignore);
  }

  // Rejects as soon as the signal aborts; onLate receives a value that
  // arrives after the abort, so that its native resource can be released.
  function abortable(promise, signal, onLate) {
    if (!signal) return promise;
    return new Promise((resolve, reject) => {
      let settled = false;
      const onAbort = () => {
        if (settled) return;
        settled = true;
        reject(abortError(signal));
      };
      signal.addEventListener("abort", onAbort);
      promise.then(
        (value) => {
          signal.removeEventListener("abort", onAbort);
          if (settled) return onLate(value);
          settled = true;
          resolve(value);
        },
        (error) => {
          signal.removeEventListener("abort", onAbort);
          if (settled) return;
          settled = true;
          reject(signal.aborted ? abortError(signal) : error);
        },
      );
      if (signal.aborted) onAbort();
    });
  }

  async function requestBody(init, request, headers) {
    if (init && init.body !== undefined && init.body !== null) {
      // A Response reads every kind of body (text, bytes, Blob, FormData,
      // URLSearchParams, streams) and names its content type.
      const carrier = new Response(init.body);
      const type = carrier.headers.get("Content-Type");
      if (type && !headers.has("Content-Type")) headers.set("Content-Type", type);
      return Array.from(new Uint8Array(await carrier.arrayBuffer()));
    }
    if (request && request.body) return Array.from(new Uint8Array(await request.arrayBuffer()));
    return null;
  }

  async function fetch(input, init) {
    const request = input instanceof Request ? input : null;
    const signal = (init && init.signal) || (request && request.signal) || null;
    if (signal && signal.aborted) throw abortError(signal);

    const url = request ? request.url : String(input);
    const method = ((init && init.method) || (request && request.method) || "GET").toUpperCase();
    const headers = new Headers((init && init.headers) || (request ? request.headers : undefined));
    const data = await requestBody(init, request, headers);

    const clientConfig = {
      method,
      url,
      headers: Array.from(headers),
      data,
      connectTimeout: init && init.connectTimeout,
      maxRedirections: init && init.maxRedirections,
    };

    const rid = await invoke("plugin:http|fetch", { clientConfig });
    if (signal && signal.aborted) {
      cancel("fetch_cancel", rid);
      throw abortError(signal);
    }

    const cancelRequest = () => cancel("fetch_cancel", rid);
    if (signal) signal.addEventListener("abort", cancelRequest);
    let head;
    try {
      head = await abortable(invoke("plugin:http|fetch_send", { rid }), signal, (late) =>
        cancel("fetch_cancel_body", late.rid),
      );
    } finally {
      if (signal) signal.removeEventListener("abort", cancelRequest);
    }

    const responseRid = head.rid;
    let body = null;
    if (NULL_BODY_STATUSES.includes(head.status)) {
      cancel("fetch_cancel_body", responseRid);
    } else {
      let finished = false;
      let onAbort = null;
      const finish = () => {
        finished = true;
        if (signal && onAbort) signal.removeEventListener("abort", onAbort);
      };
      body = new ReadableStream({
        start(controller) {
          if (!signal) return;
          onAbort = () => {
            if (finished) return;
            finish();
            cancel("fetch_cancel_body", responseRid);
            controller.error(abortError(signal));
          };
          signal.addEventListener("abort", onAbort);
        },
        async pull(controller) {
          let chunk;
          try {
            chunk = await invoke("plugin:http|fetch_read_body", { rid: responseRid });
          } catch (error) {
            if (finished) return;
            finish();
            controller.error(error);
            return;
          }
          if (finished) return;
          const bytes = new Uint8Array(chunk);
          if (bytes.length === 0) {
            finish();
            controller.close();
            return;
          }
          controller.enqueue(bytes);
        },
        cancel() {
          if (finished) return;
          finish();
          cancel("fetch_cancel_body", responseRid);
        },
      });
    }

    const response = new Response(body, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
    Object.defineProperty(response, "url", { value: head.url });
    return response;
  }

  Object.defineProperty(shell, "http", {
    value: { fetch },
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
