#pragma once
// The running application on GTK 3 and WebKitGTK: the main loop, the windows
// and their web views, and the schemes that serve the page (app://), carry the
// page's calls (ipc://) and serve allowed local files (asset://).

#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/builder.hpp"
#include "shell/core/context.hpp"
#include "shell/core/router.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace vexa::gtk {

class GtkAppWindow;

struct Options {
  // Writes the page's console messages to standard output (test hosts only).
  bool console_to_stdout = false;
};

class Application final : public shell::App {
 public:
  // Builds the application: initialises GTK, registers the core modules and
  // the builder's plugins (initialised in order; the single-instance plugin may
  // end a second process here), and prepares the web context.
  static Result<std::unique_ptr<Application>> build(shell::Builder&& builder, shell::Context&& context,
                                                    std::vector<std::string> args, Options options = {});
  ~Application() override;

  // Runs the event loop until the application ends; answers the exit code.
  // Once the loop is ready the configured windows are created and the setup hook runs.
  int run();

  const shell::Context& context() const override { return context_; }
  shell::EventBus& events() override { return events_; }
  shell::Runtime& runtime() override { return *runtime_; }
  shell::ResourceTable& resources() override { return resources_; }
  const shell::platform::Directories& directories() const override { return directories_; }
  shell::Window* window(std::string_view label) override;
  std::vector<shell::Window*> windows() override;
  shell::Plugin* plugin(std::string_view name) override;
  void exit(int code) override;
  void exit_then(int code, std::function<void()> after) override;
  const std::vector<std::string>& args() const override { return args_; }

  // Called by the scheme handlers (main thread).
  void handle_app_request(WebKitURISchemeRequest* request);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  void window_close_requested(GtkAppWindow& window);
  void window_destroyed(GtkAppWindow* window);

 private:
  Application(shell::Context&& context, std::vector<std::string> args, Options options);
  void on_loop_started();
  Result<void> create_window(const shell::WindowConfig& config);
  GtkAppWindow* window_of(WebKitWebView* view);

  shell::Context context_;
  std::vector<std::string> args_;
  Options options_;
  shell::EventBus events_;
  std::unique_ptr<shell::Runtime> runtime_;
  shell::ResourceTable resources_;
  shell::platform::Directories directories_;
  std::vector<std::unique_ptr<shell::Plugin>> plugins_;
  std::unique_ptr<shell::Router> router_;
  shell::SetupHook setup_;
  std::vector<std::unique_ptr<GtkAppWindow>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  int exit_code_ = 0;
  std::function<void()> after_exit_;
  bool quitting_ = false;
};

}  // namespace vexa::gtk
