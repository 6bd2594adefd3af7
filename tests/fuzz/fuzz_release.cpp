// The update service's reply: whatever parses has a version that survives its
// own text form, exactly one package source, URLs in their parsed form, and a
// duplicated known key is never accepted. The package choice and the
// placeholders of the endpoint are exercised on every accepted reply.

#include <string>

#include "fuzz_support.hpp"
#include "support/json/json.hpp"
#include "support/url/url.hpp"
#include "updater/release.hpp"
#include "updater/updater.hpp"

namespace {

// Parsing and writing the URL must give back the very same text, so a URL kept as the reply
// spelled it, not yet normalised, fails here.
void check_url(const std::string& text) {
  auto u = vexa::url::parse(text);
  FUZZ_CHECK(u.has_value() && u->href() == text, "package URL is not in parsed form:", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = vexa::fuzz::as_text(data, size);
  auto release = vexa::updater::parse_release(body);
  if (!release) {
    FUZZ_CHECK(!release.error().empty());
    return 0;
  }
  // The parsed release no longer shows whether a key came twice, so the body is parsed again with
  // duplicates recorded. The paths below name top-level keys only.
  auto doc = vexa::parse_json_tracking_duplicates(body);
  FUZZ_CHECK(doc.has_value(), "accepted a reply that is not JSON");
  for (const char* key : {"/version", "/name", "/notes", "/pub_date", "/platforms", "/url", "/signature"})
    FUZZ_CHECK(!doc->has_duplicate(key), "a duplicated key was accepted:", key);

  // The comparison includes build metadata, so a text form that lost the "+7" of 1.2.3+7 would be
  // caught.
  const std::string version = release->version.to_string();
  auto again = vexa::semver::parse(version);
  FUZZ_CHECK(again && vexa::semver::compare_with_build(*again, release->version) == 0, version);
  // On two booleans, != holds when exactly one is true.
  FUZZ_CHECK(release->platforms.has_value() != release->package.has_value(), "both or neither package source");
  if (release->package) check_url(release->package->url);
  if (release->platforms)
    for (const auto& [key, package] : *release->platforms) check_url(package.url);
  if (release->pub_date) (void)vexa::rfc3339::format_update_date(*release->pub_date);

  for (const auto& target : {vexa::shell::platform::kLinuxUpdateTarget, vexa::shell::platform::kMacosUpdateTarget}) {
    // Having no package for a target is allowed only when the reply lists platforms; a reply with
    // a single package must serve both targets.
    auto package = vexa::updater::select_package(*release, target);
    if (!package) {
      FUZZ_CHECK(release->platforms.has_value(), package.error());
      FUZZ_CHECK(package.error().starts_with("None of the fallback platforms `[\""), package.error());
    }
    // The template holds placeholders in plain and in percent-encoded braces, and both spellings
    // must be filled in.
    const std::string endpoint = vexa::updater::render_endpoint(
        "https://u.example/{{target}}-{{arch}}/{{bundle_type}}?v=%7B%7Bcurrent_version%7D%7D&w={{current_version}}",
        release->version, target);
    FUZZ_CHECK(endpoint.find("{{") == std::string::npos && endpoint.find("%7B%7B") == std::string::npos, endpoint);
    // The template has no '+' of its own, so one found here came from a substituted value. Form
    // decoding of a query would read it as a space.
    FUZZ_CHECK(endpoint.find('+') == std::string::npos, "a '+' of the version was not encoded:", endpoint);
  }
  // Uses a fixed package, so this step also runs when no target found one above.
  vexa::updater::Release offered{release->version, release->notes, release->pub_date, {"https://u.example/p", ""}};
  const vexa::Json info = vexa::updater::update_info(release->version, offered);
  (void)vexa::dump_json(info);
  return 0;
}
