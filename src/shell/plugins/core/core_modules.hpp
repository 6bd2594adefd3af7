#pragma once
// The shell's core modules, reached as "plugin:event|...", "plugin:app|...",
// "plugin:path|...", "plugin:window|...", "plugin:resources|...".
// The backend registers them before the application's own plugins.

#include <memory>
#include <vector>

#include "shell/core/plugin.hpp"

namespace vexa::shell {

std::vector<std::unique_ptr<Plugin>> core_modules();

// Each module on its own, for tests.
std::unique_ptr<Plugin> make_event_module();

}  // namespace vexa::shell
