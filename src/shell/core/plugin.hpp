#pragma once
// The interface every plugin and core module implements.

#include <string_view>

#include "shell/core/invocation.hpp"
#include "support/result/result.hpp"

namespace vexa::shell {

class App;
class Window;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The registration name: "plugin:<name>|<command>" reaches this plugin.
  virtual std::string_view name() const = 0;

  // Called in registration order while the application is built, on the main
  // thread, before any window exists. A failure ends the build.
  virtual Result<void> initialize(App& /*app*/) { return {}; }

  // Handles "plugin:<name>|<command>" (command is the part after "|"), on the
  // main thread. Answers through inv.responder, now or later from any thread.
  // Returns false when the plugin has no such command.
  virtual bool handle(std::string_view command, Invocation& inv) = 0;

  // Window life-cycle hooks, on the main thread.
  virtual void on_window_created(Window& /*window*/) {}
  virtual void on_window_close_requested(Window& /*window*/) {}
  // The event loop is about to end.
  virtual void on_exit() {}
};

}  // namespace vexa::shell
