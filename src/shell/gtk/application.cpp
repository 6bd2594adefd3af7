/*
 * Builds the GTK application, runs its main loop and serves the page's requests. build() wires
 * plugins, router, event delivery and the web context together; run() then creates the configured
 * windows and calls the setup hook from inside the loop. A page loads its files through the "app"
 * scheme and calls native code through "ipc", where a request becomes an Invocation, passes the
 * router and is finished by its Responder. The window list and the quitting state belong to the
 * main thread, so work from other threads arrives there through post_to_main.
 */
#include "shell/gtk/application.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shell/core/acl.hpp"
#include "shell/core/file_provider.hpp"
#include "shell/core/plugin.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/plugins/core/core_modules.hpp"

namespace vexa::gtk {

namespace {

// Serves both as the base of relative window URLs and as the Origin that marks a caller as local,
// so the two uses have to agree.
constexpr const char* kLocalOrigin = "app://localhost";

// GLib's main context does the hop to the main thread. On the main thread the
// task runs at once; from any other thread it is queued on the default main
// context (never run on the caller, even before the loop has started).
void install_main_poster() {
  shell::set_main_poster([](shell::Task task) {
    if (shell::on_main_thread()) {
      task();
      return;
    }
    // The task travels through GLib as a heap copy. The destroy callback frees it, after the run
    // or when the source is removed without one.
    auto* boxed = new shell::Task(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<shell::Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<shell::Task*>(data); });
  });
}

// Some GPU drivers show a blank web view with the DMA-BUF renderer.
void avoid_blank_window_on_nvidia() {
  // A value already in the environment wins. The variable has to be set before WebKit starts,
  // since its processes inherit the environment.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  std::error_code ec;
  if (std::filesystem::exists("/sys/module/nvidia", ec)) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// Hands the bytes to GLib without copying them: the GBytes points into the heap vector and deletes
// it with its last reference. The stream holds a reference of its own, so dropping ours leaves the
// data alive. The caller owns the returned stream.
GInputStream* stream_of(shell::Bytes&& bytes, gsize* length) {
  auto* owned = new shell::Bytes(std::move(bytes));
  *length = owned->size();
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<shell::Bytes*>(p); }, owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  return s;
}

// A page on "app" that calls "ipc" is cross-origin, so the engine withholds the answer unless
// these headers allow it; "no-store" keeps an answer from being reused for a later call. The
// caller owns the result and passes it on to finish().
SoupMessageHeaders* cors_headers() {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  soup_message_headers_append(h, "Access-Control-Expose-Headers", "*");
  soup_message_headers_append(h, "Cache-Control", "no-store");
  return h;
}

// Completes the request and takes over headers, which the response then owns. A null content_type
// leaves the type unset, as for the empty 204 answer.
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, shell::Bytes&& body,
            SoupMessageHeaders* headers) {
  gsize length = 0;
  GInputStream* stream = stream_of(std::move(body), &length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (content_type) {
    webkit_uri_scheme_response_set_content_type(response, content_type);
    // Headers set below replace the response's own, so they carry the type too.
    if (headers) soup_message_headers_replace(headers, "Content-Type", content_type);
  }
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

shell::Bytes text_bytes(const std::string& s) { return shell::Bytes(s.begin(), s.end()); }

// Reads a request body in small reads: asking for everything at once aborts inside the engine.
shell::Bytes read_body(WebKitURISchemeRequest* request) {
  shell::Bytes body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  std::uint8_t chunk[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(in);
  return body;
}

}  // namespace

Application::Application(shell::Context&& context, std::vector<std::string> args, Options options)
    : context_(std::move(context)),
      args_(std::move(args)),
      options_(options),
      runtime_(std::make_unique<shell::Runtime>()),
      directories_(context_.config.identifier) {}

// Windows were built with references to this object and to the web context, so they go first,
// while the plugins and the context still exist.
Application::~Application() {
  windows_.clear();
  plugins_.clear();
  if (web_context_) g_object_unref(web_context_);
}

Result<std::unique_ptr<Application>> Application::build(shell::Builder&& builder, shell::Context&& context,
                                                        std::vector<std::string> args, Options options) {
  std::unique_ptr<Application> app(new Application(std::move(context), std::move(args), options));

  // Plugins first: the single-instance plugin hands a second launch over
  // before a display is even opened.
  for (auto& p : shell::core_modules()) app->plugins_.push_back(std::move(p));
  // Core modules stand ahead of these, and lookup by name takes the first match, so a core module
  // wins over a later plugin of the same name.
  for (auto& p : builder.plugins()) app->plugins_.push_back(std::move(p));
  app->setup_ = std::move(builder.setup_hook());

  // The router keeps bare pointers. They stay valid because app->plugins_ owns the plugins on the
  // heap, so moving its unique_ptrs does not move them.
  std::vector<shell::Plugin*> plugin_ptrs;
  for (auto& p : app->plugins_) plugin_ptrs.push_back(p.get());
  app->router_ = std::make_unique<shell::Router>(app->context_.access, plugin_ptrs, std::move(builder.handler()));

  // This also records the calling thread as the main thread. It comes before the plugins are
  // initialized, because without a poster a task posted from another thread would run right there.
  install_main_poster();

  Application* self = app.get();
  // The web view is looked up by label when the script is delivered, not held by pointer, so a
  // script for one that has closed meanwhile is dropped.
  self->events_.set_delivery([self](const std::string& webview, std::string script) {
    shell::post_to_main([self, webview, script = std::move(script)]() mutable {
      for (auto& w : self->windows_)
        if (w->webview_label() == webview) w->evaluate_script(std::move(script));
    });
  });

  for (auto& p : app->plugins_) {
    if (auto r = p->initialize(*app); !r) return fail(std::string(p->name()) + ": " + r.error());
  }

  avoid_blank_window_on_nvidia();
  // Unlike gtk_init, which ends the process when there is no display, this form lets build()
  // return an error.
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  g_set_prgname(app->context_.config.identifier.c_str());
  g_set_application_name(app->context_.config.product_name.c_str());

  if (app->context_.files) const_cast<shell::FileProvider&>(*app->context_.files).prepare();

  // Storage persists between launches, in the application's own folders.
  auto data = app->directories_.resolve(shell::platform::BaseDirectory::AppData);
  auto cache = app->directories_.resolve(shell::platform::BaseDirectory::AppCache);
  // The joined path strings are temporaries that live until the call returns. A directory that
  // could not be resolved is passed as null, which leaves WebKit to its default.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data ? (*data + "/webview").c_str() : nullptr, "base-cache-directory",
      cache ? (*cache + "/webview").c_str() : nullptr, nullptr);
  app->web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  // The handlers get self as a bare pointer, so the application must stay at its address for as
  // long as the web context can deliver requests.
  webkit_web_context_register_uri_scheme(
      app->web_context_, "app",
      [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Application*>(d)->handle_app_request(r); }, self,
      nullptr);
  webkit_web_context_register_uri_scheme(
      app->web_context_, "ipc",
      [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Application*>(d)->handle_ipc_request(r); }, self,
      nullptr);
  register_asset_scheme(app->web_context_, *self);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context_);
  // Secure keeps the engine from treating requests to these schemes as mixed content; CORS-enabled
  // lets a page of one scheme fetch from another.
  for (const char* s : {"app", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s);
  }
  return app;
}

int Application::run() {
  // High priority puts this ahead of tasks that other threads queued during the build at default
  // priority, so the configured windows are created before those run.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<Application*>(self)->on_loop_started();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  for (auto& p : plugins_) p->on_exit();
  // Flushed before the callback, so buffered output is out even if after_exit_ never returns.
  std::fflush(stdout);
  if (after_exit_) after_exit_();
  return exit_code_;
}

// Windows come before the setup hook, so the hook can already find them by label.
void Application::on_loop_started() {
  for (const auto& w : context_.config.windows) {
    if (!w.create) continue;
    if (auto r = create_window(w); !r) fatal("Failed to setup app: " + r.error());
  }
  if (setup_) {
    if (auto r = setup_(*this); !r) fatal("Failed to setup app: " + r.error());
  }
}

// The window joins the list before the hooks run, so a plugin can look it up, and it is loaded and
// shown after them, so a plugin can still adjust its size or position first.
Result<void> Application::create_window(const shell::WindowConfig& config) {
  for (auto& w : windows_)
    if (w->label() == config.label) return fail("a window with the label `" + config.label + "` already exists");
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  for (std::string_view source : context_.page_scripts) {
    // A string_view need not end in a null byte, which the C call requires, hence the copy.
    std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
  }
  auto window = std::make_unique<GtkAppWindow>(*this, config, web_context_, scripts, options_.console_to_stdout);
  g_object_unref(scripts);
  GtkAppWindow* w = window.get();
  windows_.push_back(std::move(window));
  for (auto& p : plugins_) p->on_window_created(*w);
  std::string url = config.url;
  if (url.find("://") == std::string::npos) url = std::string(kLocalOrigin) + "/" + (url.empty() || url[0] != '/' ? url : url.substr(1));
  w->load(url);
  w->show();
  return {};
}

shell::Window* Application::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<shell::Window*> Application::windows() {
  std::vector<shell::Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

shell::Plugin* Application::plugin(std::string_view name) {
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

// The flag is tested on the main thread, so it needs no lock, and the first exit decides the code.
// On the main thread this happens at once, yet the call still returns: gtk_main_quit merely tells
// the loop to end.
void Application::exit(int code) {
  shell::post_to_main([this, code] {
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    gtk_main_quit();
  });
}

void Application::exit_then(int code, std::function<void()> after) {
  shell::post_to_main([this, code, after = std::move(after)]() mutable {
    // When an exit is already under way, after is dropped along with the code.
    if (quitting_) return;
    after_exit_ = std::move(after);
    quitting_ = true;
    exit_code_ = code;
    gtk_main_quit();
  });
}

void Application::window_close_requested(GtkAppWindow& window) {
  for (auto& p : plugins_) p->on_window_close_requested(window);
}

void Application::window_destroyed(GtkAppWindow* window) {
  events_.forget_webview(window->webview_label());
  // The GtkWindow is gone; the object goes on the next turn of the loop.
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() != window) continue;
    // Released before the erase, which would otherwise delete the window while one of its own
    // handlers may still be on the stack.
    GtkAppWindow* raw = it->release();
    windows_.erase(it);
    g_idle_add(
        [](gpointer p) -> gboolean {
          delete static_cast<GtkAppWindow*>(p);
          return G_SOURCE_REMOVE;
        },
        raw);
    break;
  }
  // Closing the last window ends the application with code 0, unless an exit is already under way,
  // whose code then stands.
  if (windows_.empty() && !quitting_) {
    quitting_ = true;
    exit_code_ = 0;
    gtk_main_quit();
  }
}

GtkAppWindow* Application::window_of(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->web_view() == view) return w.get();
  return nullptr;
}

void Application::handle_app_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key;
  std::optional<shell::Bytes> body;
  if (context_.files) body = shell::serve_path(*context_.files, path ? path : "", &key);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!body) {
    finish(request, 404, "text/plain", text_bytes("not found"), headers);
    return;
  }
  // The type follows key, which serve_path fills in, and not the path the page asked for.
  std::string type(shell::media_type_for(key));
  finish(request, 200, type.c_str(), std::move(*body), headers);
}

void Application::handle_ipc_request(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The engine's CORS preflight is answered here and never reaches the router, so it cannot run a
  // command.
  if (method && std::string_view(method) == "OPTIONS") {
    finish(request, 204, nullptr, {}, cors_headers());
    return;
  }
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command;
  if (path) {
    // Undoes the URL escaping: "/plugin%3Afs%7Cread_file" becomes "plugin:fs|read_file". An
    // invalid escape yields null and leaves the command empty.
    char* decoded = g_uri_unescape_string(path[0] == '/' ? path + 1 : path, nullptr);
    if (decoded) command = decoded;
    g_free(decoded);
  }

  shell::Invocation inv;
  inv.command = command;
  inv.app = this;
  GtkAppWindow* window = window_of(webkit_uri_scheme_request_get_web_view(request));
  // An unknown web view gets empty labels, replacing the "main" defaults of Caller, so it is not
  // mistaken for the main window.
  inv.caller.window = window ? window->label() : "";
  inv.caller.webview = window ? window->webview_label() : "";
  // A request without an Origin header counts as remote, with an empty page URL.
  const char* origin = req_headers ? soup_message_headers_get_one(req_headers, "Origin") : nullptr;
  // Only a page of the application's own scheme counts as local.
  inv.caller.local = origin && std::string_view(origin) == kLocalOrigin;
  inv.caller.page_url = origin ? origin : "";

  if (req_headers) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, req_headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string n(name);
      // Header names are case-insensitive, so they are stored in lower case for plain comparison,
      // whatever the locale.
      for (char& c : n) c = static_cast<char>(g_ascii_tolower(c));
      inv.headers.emplace_back(std::move(n), value);
    }
  }

  // Keeps the request alive until its answer, however late. The matching unref follows finish(),
  // and the balance holds because a Responder calls its sink exactly once, even when dropped
  // unanswered.
  g_object_ref(request);
  inv.responder = shell::Responder([request](shell::Answer answer) {
    shell::post_to_main([request, answer = std::move(answer)]() mutable {
      switch (answer.kind) {
        case shell::Answer::Kind::Value:
          finish(request, 200, "application/json", text_bytes(dump_json(answer.json)), cors_headers());
          break;
        case shell::Answer::Kind::Raw:
          finish(request, 200, "application/octet-stream", std::move(answer.bytes), cors_headers());
          break;
        case shell::Answer::Kind::Error:
          // The error text goes out as a JSON string, quotes included; status 400 is what tells it
          // from a value.
          finish(request, 400, "application/json", text_bytes(dump_json(Json(answer.error))), cors_headers());
          break;
      }
      g_object_unref(request);
    });
  });

  // Read after the responder is in place, so a body that does not parse is rejected the same way
  // as any failed command.
  shell::Bytes body = read_body(request);
  const char* type = req_headers ? soup_message_headers_get_content_type(req_headers, nullptr) : nullptr;
  // libsoup returns the type without its parameters, so "application/octet-stream; a=b" matches
  // too.
  if (type && std::string_view(type) == "application/octet-stream") {
    inv.payload = shell::Payload(std::move(body));
  } else if (body.empty()) {
    inv.payload = shell::Payload(Json::object());
  } else {
    auto json =
        parse_json_tracking_duplicates(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!json) {
      inv.responder.reject("invalid IPC request: the body is not valid JSON");
      return;
    }
    inv.payload = shell::Payload(std::move(json->value));
    inv.payload.set_duplicates(std::move(json->duplicates));
  }
  router_->route(std::move(inv));
}

}  // namespace vexa::gtk
