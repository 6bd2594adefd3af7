// URL parser: whatever it accepts must serialise to a text that parses again
// to the same serialisation (parse, serialise, parse gives the same href),
// with or without a base. The input is "<url>" or "<url>\n<base>".

#include <string>

#include "fuzz_support.hpp"
#include "support/url/url.hpp"

namespace {

void check_round_trip(const vexa::url::Url& u) {
  const std::string href = u.href();
  auto again = vexa::url::parse(href);
  FUZZ_CHECK(again.has_value(), "href does not parse again:", href, again ? "" : again.error());
  FUZZ_CHECK(again->href() == href, "href changed when parsed again:", href, again->href());
  // The accessors are pieces of the same serialisation.
  FUZZ_CHECK(href.starts_with(u.scheme + ":"), href);
  FUZZ_CHECK(href.ends_with(u.hash()), href);
  FUZZ_CHECK(again->origin() == u.origin(), href);
  (void)u.pathname();
  (void)u.search();
  (void)u.host_with_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = vexa::fuzz::split(vexa::fuzz::as_text(data, size), "\n", 2);
  if (auto u = vexa::url::parse(parts[0])) check_round_trip(*u);
  if (parts.size() == 2) {
    auto base = vexa::url::parse(parts[1]);
    if (base) {
      check_round_trip(*base);
      if (auto u = vexa::url::parse(parts[0], &*base)) check_round_trip(*u);
    }
  }
  return 0;
}
