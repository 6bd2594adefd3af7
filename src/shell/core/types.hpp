#pragma once
// Basic values that cross the bridge between the page and native code.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "support/json/json.hpp"

namespace vexa::shell {

using Bytes = std::vector<std::uint8_t>;

// The argument of a page call: a JSON value, or raw bytes (an ArrayBuffer or typed array).
class Payload {
 public:
  Payload() : value_(Json::object()) {}
  Payload(Json json) : value_(std::move(json)) {}    // NOLINT: implicit on purpose
  Payload(Bytes bytes) : value_(std::move(bytes)) {}  // NOLINT

  bool is_bytes() const { return std::holds_alternative<Bytes>(value_); }
  const Json* json() const { return std::get_if<Json>(&value_); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&value_); }
  Bytes* bytes() { return std::get_if<Bytes>(&value_); }

  // JSON pointers of object members that the page's JSON text gave twice
  // (the value keeps the last); decoders of records refuse those.
  const std::vector<std::string>& duplicates() const { return duplicates_; }
  void set_duplicates(std::vector<std::string> d) { duplicates_ = std::move(d); }
  bool has_duplicate(std::string_view pointer) const {
    for (const auto& d : duplicates_)
      if (d == pointer) return true;
    return false;
  }

 private:
  std::variant<Json, Bytes> value_;
  std::vector<std::string> duplicates_;
};

// Who made a call: the window and web view it came from, and the page's origin.
struct Caller {
  std::string window = "main";
  std::string webview = "main";
  // Local: a page of the application itself (served from the embedded files).
  bool local = true;
  // The calling page's origin or URL when it is remote.
  std::string page_url;
};

}  // namespace vexa::shell
