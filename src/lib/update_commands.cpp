#include "lib/update_commands.hpp"

#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <thread>

#include "shell/core/args.hpp"
#include "shell/core/context.hpp"
#include "shell/core/platform.hpp"
#include "updater/commands.hpp"
#include "vexa/build_config.hpp"

namespace vexa::app {

namespace {

Result<updater::Config> updater_config(const shell::App& app) {
  const Json& plugins = app.context().config.plugins;
  auto it = plugins.find("updater");
  if (it == plugins.end()) return updater::config_from_json(Json::object());
  return updater::config_from_json(*it);
}

updater::ClientOptions client_options() {
  updater::ClientOptions options;
  options.allow_insecure = build::kUpdaterAllowInsecure;
  return options;
}

}  // namespace

void updater_check(shell::App& app, shell::Invocation inv) {
  shell::ArgReader args(inv.command, inv.payload);
  auto token = args.optional<std::string>("token");
  if (!token) return inv.responder.reject(token.error());
  auto config = updater_config(app);
  if (!config) return inv.responder.reject(config.error());

  // The requests block, so they run on the blocking pool.
  app.runtime().blocking_then<Result<Json>>(
      [config = std::move(*config), current = app.context().package.version, token = std::move(*token)] {
        return updater::check_command(config, current, token, client_options());
      },
      [responder = inv.responder](Result<Result<Json>> outcome) {
        if (!outcome) return responder.reject(outcome.error());
        if (!*outcome) return responder.reject(outcome->error());
        responder.resolve(std::move(**outcome));
      });
}

void updater_download_and_install(shell::App& app, shell::Invocation inv) {
  shell::ArgReader args(inv.command, inv.payload);
  auto token = args.optional<std::string>("token");
  if (!token) return inv.responder.reject(token.error());
  auto config = updater_config(app);
  if (!config) return inv.responder.reject(config.error());

  shell::App* application = &app;
  updater::InstallEnvironment env;
  // Read now: once the bundle has been moved, /proc/self/exe names the old place.
  env.executable = shell::platform::current_exe();
  env.process_args = app.args();
  env.emit_progress = [application](const Json& payload) { (void)application->emit("update-progress", payload); };
  env.restart = [application](const updater::RestartCommand& command) -> Result<void> {
    // The new instance starts once this one has ended its loop and released
    // the single-instance socket; started earlier, it would hand its launch
    // over to this exiting process and end.
    if (::access(command.program.c_str(), X_OK) != 0)
      return fail("the new bundle has no program to start");
    application->exit_then(0, [command] {
      if (auto pid = updater::spawn_detached(command); !pid)
        std::fprintf(stderr, "[updater_download_and_install] restart failed: %s\n", pid.error().c_str());
    });
    return {};
  };

  app.runtime().blocking_then<Result<void>>(
      [config = std::move(*config), current = app.context().package.version, token = std::move(*token),
       env = std::move(env)]() -> Result<void> {
        auto outcome = updater::download_and_install_command(config, current, token, client_options(), env);
        if (!outcome) return outcome;
        // The application is ending; this task never answers, and the call
        // (kept alive by the continuation that waits for this work) is never
        // rejected meanwhile.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      },
      [responder = inv.responder](Result<Result<void>> outcome) {
        if (!outcome) return responder.reject(outcome.error());
        if (!*outcome) return responder.reject(outcome->error());
      });
}

}  // namespace vexa::app
