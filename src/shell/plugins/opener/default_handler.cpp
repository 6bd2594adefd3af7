/*
 * Launches a URI's default application through GIO on the main thread and reports the outcome to a
 * callback. A heap-allocated Launch carries the URI and callback across the asynchronous call;
 * launched runs the callback and then frees it.
 */
#include "shell/plugins/opener/default_handler.hpp"

#include <gio/gio.h>

#include <utility>

#include "shell/core/runtime.hpp"

namespace vexa::plugins {

namespace {

struct Launch {
  std::string uri;
  std::function<void(Result<void>)> done;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    launch->done({});
  } else {
    // The error may carry no message, so a fallback text keeps the reason from being empty.
    std::string reason = error && error->message ? error->message : "no application answered";
    launch->done(fail("failed to open " + launch->uri + ": " + reason));
  }
  if (error) g_error_free(error);
  delete launch;
}

}  // namespace

void open_with_default_handler(std::string uri, std::function<void(Result<void>)> done) {
  shell::post_to_main([uri = std::move(uri), done = std::move(done)]() mutable {
    auto* launch = new Launch{std::move(uri), std::move(done)};
    // Reads the string inside launch, because uri has been moved from by now.
    g_app_info_launch_default_for_uri_async(launch->uri.c_str(), nullptr, nullptr, launched, launch);
  });
}

}  // namespace vexa::plugins
