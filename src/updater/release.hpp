#pragma once
// The update service's reply and the pieces of the check that need no network:
// the endpoint's placeholders, the reply parser and the choice of package.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/platform.hpp"
#include "support/json/json.hpp"
#include "support/result/result.hpp"
#include "support/rfc3339/rfc3339.hpp"
#include "support/semver/semver.hpp"

namespace vexa::updater {

// Where one package lives and its signature (Base64 of the .minisig file).
struct PlatformPackage {
  std::string url;
  std::string signature;
};

// The reply, as the service sends it:
//   {"version": "v1.2.3" (or "name"), "notes": ..., "pub_date": RFC 3339,
//    "platforms": {"linux-x86_64": {"url": ..., "signature": ...}, ...}}
// or, without "platforms", "url" and "signature" at the top level. Unknown
// keys are ignored; a known key given twice is refused.
struct RemoteRelease {
  semver::Version version;  // leading "v"s dropped
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  // The platforms object in its order; none when the reply has no "platforms".
  std::optional<std::vector<std::pair<std::string, PlatformPackage>>> platforms;
  // The top-level package; set exactly when platforms is none.
  std::optional<PlatformPackage> package;
};

// Failure texts: "missing field `version`", "duplicate field `<key>`",
// "invalid value for `pub_date`: <reason>", "invalid type: ...",
// "the `url` field was not set on the updater response",
// "the `signature` field was not set on the updater response", the version
// parser's reason, or the JSON parser's reason.
Result<RemoteRelease> parse_release(std::string_view body);

// The package for the target: "<target>-<arch>-app", else "<target>-<arch>";
// the top-level one when the reply has no platforms. Fails with "None of the
// fallback platforms `["...", "..."]` were found in the response `platforms` object".
Result<PlatformPackage> select_package(const RemoteRelease& release, const shell::platform::UpdateTarget& target);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" in the endpoint text, as written and percent-encoded
// ("%7B%7B...%7D%7D"). The version is percent-encoded for control characters,
// DEL and "+".
std::string render_endpoint(std::string_view endpoint, const semver::Version& current,
                            const shell::platform::UpdateTarget& target);

}  // namespace vexa::updater
