#pragma once
// Path handling of the file-system plugin: from the page's path text and
// options to a checked, normalised path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/platform.hpp"
#include "support/json/json.hpp"
#include "support/patterns/path_scope.hpp"
#include "support/result/result.hpp"

namespace vexa::plugins::fs_paths {

// "%XX" sequences decoded; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

// The path of a file URL ("file:///a%20b" -> "/a b"; host empty or "localhost");
// any other text is returned as it is. A file URL with another host fails.
Result<std::string> path_of(std::string_view text);

// The page's path with its base directory applied: options[key] (or
// options["baseDir"] when key is absent) names a base directory by number; a
// relative path is joined below it. Without a base directory the path is
// taken as it is.
Result<std::string> apply_base_directory(std::string_view path, const Json& options, std::string_view key,
                                         const shell::platform::Directories& dirs);

// The allow and deny entries of the scope "fs", compiled.
class Scope {
 public:
  Scope(const std::vector<Json>& allow, const std::vector<Json>& deny, const shell::platform::Directories& dirs);

  // The normalised path when it is admitted, else "forbidden path: <path>".
  // follow_last false: the last component is not resolved, so a link is
  // checked (and later acted on) as the link itself.
  Result<std::string> check(std::string_view path, bool follow_last = true) const;

 private:
  bool admitted(const std::string& normalised) const;
  std::vector<patterns::PathGlob> allow_, deny_;
  bool deny_unreadable_ = false;
};

}  // namespace vexa::plugins::fs_paths
