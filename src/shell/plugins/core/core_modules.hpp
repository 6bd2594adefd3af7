#pragma once
// The shell's core modules, reached as "plugin:event|...", "plugin:app|...",
// "plugin:path|...", "plugin:window|...", "plugin:resources|...".
// The backend registers them before the application's own plugins. The menu,
// tray, image and web-view modules are not registered: their calls are refused.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/plugin.hpp"

namespace vexa::shell {

std::vector<std::unique_ptr<Plugin>> core_modules();

// Each module on its own, for tests.
std::unique_ptr<Plugin> make_event_module();
std::unique_ptr<Plugin> make_app_module();
std::unique_ptr<Plugin> make_path_module();
std::unique_ptr<Plugin> make_window_module();
std::unique_ptr<Plugin> make_resources_module();

// Lexical path helpers of the path module: "." and ".." resolved, no trailing "/".
std::string normalize_path(std::string_view path);

}  // namespace vexa::shell
