// The reader-link rule over arbitrary bytes, with properties that follow from
// its definition: a custom-scheme link ignores its authority, an "https" link
// ignores the case of its host's ASCII letters, and every reader link has a
// path beginning "/read/" or "/native/read/" right after its authority.

#include <array>
#include <string>

#include "fuzz_support.hpp"
#include "lib/deep_links.hpp"

namespace {

constexpr std::array<std::string_view, 4> kHosts = {"app.folioport.example", "app-test.folioport.example",
                                                    "vexa.folioport.example", "vexa-test.folioport.example"};

// Changes ASCII letters only and keeps every other byte, so the length stays the same: "App-1"
// becomes "aPP-1".
std::string flip_ascii_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa::fuzz::as_text(data, size);
  const bool reader = vexa::app::is_reader_link(text, kHosts);
  (void)vexa::app::is_sign_in_return(text);
  (void)vexa::app::is_app_link(text);

  // The pieces are cut here by plain text search, independently of the code under test. Without
  // "://" there is no authority, so the link must be refused.
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    FUZZ_CHECK(!reader, std::string(text));
    return 0;
  }
  const std::string_view scheme = text.substr(0, sep);
  const std::string_view rest = text.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'. After the scheme, "h/read/1?x" gives
  // authority "h" and tail "/read/1?x". With none of the three, the tail is set to empty
  // explicitly, because substr(npos) would throw.
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  if (reader) {
    const bool custom = scheme == "folioport" || scheme == "vexa" || scheme == "folioport-test" || scheme == "vexa-test";
    FUZZ_CHECK(custom || scheme == "https", std::string(text));
    FUZZ_CHECK(tail.starts_with("/read/") || (!custom && tail.starts_with("/native/read/")), std::string(text));
  }
  // Compared for refused links too: swapping the authority must neither lose nor gain acceptance.
  if (scheme == "folioport" || scheme == "vexa" || scheme == "folioport-test" || scheme == "vexa-test") {
    const std::string other = std::string(scheme) + "://some.other-host" + std::string(tail);
    FUZZ_CHECK(vexa::app::is_reader_link(other, kHosts) == reader, "authority mattered:", std::string(text));
  }
  if (scheme == "https") {
    const std::string other = "https://" + flip_ascii_case(authority) + std::string(tail);
    FUZZ_CHECK(vexa::app::is_reader_link(other, kHosts) == reader, "host case mattered:", std::string(text));
    if (reader) {
      // substr(5) drops "https" and keeps the rest from "://" on, so only the case of the scheme
      // differs from a link just accepted.
      FUZZ_CHECK(!vexa::app::is_reader_link("HTTPS" + std::string(text.substr(5)), kHosts),
                 "scheme case ignored:", std::string(text));
      // Puts the port between authority and tail. Even the default port of https must turn an
      // accepted link into a refused one.
      FUZZ_CHECK(!vexa::app::is_reader_link(std::string(text.substr(0, sep + 3)) + std::string(authority) + ":443" +
                                                std::string(tail),
                                            kHosts),
                 "a port was accepted:", std::string(text));
    }
  }
  return 0;
}
