/*
 * Runs the update check and the whole update as plain functions whose inputs all arrive as
 * arguments. Both build a client and ask it for a release; the second then passes the downloaded
 * bytes through signature check, installation and restart, and returns at the first step that
 * fails.
 */
#include "updater/commands.hpp"

#include "shell/core/platform.hpp"
#include "updater/minisign.hpp"

namespace vexa::updater {

Result<Json> check_command(const Config& config, const semver::Version& current,
                           const std::optional<std::string>& token, const ClientOptions& options) {
  auto client = build_updater(config, current, token, options);
  if (!client) return fail(client.error());
  auto release = client->check();
  if (!release) return fail("Update check failed: " + release.error());
  return update_info(current, *release);
}

Result<void> download_and_install_command(const Config& config, const semver::Version& current,
                                          const std::optional<std::string>& token, const ClientOptions& options,
                                          const InstallEnvironment& env) {
  auto client = build_updater(config, current, token, options);
  if (!client) return fail(client.error());
  auto release = client->check();
  if (!release) return fail("Update check failed: " + release.error());
  // An empty release is a check that worked and found nothing, unlike the failed check above.
  if (!*release) return fail("No update available");

  auto package = client->download(**release, [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (env.emit_progress) env.emit_progress(progress_payload(downloaded, total));
  });
  if (!package) return fail("Update install failed: " + package.error());

  // Must come before install_package: a signature mismatch ends the update while the installed
  // bundle is still unmoved.
  if (auto v = minisign::verify_base64(*package, (*release)->package.signature, client->config().pubkey); !v)
    return fail("Update install failed: " + v.error());

  if (!env.executable) return fail("Update install failed: the running executable cannot be found");
  auto bundle = shell::platform::bundle_of_exe(*env.executable);
  if (!bundle) return fail("Update install failed: the installed bundle cannot be found");
  // With no slash, rfind gives npos and npos + 1 wraps to 0, which keeps the whole string.
  const std::string exe_name = env.executable->substr(env.executable->rfind('/') + 1);

  if (auto r = install_package(*package, *bundle, env.ops); !r) return fail("Update install failed: " + r.error());

  // From here on the new bundle is already in place, so a failure means it was not started.
  if (!env.restart) return fail("Failed to restart the application: no way to start it");
  if (auto r = env.restart(restart_command(*bundle, exe_name, env.process_args)); !r)
    return fail("Failed to restart the application: " + r.error());
  return {};
}

}  // namespace vexa::updater
