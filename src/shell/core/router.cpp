/*
 * Takes a page call from its command name to an answer: first the access decision, then the plugin
 * or the command handler. Names that begin "plugin:" are split and matched against the plugins in
 * list order; others go to the handler. Routing changes none of the Router's own members.
 */
#include "shell/core/router.hpp"

#include "shell/core/acl.hpp"
#include "shell/core/plugin.hpp"

namespace vexa::shell {

Router::Router(std::shared_ptr<const AccessLayer> access, std::vector<Plugin*> plugins, CommandHandler handler)
    : access_(std::move(access)), plugins_(std::move(plugins)), handler_(std::move(handler)) {}

bool Router::split_plugin_command(std::string_view full, std::string_view& plugin, std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (full.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = full.substr(prefix.size());
  auto bar = rest.find('|');
  // Without a bar the whole rest is the plugin name: "plugin:fs" gives "fs" and an empty command,
  // which handle() then has to judge.
  if (bar == std::string_view::npos) {
    plugin = rest;
    command = {};
  } else {
    plugin = rest.substr(0, bar);
    command = rest.substr(bar + 1);
  }
  return true;
}

Plugin* Router::find(std::string_view name) const {
  for (Plugin* p : plugins_)
    if (p->name() == name) return p;
  return nullptr;
}

void Router::route(Invocation inv) const {
  const Origin origin = origin_of(inv.caller);
  CallScopes scopes;
  // Without permission tables nothing that needs a decision is admitted.
  bool needs_check = access_ ? access_->must_check(inv.command, origin)
                             : (inv.command.rfind("plugin:", 0) == 0 || !inv.caller.local);
  if (needs_check) {
    if (!access_) {
      inv.responder.reject("Command " + inv.command + " not allowed by ACL");
      return;
    }
    auto decided = access_->check(inv.command, inv.caller.window, inv.caller.webview, origin);
    if (!decided) {
      inv.responder.reject(decided.error());
      return;
    }
    scopes = std::move(*decided);
  }

  // Plugin and handler get inv by reference and may move from it, so the name and the responder
  // are copied first; plugin_name and command point into full.
  const std::string full = inv.command;
  Responder responder = inv.responder;
  std::string_view plugin_name, command;
  if (split_plugin_command(full, plugin_name, command)) {
    Plugin* plugin = find(plugin_name);
    if (!plugin) {
      responder.reject("plugin " + std::string(plugin_name) + " not found");
      return;
    }
    // The plugin reads the scopes while it handles the call; one that keeps
    // working afterwards copies what it needs.
    inv.scopes = &scopes;
    bool known = plugin->handle(command, inv);
    // scopes ends with this function, so the pointer must not stay behind in inv.
    inv.scopes = nullptr;
    if (!known) responder.reject("Command " + full + " not found");
    return;
  }
  if (!handler_ || !handler_(inv)) responder.reject("Command " + full + " not found");
}

}  // namespace vexa::shell
