#pragma once
// The proxied-fetch pair. On this platform no operating-system transport
// exists for it: "should_use_proxy_fetch" answers false and "app_fetch"
// decodes its request and then always fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/invocation.hpp"
#include "support/json/json.hpp"
#include "support/result/result.hpp"

namespace vexa::app {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HeaderPairs headers;
  std::optional<std::string> body_b64;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderPairs headers;
  std::string body_b64;
};

// Decodes the object form (unknown keys ignored, a key twice refused) or the
// array form (trailing fields may be left out). `duplicates` holds the JSON
// pointers, relative to `value`, of members given twice.
Result<HttpRequest> decode_http_request(const Json& value, const std::vector<std::string>& duplicates = {});
Json to_json(const HttpResponse& response);

// A transport that carries one request through the operating system's HTTP stack.
class ProxyTransport {
 public:
  virtual ~ProxyTransport() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};
// This platform's transport: there is none, so it fails at once.
std::unique_ptr<ProxyTransport> platform_proxy_transport();

bool should_use_proxy_fetch();
void app_fetch(shell::App& app, shell::Invocation inv);

}  // namespace vexa::app
