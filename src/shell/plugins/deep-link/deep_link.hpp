#pragma once
// The deep-link plugin ("deep-link") on Linux.
//
// The installed desktop entry registers the configured schemes
// (plugins["deep-link"]["desktop"]["schemes"]), so the system starts the
// program with such a URL as an argument; a URL opened while the program runs
// arrives as a second launch and goes through the single-instance plugin.
//
// The plugin keeps the URLs of the configured schemes among the process's
// arguments: "plugin:deep-link|get_current" answers them (an array of URL
// texts, or null when there are none), and they are sent once as
// "deep-link://new-url" (a JSON array of URL texts) on the main loop's turn
// after the first window was created, which is after the setup hook has
// registered the application's listener.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/plugin.hpp"
#include "shell/core/runtime.hpp"
#include "support/json/json.hpp"

namespace vexa::shell {

// Runs a task on a later turn of the main loop, after the current one has
// finished. The default queues a GLib idle source.
using DeferToNextTurn = std::function<void(Task)>;

std::unique_ptr<Plugin> make_deep_link_plugin(DeferToNextTurn defer = {});

// The URLs among args (the program path first, which is skipped) whose scheme
// is one of schemes, as their serialisations, in argument order.
std::vector<std::string> start_urls(const std::vector<std::string>& args, const Json& schemes);

}  // namespace vexa::shell
