/*
 * Carries the process from its arguments to the end of the event loop. make_builder registers the
 * plugins and hooks, and run then creates the context on a helper thread and moves builder,
 * context and arguments into the GTK application. The two threads share one ContextJob, and the
 * join puts the helper's write before run's read of it.
 */
#include "lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "context/app_context.hpp"
#include "lib/commands.hpp"
#include "lib/deep_links.hpp"
#include "lib/login_path.hpp"
#include "lib/plugins.hpp"
#include "shell/gtk/application.hpp"

namespace vexa::app {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;  // 8 MiB

// Lives on run's stack, so run must join the thread before it leaves that scope. The thread moves
// `files` out, and `result` is an owning raw pointer that run takes into a unique_ptr.
struct ContextJob {
  std::shared_ptr<const shell::FileProvider> files;
  shell::Context* result = nullptr;
};

// The body of the context thread: builds the context from the embedded files
// and hands it back through the join.
void* context_builder(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  job->result = new shell::Context(context::build_app_context(std::move(job->files)));
  return job;
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder = shell::Builder::with_defaults();
  builder.plugin(make_single_instance_plugin(handle_second_instance));
  builder.plugin(make_opener_plugin());
  builder.plugin(make_sql_plugin());
  builder.plugin(make_http_plugin());
  builder.plugin(make_shell_plugin());
  builder.plugin(make_fs_plugin());
  builder.plugin(make_web_auth_plugin());
  builder.mark_handler_position().invoke_handler(dispatch_command);
  builder.plugin(make_deep_link_plugin());
  builder.plugin(make_window_state_plugin(".window-state.json", 63));
  builder.plugin(make_updater_plugin());
  builder.setup(app_setup);
  return builder;
}

void run(int argc, char** argv, RunOptions options) {
  // The PATH import comes first, so the context thread and the application start with it in place.
  import_login_shell_path();
  shell::Builder builder = make_builder();

  ContextJob job{std::move(options.files), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // The pthread calls return the error number instead of setting errno, so the message is made
  // from rc.
  if (int rc = pthread_create(&thread, &attr, context_builder, &job); rc != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_attr_destroy(&attr);
  if (int rc = pthread_join(thread, nullptr); rc != 0) fatal(std::strerror(rc));
  std::unique_ptr<shell::Context> context(job.result);

  std::vector<std::string> args(argv, argv + argc);
  gtk::Options gtk_options;
  gtk_options.console_to_stdout = options.console_to_stdout;
  auto app = gtk::Application::build(std::move(builder), std::move(*context), std::move(args), gtk_options);
  if (!app) fatal("error while running application: " + app.error());
  int code = (*app)->run();
  // _exit does not flush stdio buffers, so output still held in them would be lost without these
  // two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still be blocked in reads; nothing is unwound.
  _exit(code);
}

}  // namespace vexa::app
