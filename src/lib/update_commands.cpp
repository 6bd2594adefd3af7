#include "lib/update_commands.hpp"

#include "shell/core/args.hpp"

namespace vexa::app {

void updater_check(shell::App&, shell::Invocation inv) {
  shell::ArgReader args(inv.command, inv.payload);
  auto token = args.optional<std::string>("token");
  if (!token) return inv.responder.reject(token.error());
  inv.responder.reject("updater_check: not built yet");
}

void updater_download_and_install(shell::App&, shell::Invocation inv) {
  shell::ArgReader args(inv.command, inv.payload);
  auto token = args.optional<std::string>("token");
  if (!token) return inv.responder.reject(token.error());
  inv.responder.reject("updater_download_and_install: not built yet");
}

}  // namespace vexa::app
