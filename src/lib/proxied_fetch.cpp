/*
 * Turns the `request` argument of a page call into an HttpRequest, hands it to a ProxyTransport on
 * the blocking pool and settles the call from the continuation. Decoding stops at the first
 * problem, and its text travels up unchanged until app_fetch puts the argument and command names
 * in front. The transport built here fails each send, so even a well-formed request ends in a
 * rejection.
 */
#include "lib/proxied_fetch.hpp"

#include "shell/core/args.hpp"

namespace vexa::app {

namespace {

constexpr const char* kStruct = "struct HttpRequest";
constexpr const char* kStruct4 = "struct HttpRequest with 4 elements";

// The pairs stay in a vector, so header order and repeated names are kept. [["Accept",
// "text/html"]] gives one pair, [["Accept"]] fails with "invalid length 1, expected a tuple of
// size 2", and an empty array gives no headers.
Result<HeaderPairs> decode_headers(const Json& v) {
  if (!v.is_array()) return fail(shell::invalid_type(v, "a sequence"));
  HeaderPairs out;
  out.reserve(v.size());
  for (const auto& pair : v) {
    if (!pair.is_array()) return fail(shell::invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2) return fail("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    if (!pair[0].is_string()) return fail(shell::invalid_type(pair[0], "a string"));
    if (!pair[1].is_string()) return fail(shell::invalid_type(pair[1], "a string"));
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// Null ends up the same as a missing field, as no body, while "" is a body that is present but
// empty. The text is stored as it came, without being decoded from or checked as base64.
Result<std::optional<std::string>> decode_body(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(shell::invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::string> decode_text(const Json& v) {
  if (!v.is_string()) return fail(shell::invalid_type(v, "a string"));
  return v.get<std::string>();
}

class UnavailableTransport final : public ProxyTransport {
 public:
  Result<HttpResponse> send(const HttpRequest&) override {
    return fail("WinHTTP transport is only available on Windows");
  }
};

}  // namespace

// Both forms start from a default HttpRequest, so a field left out keeps "GET", no headers or no
// body; only the url is mandatory. Null is accepted for body_b64 alone: a null method or headers
// fails as an invalid type instead of taking the default.
Result<HttpRequest> decode_http_request(const Json& v, const std::vector<std::string>& duplicates) {
  HttpRequest req;
  if (v.is_object()) {
    // Duplicates are checked before any value is read, so a repeated key is reported even when url
    // is missing. The whole pointer must match: "/url" is refused, while a repeated unknown key
    // passes.
    for (const char* field : {"url", "method", "headers", "body_b64"}) {
      for (const auto& d : duplicates)
        if (d == std::string("/") + field) return fail(std::string("duplicate field `") + field + "`");
    }
    auto url = v.find("url");
    if (url == v.end()) return fail("missing field `url`");
    auto u = decode_text(*url);
    if (!u) return fail(u.error());
    req.url = std::move(*u);
    if (auto m = v.find("method"); m != v.end()) {
      auto method = decode_text(*m);
      if (!method) return fail(method.error());
      req.method = std::move(*method);
    }
    if (auto h = v.find("headers"); h != v.end()) {
      auto headers = decode_headers(*h);
      if (!headers) return fail(headers.error());
      req.headers = std::move(*headers);
    }
    if (auto b = v.find("body_b64"); b != v.end()) {
      auto body = decode_body(*b);
      if (!body) return fail(body.error());
      req.body_b64 = std::move(*body);
    }
    return req;
  }
  if (v.is_array()) {
    // Positions stand for url, method, headers and body_b64. ["u", "POST"] sets the first two and
    // leaves the others at their defaults; an array of zero or five elements fails here, before
    // any element is read.
    if (v.empty() || v.size() > 4) return fail("invalid length " + std::to_string(v.size()) + ", expected " + kStruct4);
    auto u = decode_text(v[0]);
    if (!u) return fail(u.error());
    req.url = std::move(*u);
    if (v.size() > 1) {
      auto method = decode_text(v[1]);
      if (!method) return fail(method.error());
      req.method = std::move(*method);
    }
    if (v.size() > 2) {
      auto headers = decode_headers(v[2]);
      if (!headers) return fail(headers.error());
      req.headers = std::move(*headers);
    }
    if (v.size() > 3) {
      auto body = decode_body(v[3]);
      if (!body) return fail(body.error());
      req.body_b64 = std::move(*body);
    }
    return req;
  }
  return fail(shell::invalid_type(v, kStruct));
}

Json to_json(const HttpResponse& r) {
  Json headers = Json::array();
  // Each header becomes a two-element array, the shape decode_headers reads. An object keyed by
  // name would lose repeated headers.
  for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
  Json out = Json::object();
  out["status"] = r.status;
  out["headers"] = std::move(headers);
  out["body_b64"] = r.body_b64;
  return out;
}

std::unique_ptr<ProxyTransport> platform_proxy_transport() { return std::make_unique<UnavailableTransport>(); }

bool should_use_proxy_fetch() { return false; }

void app_fetch(shell::App& app, shell::Invocation inv) {
  shell::ArgReader args(inv.command, inv.payload);
  auto raw = args.required<Json>("request");
  if (!raw) {
    inv.responder.reject(raw.error());
    return;
  }
  std::vector<std::string> duplicates;
  for (const auto& d : inv.payload.duplicates()) {
    constexpr std::string_view prefix = "/request";
    // Payload pointers start at the root, but the decoder wants them relative to the request:
    // "/request/url" becomes "/url". The size test drops "/request" itself, which names no member
    // inside it. A sibling such as "/requests" leaves "s", which matches no field for want of a
    // slash.
    if (d.rfind(prefix, 0) == 0 && d.size() > prefix.size()) duplicates.push_back(d.substr(prefix.size()));
  }
  auto request = decode_http_request(*raw, duplicates);
  if (!request) {
    inv.responder.reject("invalid args `request` for command `app_fetch`: " + request.error());
    return;
  }
  // The continuation can run after this function has returned, so it keeps its own copy of the
  // responder.
  shell::Responder responder = inv.responder;
  app.runtime().blocking_then<Result<HttpResponse>>(
      [request = std::move(*request)]() -> Result<HttpResponse> {
        auto transport = platform_proxy_transport();
        return transport->send(request);
      },
      [responder](Result<Result<HttpResponse>> outcome) {
        // The outer result tells whether the task itself ran, the inner one what the transport
        // answered. Only the outer failure gets the "task failed" prefix.
        if (!outcome) {
          responder.reject("app_fetch task failed: " + outcome.error());
          return;
        }
        if (!*outcome) {
          responder.reject(outcome->error());
          return;
        }
        responder.resolve(to_json(**outcome));
      });
}

}  // namespace vexa::app
