// The baseline of the bridge benchmark: a bare GTK + WebKitGTK program that
// serves the same page from memory over its own scheme and answers the same
// custom-scheme POST with the same JSON, with no shell around it.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Filled once in main before the main loop starts and only read after that, so the scheme
// callbacks need no lock around it.
std::string g_page;

// The least a page needs to make the same call over the scheme.
const char* kShim =
    "window.__SHELL__={core:{invoke:async function(cmd,args){"
    "const body=new TextEncoder().encode(JSON.stringify(args===undefined?{}:args)).buffer;"
    "const r=await fetch('ipc://localhost/'+encodeURIComponent(cmd),{method:'POST',body,"
    "headers:{'Content-Type':'application/json'}});"
    "if(r.status===200)return r.json();throw await r.json();}}};";

// The body is taken by value, so on_app hands over a copy and g_page stays whole for later
// requests. The string is moved to the heap because the answer may be read after this function has
// returned.
void respond(WebKitURISchemeRequest* request, const char* type, std::string body, bool cors) {
  auto* owned = new std::string(std::move(body));
  // The bytes borrow the string's buffer without copying it, so the string object itself must
  // outlive them. A short body such as "false" may even sit inside that object. The free function
  // deletes it when the last reference to the bytes goes.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, type);
  if (cors) {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(h, "Content-Type", type);
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, h);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references; the request keeps what it still has to read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app(WebKitURISchemeRequest* request, gpointer) { respond(request, "text/html", g_page, false); }

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  // Read the body as the shell does, then answer.
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[65536];
    // Zero means the end of the body and a negative result an error; both end the loop, and the
    // answer is the same.
    while (g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr) > 0) {
    }
    g_object_unref(in);
  }
  respond(request, "application/json", "false", true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  g_page.assign(std::istreambuf_iterator<char>(in), {});
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  // Both schemes are registered before a view exists on this context, so the first load already
  // finds its handler.
  webkit_web_context_register_uri_scheme(context, "app", on_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps the page from being treated as insecure content, and CORS-enabled lets its fetch
  // cross from app to ipc.
  for (const char* s : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s);
  }
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // Injected at document start, so window.__SHELL__ is there before the page's own scripts run.
  WebKitUserScript* shim = webkit_user_script_new(kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, shim);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // The context and content manager can only be given at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                              TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
