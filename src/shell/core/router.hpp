#pragma once
// Routing of page calls, in one function:
// - names beginning "plugin:" go through the access layer, then to the plugin
//   ("plugin {} not found" when no plugin has that name);
// - other names from a remote page go through the access layer (and find no entry);
// - other names from a local page go to the command handler;
//   "Command {} not found" when it does not handle them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/builder.hpp"
#include "shell/core/invocation.hpp"

namespace vexa::shell {

class AccessLayer;
class Plugin;

class Router {
 public:
  Router(std::shared_ptr<const AccessLayer> access, std::vector<Plugin*> plugins, CommandHandler handler);

  // Routes one call; every path ends in exactly one answer through inv.responder
  // (now, or later from the plugin or task that took the call).
  void route(Invocation inv) const;

  // "plugin:fs|read_file" → ("fs", "read_file"); none for other names.
  static bool split_plugin_command(std::string_view full, std::string_view& plugin, std::string_view& command);

 private:
  Plugin* find(std::string_view name) const;
  std::shared_ptr<const AccessLayer> access_;
  std::vector<Plugin*> plugins_;
  CommandHandler handler_;
};

}  // namespace vexa::shell
