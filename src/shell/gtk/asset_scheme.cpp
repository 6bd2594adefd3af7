/*
 * Turns a request for a local file into a streamed reply. A request meets the method check, the
 * configuration switch, the scope lookup and the range parser in that order, and each of them can
 * end it early with its own status. A file that gets through is opened, moved to the first wanted
 * byte and wrapped in a stream that stops after the wanted length. Replies leave through finish(),
 * which uses up the headers it is given but leaves the stream reference with its caller.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <optional>
#include <string>

#include "shell/core/app.hpp"
#include "shell/core/asset.hpp"
#include "shell/core/context.hpp"
#include "shell/core/file_provider.hpp"

// An input stream that gives at most `remaining` bytes of another stream, so
// a range is streamed without reading the file whole. Reads that the engine
// makes asynchronously run the synchronous read on a GIO worker thread.
typedef struct {
  // Must stay the first member: GObject and the casts below treat a pointer to the struct as a
  // pointer to its parent.
  GInputStream parent_instance;
  GInputStream* base;
  guint64 remaining;
} VexaBoundedStream;

typedef struct {
  GInputStreamClass parent_class;
} VexaBoundedStreamClass;

G_DEFINE_TYPE(VexaBoundedStream, vexa_bounded_stream, G_TYPE_INPUT_STREAM)

static gssize vexa_bounded_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                       GError** error) {
  auto* self = reinterpret_cast<VexaBoundedStream*>(stream);
  // Zero means end of stream to the reader, so the body ends here even when the file goes on.
  if (self->remaining == 0) return 0;
  // With 100 bytes left, a request for 4096 is cut to 100, which also keeps the subtraction below
  // from wrapping under zero.
  if (count > self->remaining) count = static_cast<gsize>(self->remaining);
  gssize n = g_input_stream_read(self->base, buffer, count, cancellable, error);
  if (n > 0) self->remaining -= static_cast<guint64>(n);
  return n;
}

static gboolean vexa_bounded_stream_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<VexaBoundedStream*>(stream);
  return g_input_stream_close(self->base, cancellable, error);
}

static void vexa_bounded_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<VexaBoundedStream*>(object);
  // The base is released here and not in dispose, because GInputStream closes itself while being
  // disposed and that close still needs the base.
  g_clear_object(&self->base);
  G_OBJECT_CLASS(vexa_bounded_stream_parent_class)->finalize(object);
}

static void vexa_bounded_stream_class_init(VexaBoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vexa_bounded_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = vexa_bounded_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = vexa_bounded_stream_close;
}

static void vexa_bounded_stream_init(VexaBoundedStream* self) {
  self->base = nullptr;
  self->remaining = 0;
}

namespace vexa::gtk {

namespace {

// The caller keeps its own reference to `base`, which must already stand at the first byte to
// send; `length` counts from there.
GInputStream* bounded_stream(GInputStream* base, guint64 length) {
  auto* s = reinterpret_cast<VexaBoundedStream*>(g_object_new(vexa_bounded_stream_get_type(), nullptr));
  s->base = G_INPUT_STREAM(g_object_ref(base));
  s->remaining = length;
  return G_INPUT_STREAM(s);
}

SoupMessageHeaders* response_headers() {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, OPTIONS");
  soup_message_headers_append(h, "Access-Control-Expose-Headers", "*");
  soup_message_headers_append(h, "Accept-Ranges", "bytes");
  return h;
}

// Takes over `headers`: the response becomes their owner, so they must not be released or reused
// after the call. A null `type` leaves the content type unset.
void finish(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 length, const char* type,
            SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (type) webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* text) {
  // The memory stream does not copy the text, so `text` has to outlive the reply; the callers pass
  // string literals.
  GInputStream* body = g_memory_input_stream_new_from_data(text, static_cast<gssize>(strlen(text)), nullptr);
  finish(request, status, body, static_cast<gint64>(strlen(text)), "text/plain", response_headers());
  g_object_unref(body);
}

void handle_asset_request(WebKitURISchemeRequest* request, shell::App& app) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A preflight gets 204 and the shared headers before the switch and the scope are looked at, and
  // no file is touched.
  if (method && std::string_view(method) == "OPTIONS") {
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, 204, empty, 0, nullptr, response_headers());
    g_object_unref(empty);
    return;
  }
  const auto& config = app.context().config.security.asset_protocol;
  if (!config.enable) return finish_text(request, 403, "forbidden");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = shell::asset::path_of_url(uri ? uri : "");
  shell::asset::Target target = shell::asset::locate(path, config.scope, app.directories());
  if (target.status == 403) return finish_text(request, 403, "forbidden");
  if (target.status != 200) return finish_text(request, 404, "not found");

  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  auto range = shell::asset::parse_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt,
                                         target.size);
  SoupMessageHeaders* headers = response_headers();
  if (range.kind == shell::asset::RangeAnswer::Kind::Unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", shell::asset::content_range(range, target.size).c_str());
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, 416, empty, 0, "text/plain", headers);
    g_object_unref(empty);
    return;
  }
  // The last index is inclusive: 1000 bytes give 0 to 999. An empty file has no last byte, so its
  // length is set to 0 below instead of being computed from the range.
  shell::asset::ByteRange bytes{0, target.size == 0 ? 0 : target.size - 1};
  if (range.kind == shell::asset::RangeAnswer::Kind::Partial) bytes = range.range;
  guint64 length = target.size == 0 ? 0 : bytes.length();

  GFile* file = g_file_new_for_path(target.path.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  // A reply that starts at byte 0 needs no seek. A failed open and a failed seek both end as 404.
  if (!in || (bytes.first > 0 && !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(bytes.first), G_SEEK_SET,
                                                  nullptr, &error))) {
    g_clear_error(&error);
    if (in) g_object_unref(in);
    // finish_text() builds headers of its own, so these were not handed over and have to be
    // released here.
    soup_message_headers_unref(headers);
    return finish_text(request, 404, "not found");
  }
  GInputStream* body = bounded_stream(G_INPUT_STREAM(in), length);
  g_object_unref(in);
  int status = 200;
  if (range.kind == shell::asset::RangeAnswer::Kind::Partial) {
    status = 206;
    soup_message_headers_append(headers, "Content-Range", shell::asset::content_range(range, target.size).c_str());
  }
  std::string type(shell::media_type_for(target.path));
  finish(request, status, body, static_cast<gint64>(length), type.c_str(), headers);
  g_object_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, shell::App& app) {
  // The lambda captures nothing, so it can serve as a C callback; `app` travels as user data,
  // without a destroy function because it is not owned here.
  webkit_web_context_register_uri_scheme(
      context, "asset",
      [](WebKitURISchemeRequest* r, gpointer d) { handle_asset_request(r, *static_cast<shell::App*>(d)); }, &app,
      nullptr);
}

}  // namespace vexa::gtk
