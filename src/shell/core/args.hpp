#pragma once
// The shell's argument reader: turns a call's payload into typed arguments,
// key by key. Its failure texts reach the page, so they are fixed:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"
//   "command {} expected a value for key {} but the IPC call used a bytes payload"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/types.hpp"
#include "support/result/result.hpp"

namespace vexa::shell {

// Ordered text-to-text pairs, as request headers are given.
using StringPairs = std::vector<std::pair<std::string, std::string>>;

// A short description of a JSON value for "invalid type" texts:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json(const Json& value);

// "invalid type: <what was found>, expected <what was expected>"
std::string invalid_type(const Json& found, std::string_view expected);

// Decoders of one JSON value; their failure is the reader's description of the problem.
template <class T>
struct Decode;

template <>
struct Decode<std::string> {
  static Result<std::string> from(const Json& v);
};
template <>
struct Decode<bool> {
  static Result<bool> from(const Json& v);
};
template <>
struct Decode<std::uint64_t> {
  static Result<std::uint64_t> from(const Json& v);
};
template <>
struct Decode<std::int64_t> {
  static Result<std::int64_t> from(const Json& v);
};
template <>
struct Decode<double> {
  static Result<double> from(const Json& v);
};
template <>
struct Decode<Json> {
  static Result<Json> from(const Json& v) { return v; }
};
// An object of text to text, in its given order.
template <>
struct Decode<StringPairs> {
  static Result<StringPairs> from(const Json& v);
};
template <>
struct Decode<std::vector<std::string>> {
  static Result<std::vector<std::string>> from(const Json& v);
};

class ArgReader {
 public:
  ArgReader(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v.error()));
    if (*v == nullptr) return fail("command " + std::string(command_) + " missing required key " + std::string(key));
    auto r = Decode<T>::from(**v);
    if (!r) return fail(invalid(key, r.error()));
    return r;
  }

  // Absent or null gives none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v.error()));
    if (*v == nullptr || (*v)->is_null()) return std::optional<T>{};
    auto r = Decode<T>::from(**v);
    if (!r) return fail(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::string_view command() const { return command_; }

 private:
  // The value under key (null pointer when absent), or the bytes-payload failure.
  Result<const Json*> value(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& why) const;

  std::string_view command_;
  const Payload& payload_;
};

}  // namespace vexa::shell
