#pragma once
// The page permissions: the application's one capability, written in the
// identifiers of the permission manifests and resolved against them when the
// context is built. The resolved tables are what the access layer decides with.

#include <string>
#include <vector>

#include "shell/core/acl.hpp"
#include "support/json/json.hpp"
#include "support/result/result.hpp"

namespace vexa::context {

// One named permission or set, with the scope entries written beside it;
// those go with every permission it expands to.
struct CapabilityEntry {
  std::string reference;  // "<namespace>:<identifier>"
  std::vector<Json> allow, deny;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  bool local = true;                  // for the application's own pages
  std::vector<std::string> remote_urls;  // URL patterns of remote pages (when not local)
  std::vector<CapabilityEntry> permissions;
};

// The capability of the application's page: window "main", web view "main",
// the application's own pages.
Capability page_capability();

// Resolves capabilities against the catalogue: each entry is expanded into
// its permissions in member order; every allowed (denied) command of a
// permission gets one grant in the allowed (denied) table, carrying a new
// command scope (ids from 1, in resolution order) when the permission or its
// entry has scope entries; a permission without commands adds its scope
// entries, and its entry's, to its plugin's global scope. Fails for a
// reference the catalogue does not know or a pattern that does not compile.
Result<shell::PagePermissions> resolve_capabilities(const std::vector<Capability>& capabilities,
                                                    const shell::ManifestCatalogue& catalogue);

// The page permissions of this application: page_capability() resolved.
Result<shell::PagePermissions> build_page_permissions(const shell::ManifestCatalogue& catalogue);

}  // namespace vexa::context
