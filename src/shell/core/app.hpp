#pragma once
// The application handle that plugins and commands receive.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/event_bus.hpp"
#include "shell/core/platform.hpp"
#include "shell/core/resources.hpp"
#include "shell/core/runtime.hpp"

namespace vexa::shell {

// The version of this desktop shell, answered by "plugin:app|shell_version".
inline constexpr const char* kShellVersion = "1.0.0";

struct Context;
class Plugin;
class Window;

class App {
 public:
  virtual ~App() = default;

  virtual const Context& context() const = 0;
  virtual EventBus& events() = 0;
  virtual Runtime& runtime() = 0;
  virtual ResourceTable& resources() = 0;
  virtual const platform::Directories& directories() const = 0;

  // Main thread only. Null when there is no such window.
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  // A registered plugin by name, or null.
  virtual Plugin* plugin(std::string_view name) = 0;

  // Ends the event loop with the exit code; callable from any thread.
  virtual void exit(int code) = 0;
  // Ends the event loop like exit(), then runs `after` once every plugin has
  // shut down (the single-instance socket is released by then), just before
  // the process ends: how the updater starts the new bundle.
  virtual void exit_then(int code, std::function<void()> after) {
    if (after) after();
    exit(code);
  }

  // The arguments the process was started with (argv, the program path first).
  virtual const std::vector<std::string>& args() const = 0;

  // Shorthand for events().emit(...).
  Result<void> emit(std::string_view event, const Json& payload) { return events().emit(event, payload); }
};

}  // namespace vexa::shell
