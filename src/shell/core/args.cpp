/*
 * Finds arguments in a call's payload, converts them to C++ types and words the failures.
 * ArgReader::value locates an entry, a Decode specialisation converts it without turning text into
 * numbers or the like, and invalid adds the key and command to the decoder's message. An absent
 * key is no error at this level; the required and optional templates decide what it means.
 */
#include "shell/core/args.hpp"

#include <cmath>
#include <limits>

namespace vexa::shell {

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
      // dump() gives the short form `1.5`, where std::to_string would print 1.500000.
      std::string text = v.dump();
      return "floating point `" + text + "`";
    }
    case Json::value_t::string:
      return "string " + dump_json(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    default:
      return "unexpected value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

Result<std::string> Decode<std::string>::from(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> Decode<bool>::from(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::uint64_t> Decode<std::uint64_t>::from(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached by integers stored as signed. A negative one has the right type but a wrong value, so
  // -1 gives "invalid value", while 1.0 is a float and falls through to "invalid type".
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return fail("invalid value: integer `" + std::to_string(i) + "`, expected u64");
  }
  return fail(invalid_type(v, "u64"));
}

Result<std::int64_t> Decode<std::int64_t>::from(const Json& v) {
  // is_number_integer() is true for unsigned values too, so they are excluded here and get the
  // range check below. 9223372036854775807 passes and 9223372036854775808 fails; converted
  // directly, the latter would come out negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return fail("invalid value: integer `" + std::to_string(u) + "`, expected i64");
  }
  return fail(invalid_type(v, "i64"));
}

Result<double> Decode<double>::from(const Json& v) {
  // Integers are accepted too, and those beyond 2^53 may be rounded.
  if (v.is_number()) return v.get<double>();
  return fail(invalid_type(v, "f64"));
}

Result<StringPairs> Decode<StringPairs>::from(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  StringPairs out;
  out.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    // One value that is not text fails the whole map, and the message describes the value without
    // naming its key.
    if (!it.value().is_string()) return fail(invalid_type(it.value(), "a string"));
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

Result<std::vector<std::string>> Decode<std::vector<std::string>>::from(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return fail(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Gives an error for a bytes payload, a null pointer for an absent key or a payload that is not an
// object, and otherwise a pointer into the payload, usable only while that lives. A key holding
// JSON null gives a non-null pointer, which is how required<Json> can accept null.
Result<const Json*> ArgReader::value(std::string_view key) const {
  if (payload_.is_bytes()) {
    return fail("command " + std::string(command_) + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const Json* obj = payload_.json();
  if (!obj || !obj->is_object()) return static_cast<const Json*>(nullptr);
  auto it = obj->find(key);
  if (it == obj->end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// For key `token` of `updater_check` given 5, the text is "invalid args `token` for command
// `updater_check`: invalid type: integer `5`, expected a string".
std::string ArgReader::invalid(std::string_view key, const std::string& why) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why;
}

}  // namespace vexa::shell
