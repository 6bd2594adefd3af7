/*
 * Decides whether a page may call a command and which scope entries go with the call. After the
 * exemption test, check looks for a denial, then gathers the grants that fit the caller, and
 * lastly adds the plugin's global scope. A checked name with no fitting grant is refused, so a
 * command missing from the tables is closed by default.
 */
#include "shell/core/acl.hpp"

namespace vexa::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// substr stops at the end of a shorter name, so "plug" simply compares unequal.
bool is_plugin_command(std::string_view command) { return command.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

// "plugin:fs|read_file" → "fs".
std::string_view plugin_of(std::string_view command) {
  // The name must already have passed is_plugin_command, because substr throws when its start lies
  // past the end. Without a '|' the whole rest is the plugin name: "plugin:fs" also gives "fs".
  std::string_view rest = command.substr(kPluginPrefix.size());
  return rest.substr(0, rest.find('|'));
}

// An empty list matches no label; it does not mean "any".
bool any_matches(const std::vector<patterns::Glob>& globs, std::string_view label) {
  for (const auto& g : globs)
    if (g.matches(label)) return true;
  return false;
}

}  // namespace

bool GrantOrigin::admits(const Origin& caller) const {
  // A local grant does not cover remote pages, nor a remote grant local ones. A remote grant
  // without a compiled pattern admits nobody.
  if (kind != caller.kind) return false;
  if (kind == Origin::Kind::Local) return true;
  return url && url->matches(std::string_view(caller.url));
}

// Entries are copied and repeats kept: command scopes [a] and [a, b] with global [c] give a, a, b,
// c.
std::vector<Json> CallScopes::allow() const {
  std::vector<Json> out;
  for (const ScopeEntries* s : command) out.insert(out.end(), s->allow.begin(), s->allow.end());
  if (global) out.insert(out.end(), global->allow.begin(), global->allow.end());
  return out;
}

std::vector<Json> CallScopes::deny() const {
  std::vector<Json> out;
  for (const ScopeEntries* s : command) out.insert(out.end(), s->deny.begin(), s->deny.end());
  if (global) out.insert(out.end(), global->deny.begin(), global->deny.end());
  return out;
}

Origin origin_of(const Caller& caller) {
  return caller.local ? Origin::local() : Origin::remote(caller.page_url);
}

AccessLayer::AccessLayer(PagePermissions permissions, bool app_has_manifest)
    : permissions_(std::move(permissions)), app_has_manifest_(app_has_manifest) {}

AccessLayer::AccessLayer(PagePermissions permissions, ManifestCatalogue manifests, bool app_has_manifest)
    : permissions_(std::move(permissions)), manifests_(std::move(manifests)), app_has_manifest_(app_has_manifest) {}

bool AccessLayer::must_check(std::string_view command, const Origin& origin) const {
  return is_plugin_command(command) || origin.kind == Origin::Kind::Remote || app_has_manifest_;
}

Result<CallScopes> AccessLayer::check(std::string_view command, std::string_view window, std::string_view webview,
                                      const Origin& origin) const {
  if (!must_check(command, origin)) return CallScopes{};
  auto refused = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  const std::string key(command);

  // A denial for the caller's origin refuses whatever is allowed; its labels are not consulted.
  if (auto d = permissions_.denied.find(key); d != permissions_.denied.end()) {
    for (const auto& grant : d->second)
      if (grant.origin.admits(origin)) return refused();
  }

  auto a = permissions_.allowed.find(key);
  if (a == permissions_.allowed.end()) return refused();
  CallScopes scopes;
  bool matched = false;
  // The loop runs on after a match, since later grants can add scopes of their own.
  for (const auto& grant : a->second) {
    if (!grant.origin.admits(origin)) continue;
    // One matching label is enough: a grant with windows ["main"] and no webviews admits any web
    // view in that window. With both lists empty it admits none.
    if (!any_matches(grant.webviews, webview) && !any_matches(grant.windows, window)) continue;
    matched = true;
    // A grant with no scope id, or with an id missing from the table, still admits the call but
    // adds no entries.
    if (grant.scope_id) {
      if (auto s = permissions_.command_scopes.find(*grant.scope_id); s != permissions_.command_scopes.end())
        scopes.command.push_back(&s->second);
    }
  }
  if (!matched) return refused();
  if (is_plugin_command(command)) {
    if (auto g = permissions_.global_scopes.find(std::string(plugin_of(command)));
        g != permissions_.global_scopes.end())
      scopes.global = &g->second;
  }
  return scopes;
}

}  // namespace vexa::shell
