#pragma once
// Deep links and second launches: reader links, sign-in returns and app links
// forwarded to the page.

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"

namespace vexa::app {

// The setup hook: registers handle_deep_link_event as the listener of "deep-link://new-url".
Result<void> app_setup(shell::App& app);

void handle_deep_link_event(shell::App& app, const Json& payload);
void handle_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vexa::app
