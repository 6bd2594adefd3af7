/*
 * Writes down what the page may do as one capability, then turns it into the lookup tables of
 * PagePermissions. page_capability() lists permission references with their scope entries, and
 * resolve_capabilities() expands each through the manifest catalogue and writes grants under
 * "plugin:<name>|<command>" keys. Window patterns, web-view patterns and origins are worked out
 * once per capability and copied into its grants. The first error ends the resolution, and the
 * tables filled so far are dropped with it.
 */
#include "context/page_permissions.hpp"

#include "context/manifests.hpp"

namespace vexa::context {

namespace {

std::vector<Json> path_entries(std::initializer_list<const char*> paths) {
  std::vector<Json> out;
  for (const char* p : paths) out.push_back(Json{{"path", p}});
  return out;
}

// With an `app` each entry carries it beside the URL; without one the "app" key is left out, not
// set to null.
std::vector<Json> url_entries(std::initializer_list<const char*> urls, const char* app = nullptr) {
  std::vector<Json> out;
  for (const char* u : urls) {
    Json e = Json::object();
    if (app) e["app"] = app;
    e["url"] = u;
    out.push_back(std::move(e));
  }
  return out;
}

// "core:window" → "window", "fs" → "fs": the name inside "plugin:<name>|<command>".
std::string plugin_name(std::string_view ns) {
  constexpr std::string_view core = "core:";
  if (ns.substr(0, core.size()) == core) ns.remove_prefix(core.size());
  return std::string(ns);
}

// An absent list adds nothing, so it counts the same as an empty one when has_scope is worked out.
void append(std::vector<Json>& to, const std::optional<std::vector<Json>>& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}
void append(std::vector<Json>& to, const std::vector<Json>& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

Capability page_capability() {
  Capability c;
  c.identifier = "main-capability";
  c.windows = {"main"};
  c.webviews = {"main"};
  c.local = true;
  // Entries written through this helper have an empty deny list; anything denied comes from the
  // permissions themselves.
  auto add = [&](std::string ref, std::vector<Json> allow = {}) {
    c.permissions.push_back({std::move(ref), std::move(allow), {}});
  };
  for (const char* core : {"core:app:default", "core:event:default", "core:menu:default", "core:path:default",
                           "core:resources:default", "core:tray:default", "core:window:default"})
    add(core);
  add("deep-link:default");
  add("fs:default");
  add("fs:scope", path_entries({"$APPDATA/**", "$APPLOCALDATA/**"}));
  for (const char* fs : {"fs:allow-appdata-read-recursive", "fs:allow-appdata-write-recursive", "fs:read-files",
                         "fs:write-files", "fs:read-meta", "fs:read-dirs"})
    add(fs);
  add("http:default", url_entries({"http://**", "https://**", "http://*:*", "https://*:*"}));
  {
    // Four entries result: the two URL patterns without an app, then the same two naming
    // "inAppBrowser".
    std::vector<Json> open = url_entries({"https://**", "http://**"});
    append(open, url_entries({"https://**", "http://**"}, "inAppBrowser"));
    add("opener:allow-open-url", std::move(open));
  }
  add("os:default");
  add("shell:default");
  add("shell:allow-open");
  add("sql:default");
  add("sql:allow-execute");
  add("updater:default");
  add("web-auth:allow-authenticate");
  add("window-state:default");
  return c;
}

Result<shell::PagePermissions> resolve_capabilities(const std::vector<Capability>& capabilities,
                                                    const shell::ManifestCatalogue& catalogue) {
  shell::PagePermissions out;
  // Counts across all capabilities, not per capability, so an id is never used twice in
  // command_scopes.
  std::uint64_t next_scope = 1;
  for (const auto& cap : capabilities) {
    // The grant every command of this capability gets, before its scope id.
    shell::CommandGrant base;
    for (const auto& w : cap.windows) {
      auto g = patterns::Glob::compile(w);
      if (!g) return fail("capability " + cap.identifier + ": window pattern " + w + ": " + g.error());
      base.windows.push_back(std::move(*g));
    }
    for (const auto& w : cap.webviews) {
      auto g = patterns::Glob::compile(w);
      if (!g) return fail("capability " + cap.identifier + ": web-view pattern " + w + ": " + g.error());
      base.webviews.push_back(std::move(*g));
    }
    std::vector<shell::GrantOrigin> origins;
    if (cap.local) {
      // One default origin stands for the application's own pages. It must be pushed, since an
      // empty list means no grants at all; remote_urls is not read in this branch.
      origins.push_back({});
    } else {
      for (const auto& u : cap.remote_urls) {
        auto p = patterns::UrlPattern::parse(u);
        if (!p) return fail("capability " + cap.identifier + ": remote URL " + u + ": " + p.error());
        origins.push_back({shell::Origin::Kind::Remote, u, std::move(*p)});
      }
    }

    for (const auto& entry : cap.permissions) {
      auto expanded = expand_reference(catalogue, entry.reference);
      if (!expanded) return fail("capability " + cap.identifier + ": " + expanded.error());
      // The scope is built anew for each permission, its own entries before those of the
      // capability entry. A set that expands to three permissions with commands, written with
      // scope entries, therefore uses three ids, each scope holding a copy of the entry's list.
      for (const auto& [ns, perm] : *expanded) {
        shell::ScopeEntries scope;
        append(scope.allow, perm->scope_allow);
        append(scope.allow, entry.allow);
        append(scope.deny, perm->scope_deny);
        append(scope.deny, entry.deny);
        const bool has_scope = !scope.allow.empty() || !scope.deny.empty();
        const std::string plugin = plugin_name(ns);

        if (perm->allowed_commands.empty() && perm->denied_commands.empty()) {
          if (has_scope) {
            // Entries pile up here across permissions and capabilities that share the plugin name;
            // nothing is replaced and duplicates stay.
            auto& global = out.global_scopes[plugin];
            append(global.allow, scope.allow);
            append(global.deny, scope.deny);
          }
          continue;
        }
        std::optional<std::uint64_t> scope_id;
        if (has_scope) {
          // Taken only past the `continue` above, so permissions without commands leave no gaps in
          // the numbering. `scope` is moved from on the next line and must not be read afterwards.
          scope_id = next_scope++;
          out.command_scopes.emplace(*scope_id, std::move(scope));
        }
        auto grant = [&](shell::CommandTable& table, const std::vector<std::string>& commands) {
          // Leaves before table[...] is touched, because the look-up alone would create a key with
          // an empty grant list. This happens for a non-local capability without remote URLs; its
          // scopes are still recorded.
          if (origins.empty()) return;
          for (const auto& command : commands) {
            // Adds one grant per command and origin: two commands and three origins give six. A
            // command "c" of "core:window" lands under "plugin:window|c", after the grants earlier
            // permissions left there.
            auto& grants = table["plugin:" + plugin + "|" + command];
            for (const auto& origin : origins) {
              shell::CommandGrant g = base;
              g.scope_id = scope_id;
              g.origin = origin;
              grants.push_back(std::move(g));
            }
          }
        };
        // Both tables get the same scope_id, so a permission that allows and denies commands
        // refers to one stored scope.
        grant(out.allowed, perm->allowed_commands);
        grant(out.denied, perm->denied_commands);
      }
    }
  }
  return out;
}

Result<shell::PagePermissions> build_page_permissions(const shell::ManifestCatalogue& catalogue) {
  return resolve_capabilities({page_capability()}, catalogue);
}

}  // namespace vexa::context
