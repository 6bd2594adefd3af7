/*
 * Declares one factory per plugin, so that code registering them needs only the shell's Plugin
 * interface and none of the plugins' own headers. Each call builds a new object and hands its
 * ownership to the caller.
 */
#pragma once
// The factories of the ten plugins the application registers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"

namespace vexa::app {

using SecondInstanceCallback = std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

// The callback receives the app together with an argument list and a working directory, both by
// value, so it may keep them.
std::unique_ptr<shell::Plugin> make_single_instance_plugin(SecondInstanceCallback callback);
std::unique_ptr<shell::Plugin> make_opener_plugin();
std::unique_ptr<shell::Plugin> make_sql_plugin();
std::unique_ptr<shell::Plugin> make_http_plugin();
std::unique_ptr<shell::Plugin> make_shell_plugin();
std::unique_ptr<shell::Plugin> make_fs_plugin();
std::unique_ptr<shell::Plugin> make_web_auth_plugin();
std::unique_ptr<shell::Plugin> make_deep_link_plugin();
std::unique_ptr<shell::Plugin> make_window_state_plugin(std::string state_file, std::uint32_t flags);
std::unique_ptr<shell::Plugin> make_updater_plugin();

}  // namespace vexa::app
