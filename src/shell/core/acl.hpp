#pragma once
// The access layer: the page permissions it decides with, the manifest
// catalogue they are written in, and the decision taken on a page call.
//
// The tables are built once with the application context and only read
// afterwards, from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/types.hpp"
#include "support/json/json.hpp"
#include "support/patterns/glob.hpp"
#include "support/patterns/url_pattern.hpp"
#include "support/result/result.hpp"

namespace vexa::shell {

// --- Permission manifests -------------------------------------------------

struct PermissionDefinition {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;  // declared order
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
};

struct PermissionSetDefinition {
  std::string identifier;
  std::string description;
  // Identifiers of permissions or sets of the same namespace; a member with
  // a ":" is a full reference "<namespace>:<identifier>".
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSetDefinition> default_set;  // identifier "default"
  std::map<std::string, PermissionDefinition> permissions;
  std::map<std::string, PermissionSetDefinition> sets;
  std::optional<Json> scope_schema;
};

// Namespace ("core:window", "fs") to manifest, in byte order.
using ManifestCatalogue = std::map<std::string, PermissionManifest>;

// --- Page permissions -----------------------------------------------------

// Who is calling: a page of the application itself, or a remote page with its URL.
struct Origin {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string url;  // the page URL, for remote pages

  static Origin local() { return {}; }
  static Origin remote(std::string page_url) { return {Kind::Remote, std::move(page_url)}; }
};

// The origin a grant is for: local pages, or remote pages whose URL matches a pattern.
struct GrantOrigin {
  Origin::Kind kind = Origin::Kind::Local;
  std::string url_text;                       // the pattern as written, for remote
  std::optional<patterns::UrlPattern> url;    // compiled, for remote

  bool admits(const Origin& caller) const;
};

struct ScopeEntries {
  std::vector<Json> allow, deny;  // stored order, duplicates kept
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<patterns::Glob> windows;   // matched against the calling window's label
  std::vector<patterns::Glob> webviews;  // matched against the calling web view's label
  GrantOrigin origin;
};

// Full command name ("plugin:fs|read_file") to its grants, in byte order.
using CommandTable = std::map<std::string, std::vector<CommandGrant>>;

struct PagePermissions {
  CommandTable allowed;
  CommandTable denied;
  std::map<std::uint64_t, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries> global_scopes;  // plugin name to entries
};

// --- The decision ---------------------------------------------------------

// What an admitted call hands its plugin: the command scopes of the matching
// grants in grant order, and the global scope filed under the plugin's name.
// The pointers are into the access layer's tables, which outlive every call.
struct CallScopes {
  std::vector<const ScopeEntries*> command;
  const ScopeEntries* global = nullptr;

  // All allow (or deny) entries: command scopes in order, then the global scope.
  std::vector<Json> allow() const;
  std::vector<Json> deny() const;
};

// The origin of a call as the bridge saw it.
Origin origin_of(const Caller& caller);

class AccessLayer {
 public:
  // app_has_manifest: the application has a manifest of its own, so its own
  // commands are looked up from local pages too (this application has none).
  explicit AccessLayer(PagePermissions permissions, bool app_has_manifest = false);
  AccessLayer(PagePermissions permissions, ManifestCatalogue manifests, bool app_has_manifest = false);

  // True when a call of this name from this origin goes through check():
  // every "plugin:" name; other names only from a remote page or when the
  // application has a manifest.
  bool must_check(std::string_view command, const Origin& origin) const;

  // The look-up of one call. Names that must_check() exempts are admitted
  // with no scopes. Refusal: "Command <name> not allowed by ACL".
  Result<CallScopes> check(std::string_view command, std::string_view window, std::string_view webview,
                           const Origin& origin) const;

  const PagePermissions& permissions() const { return permissions_; }
  const ManifestCatalogue& manifests() const { return manifests_; }

 private:
  PagePermissions permissions_;
  ManifestCatalogue manifests_;
  bool app_has_manifest_ = false;
};

}  // namespace vexa::shell
