#pragma once
// JSON with keys kept in insertion order, the form every answer and event uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result/result.hpp"

namespace vexa {

using Json = nlohmann::ordered_json;

// Parses a JSON text without throwing; the failure names the parser's reason.
inline Result<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON");
  return value;
}

// Serialises without throwing: invalid UTF-8 in strings is replaced, not fatal.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JSON float that is written as null when it is not finite.
inline Json finite_or_null(double v) {
  if (v != v || v == 1.0 / 0.0 || v == -1.0 / 0.0) return nullptr;
  return Json(v);
}

}  // namespace vexa

namespace vexa {

// A parsed JSON text together with the members that appeared more than once in
// an object. Each duplicate is named by its JSON pointer ("/request/url").
// The value keeps the last occurrence.
struct JsonWithDuplicates {
  Json value;
  std::vector<std::string> duplicates;

  bool has_duplicate(std::string_view pointer) const {
    for (const auto& d : duplicates)
      if (d == pointer) return true;
    return false;
  }
};

Result<JsonWithDuplicates> parse_json_tracking_duplicates(std::string_view text);

// Escapes one JSON-pointer reference token ("~" as "~0", "/" as "~1").
std::string json_pointer_token(std::string_view key);

}  // namespace vexa
