#pragma once
// The HTTP client plugin ("http"): the page's fetch() made by the native side.
//
// Commands (arguments as the page script sends them):
//   fetch             {clientConfig: {method, url, headers: [[name, value]...],
//                      data: [byte...] | null, connectTimeout, maxRedirections}}
//                     -> the request's rid
//   fetch_send        {rid} -> {status, statusText, url, headers: [[name, value]...],
//                      rid: the response's rid}
//   fetch_read_body   {rid} -> raw bytes, the next piece of the body (at most
//                      kBodyChunk); an empty answer is the end of the body
//   fetch_cancel      {rid} -> null; stops the request while it is being sent,
//                      or drops it when it was never sent
//   fetch_cancel_body {rid} -> null; drops the response and its connection
//
// The URL must match the "url" pattern of an allow entry and of no deny entry
// of the call's scopes, or fetch answers "url not allowed on the configured
// scope: <url>" and nothing is sent. connectTimeout is in milliseconds (the
// client's 10 s when absent); maxRedirections is how many redirects are
// followed (5 when absent), one more is a failure "<url>: too many redirects".
// Every status is handed back as a response.
//
// Requests and responses live in the application's resource table; a request
// leaves it once fetch_send has answered, a response when its body has been
// read to the end, has failed, or fetch_cancel_body dropped it. Sending and
// reading run on the blocking pool, which also answers the page.

#include <cstddef>
#include <memory>

#include "shell/core/plugin.hpp"

namespace vexa::plugins {

// Largest piece of a response body that one fetch_read_body answers.
inline constexpr std::size_t kBodyChunk = 64 * 1024;

std::unique_ptr<shell::Plugin> make_http_plugin();

}  // namespace vexa::plugins
