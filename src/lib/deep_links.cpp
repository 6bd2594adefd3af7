#include "lib/deep_links.hpp"

namespace vexa::app {

Result<void> app_setup(shell::App& app) {
  app.events().listen("deep-link://new-url", [&app](const Json& payload) { handle_deep_link_event(app, payload); });
  return {};
}

void handle_deep_link_event(shell::App&, const Json&) {}

void handle_second_instance(shell::App&, std::vector<std::string>, std::string) {}

}  // namespace vexa::app
