// Deep-link deliveries and second launches, as the system and a second
// process hand them over. The first byte picks the form:
//   'A' then arguments, one per line: a second launch (handle_second_instance);
//   otherwise a "deep-link://new-url" payload: the JSON text, or, when it is
//       not JSON, the lines as an array of texts (handle_deep_link_event).
// At most one event goes to the page per delivery; a reader link is stored
// before it is sent and is the text sent; nothing is stored or sent for a
// payload that is not an array of valid URLs.

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "lib/app_state.hpp"
#include "lib/deep_links.hpp"
#include "support/url/url.hpp"
#include "test_app.hpp"

using vexa::Json;

namespace {

struct Sent {
  std::string event;
  std::string text;
};
std::vector<Sent> g_sent;

vexa::testing::TestApp& app() {
  static vexa::testing::TestApp* a = [] {
    auto* made = new vexa::testing::TestApp();
    for (const char* name : {"reader-deep-link", "oauth-callback"})
      made->events().listen(name, [name](const Json& p) { g_sent.push_back({name, p.is_string() ? p.get<std::string>() : "?"}); });
    return made;
  }();
  return *a;
}

void second_launch(std::string_view rest) {
  std::vector<std::string> args;
  for (auto line : vexa::fuzz::split(rest, "\n", 16)) args.emplace_back(line);
  vexa::app::handle_second_instance(app(), args, "/");
  const std::string* decisive = nullptr;
  for (const auto& a : args)
    if (vexa::app::is_reader_link(a) || vexa::app::is_sign_in_return(a) || vexa::app::is_app_link(a)) {
      decisive = &a;
      break;
    }
  auto stored = vexa::app::pending_deep_link().take();
  FUZZ_CHECK(g_sent.size() <= 1, "more than one event for one launch");
  if (!decisive) {
    FUZZ_CHECK(g_sent.empty() && !stored, "an event without a link");
    return;
  }
  if (vexa::app::is_reader_link(*decisive)) {
    FUZZ_CHECK(g_sent.size() == 1 && g_sent[0].event == "reader-deep-link" && g_sent[0].text == *decisive, *decisive);
    FUZZ_CHECK(stored && *stored == *decisive, "the reader link was not kept");
  } else {
    FUZZ_CHECK(!stored, "a link that is not a reader link was kept");
    if (vexa::app::is_sign_in_return(*decisive))
      FUZZ_CHECK(g_sent.size() == 1 && g_sent[0].event == "oauth-callback" && g_sent[0].text == *decisive, *decisive);
    else
      FUZZ_CHECK(g_sent.empty(), "an app link sent an event");
  }
}

void delivery(std::string_view rest) {
  auto parsed = vexa::parse_json(rest);
  Json payload;
  if (parsed) {
    payload = std::move(*parsed);
  } else {
    payload = Json::array();
    for (auto line : vexa::fuzz::split(rest, "\n", 8)) payload.push_back(std::string(line));
  }
  vexa::app::handle_deep_link_event(app(), payload);
  auto stored = vexa::app::pending_deep_link().take();
  FUZZ_CHECK(g_sent.size() <= 1, "more than one event for one delivery");

  bool valid = payload.is_array() && !payload.empty();
  std::string first;
  if (valid) {
    for (const auto& item : payload) {
      auto u = item.is_string() ? vexa::url::parse(item.get<std::string>()) : vexa::Result<vexa::url::Url>(vexa::fail("x"));
      if (!u) {
        valid = false;
        break;
      }
      if (first.empty()) first = u->href();
    }
  }
  if (!valid) {
    FUZZ_CHECK(g_sent.empty() && !stored, "an event for a payload that is not an array of URLs");
    return;
  }
  if (vexa::app::is_reader_link(first)) {
    FUZZ_CHECK(g_sent.size() == 1 && g_sent[0].event == "reader-deep-link" && g_sent[0].text == first, first);
    FUZZ_CHECK(stored && *stored == first, "the reader link was not kept");
  } else if (vexa::app::is_sign_in_return(first)) {
    FUZZ_CHECK(g_sent.size() == 1 && g_sent[0].event == "oauth-callback" && g_sent[0].text == first && !stored, first);
  } else {
    FUZZ_CHECK(g_sent.empty() && !stored, "an unrecognised link was forwarded:", first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The handlers print fixed lines on standard output; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  (void)app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  (void)app();
  g_sent.clear();
  (void)vexa::app::pending_deep_link().take();
  const std::string_view rest = vexa::fuzz::as_text(data + 1, size - 1);
  if (data[0] == 'A')
    second_launch(rest);
  else
    delivery(rest);
  return 0;
}
