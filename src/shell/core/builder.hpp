#pragma once
// The application builder: plugins in the order they were added, the
// application's command handler and the setup hook. The backend
// (shell/gtk) turns a builder and a context into a running application.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"
#include "support/result/result.hpp"

namespace vexa::shell {

class App;

// Handles a page call whose name does not start with "plugin:"; answers
// whether it knew the name. Called on the main thread.
using CommandHandler = std::function<bool(Invocation&)>;
// Called once on the main thread when the loop has started and the window "main" exists.
using SetupHook = std::function<Result<void>(App&)>;

class Builder {
 public:
  // A builder with the shell's defaults: no plugin of the application yet,
  // no command handler, no setup hook.
  static Builder with_defaults() { return Builder(); }

  Builder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  std::vector<std::string> plugin_names() const {
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.emplace_back(p->name());
    return names;
  }
  // The index in the plugin list at which the command handler was set (plugins before it).
  std::size_t handler_position() const { return handler_position_; }

  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  CommandHandler& handler() { return handler_; }
  SetupHook& setup_hook() { return setup_; }

  // Records where the handler was set, for the order check of start-up.
  Builder& mark_handler_position() {
    handler_position_ = plugins_.size();
    return *this;
  }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  std::size_t handler_position_ = 0;
};

}  // namespace vexa::shell
