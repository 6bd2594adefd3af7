#pragma once
// The two update commands without the shell around them: what they send,
// in which order, and the texts they fail with. src/lib/update_commands.cpp
// wires them to the page; tests drive them against a loopback service.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/result/result.hpp"
#include "support/semver/semver.hpp"
#include "updater/install.hpp"
#include "updater/restart.hpp"
#include "updater/updater.hpp"

namespace vexa::updater {

// The UpdateInfo answer, or "Update check failed: <text>" / build_updater's text.
Result<Json> check_command(const Config& config, const semver::Version& current,
                           const std::optional<std::string>& token, const ClientOptions& options);

struct InstallEnvironment {
  // The running executable (<bundle>/bin/<name>); read before anything moves.
  std::optional<std::string> executable;
  // The arguments the process was started with, the program path first.
  std::vector<std::string> process_args;
  // Sends one "update-progress" payload; failures are the sender's to ignore.
  std::function<void(const Json& payload)> emit_progress;
  InstallOps ops;
  // Starts the new bundle (spawn_detached in the program).
  std::function<Result<void>(const RestartCommand&)> restart;
};

// Check, download with progress, verify, install, restart. Success means the
// new bundle has been started; the caller then ends the process. Failures:
// build_updater's text, "Update check failed: <text>", "No update available",
// "Update install failed: <text>", "Failed to restart the application: <text>".
Result<void> download_and_install_command(const Config& config, const semver::Version& current,
                                          const std::optional<std::string>& token, const ClientOptions& options,
                                          const InstallEnvironment& env);

}  // namespace vexa::updater
