// Decoding of app_fetch's request, from a page's JSON text with duplicate
// members tracked. The object and array forms are two spellings of one
// record: whatever decodes from one decodes the same from the other, and a
// known field given twice is refused.

#include <string>

#include "fuzz_support.hpp"
#include "lib/proxied_fetch.hpp"
#include "support/json/json.hpp"

using vexa::Json;
using vexa::app::decode_http_request;
using vexa::app::HttpRequest;

namespace {

bool same(const HttpRequest& a, const HttpRequest& b) {
  return a.url == b.url && a.method == b.method && a.headers == b.headers && a.body_b64 == b.body_b64;
}

std::string show(const HttpRequest& r) {
  return r.method + " " + r.url + " (" + std::to_string(r.headers.size()) + " headers)";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = vexa::parse_json_tracking_duplicates(vexa::fuzz::as_text(data, size));
  if (!parsed) return 0;
  const Json& value = parsed->value;
  auto request = decode_http_request(value, parsed->duplicates);
  if (!request) {
    FUZZ_CHECK(!request.error().empty());
    return 0;
  }
  if (value.is_object()) {
    for (const char* field : {"/url", "/method", "/headers", "/body_b64"})
      FUZZ_CHECK(!parsed->has_duplicate(field), "a duplicate field was accepted:", field);
    FUZZ_CHECK(value.contains("url"));
  }
  // The same record in the other form.
  Json headers = Json::array();
  for (const auto& [name, v] : request->headers) headers.push_back(Json::array({name, v}));
  Json body = request->body_b64 ? Json(*request->body_b64) : Json(nullptr);
  Json as_array = Json::array({request->url, request->method, headers, body});
  Json as_object = Json::object({{"body_b64", body}, {"headers", headers}, {"method", request->method},
                                 {"url", request->url}, {"ignored", 1}});
  auto from_array = decode_http_request(as_array);
  auto from_object = decode_http_request(as_object);
  FUZZ_CHECK(from_array && same(*from_array, *request), "array form differs:", show(*request));
  FUZZ_CHECK(from_object && same(*from_object, *request), "object form differs:", show(*request));
  // Leaving out trailing fields gives the defaults.
  auto url_only = decode_http_request(Json::array({request->url}));
  FUZZ_CHECK(url_only && url_only->method == "GET" && url_only->headers.empty() && !url_only->body_b64);
  return 0;
}
