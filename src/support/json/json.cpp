/*
 * Parses JSON while recording where object members repeat, which the finished value can no longer
 * show. The parser calls back on each event, and the callback keeps a stack with one frame per
 * open object or array. Keys and array positions held in those frames give the pointer of a
 * duplicate at the moment it is met.
 */
#include "support/json/json.hpp"

#include <set>

namespace vexa {

std::string json_pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // One pass over the key, so the "~" of an added "~1" is not escaped again: "a/b~c" gives
  // "a~1b~0c".
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<JsonWithDuplicates> parse_json_tracking_duplicates(std::string_view text) {
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::string current;    // current member name (objects)
    long long index = -1;   // current element (arrays)
  };
  std::vector<Frame> stack;
  std::vector<std::string> duplicates;

  // In {"a":[0,{"x":1,"x":2}]} the frames hold "a", index 1 and "x" at the second "x", which gives
  // "/a/1/x". Escaping leaves no "/" inside a component, so the last one found is a separator.
  auto pointer_with = [&](std::string_view last) {
    std::string p;
    for (const auto& f : stack) {
      p.push_back('/');
      p += f.object ? json_pointer_token(f.current) : std::to_string(f.index);
    }
    // The innermost frame's component is replaced by `last`.
    auto cut = p.rfind('/');
    p.erase(cut);
    p.push_back('/');
    p += json_pointer_token(last);
    return p;
  };
  // Counts a new element in the enclosing array, so it must run before the element's own frame is
  // pushed. Starting from -1 makes the first element 0.
  auto enter_value = [&] {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };

  Json::parser_callback_t cb = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        enter_value();
        stack.push_back(Frame{true, {}, {}, -1});
        break;
      case Json::parse_event_t::array_start:
        enter_value();
        stack.push_back(Frame{false, {}, {}, -1});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        Frame& f = stack.back();
        // A member that occurs three times is listed twice.
        if (!f.keys.insert(key).second) duplicates.push_back(pointer_with(key));
        f.current = std::move(key);
        break;
      }
      case Json::parse_event_t::value:
        enter_value();
        break;
    }
    return true;
  };
  Json value = Json::parse(text, cb, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON");
  return JsonWithDuplicates{std::move(value), std::move(duplicates)};
}

}  // namespace vexa
