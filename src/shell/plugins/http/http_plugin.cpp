/*
 * Carries out a page's HTTP request in separate steps: build, send, then read the body in pieces.
 * fetch checks the URL and stores a FetchRequest under an rid; fetch_send takes the request out,
 * sends it on the blocking pool and replaces that rid with one for a FetchResponse, which
 * fetch_read_body drains. Both resources share one cancel signal, so it can stop the send as well
 * as a later body read. Pool jobs hold their own shared pointer, so closing an rid during a job
 * does not free the object the job is using.
 */
#include "shell/plugins/http/http_plugin.hpp"

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "support/http/http.hpp"
#include "support/patterns/url_pattern.hpp"
#include "support/url/url.hpp"

namespace vexa::plugins {

namespace {

using shell::App;
using shell::ArgReader;
using shell::Bytes;
using shell::Invocation;

// A request that fetch built. It stays in the resource table while it is
// being sent, so that fetch_cancel (or closing its rid) can stop it.
class FetchRequest final : public shell::Resource {
 public:
  // Each request gets its own signal, so cancelling one leaves the others running. It is created
  // before the object is shared, which lets settings() be read without the lock.
  FetchRequest(http::Request request, http::Settings settings)
      : request_(std::move(request)), settings_(std::move(settings)) {
    settings_.cancel = std::make_shared<http::CancelSignal>();
  }

  // Closing the rid of a request that has not been answered yet cancels it.
  void close() override { (void)cancel(); }

  // Answers whether the request was never sent, so nothing else will drop it.
  bool cancel() {
    // The lock makes the test of finished_ and the cancelling one step with respect to finish(),
    // which the pool thread calls.
    std::lock_guard lock(mutex_);
    // The response shares the signal; once it exists the request is over.
    if (!finished_) settings_.cancel->cancel();
    return request_.has_value();
  }

  // The request, the first time only.
  std::optional<http::Request> take() {
    std::lock_guard lock(mutex_);
    std::optional<http::Request> out = std::move(request_);
    // Moving from an optional leaves it engaged, so without the reset a second take() would hand
    // out an emptied request and cancel() would still report it as unsent.
    request_.reset();
    return out;
  }

  // Must run after the send returns and before the rid is closed. Closing calls cancel(), which
  // would otherwise fire the signal that the new response is about to use.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }

  const http::Settings& settings() const { return settings_; }

 private:
  std::mutex mutex_;
  std::optional<http::Request> request_;
  bool finished_ = false;
  http::Settings settings_;  // read-only after construction
};

// A response whose body the page reads piece by piece.
class FetchResponse final : public shell::Resource {
 public:
  FetchResponse(http::Response response, std::shared_ptr<http::CancelSignal> cancel)
      : response_(std::move(response)), cancel_(std::move(cancel)) {}

  // Stops a read in progress; the connection goes with the last reference.
  void close() override { cancel_->cancel(); }

  // The next piece of the body (empty at its end).
  Result<Bytes> read_chunk() {
    // Held for the whole, possibly long, read. close() therefore works without this mutex; if it
    // took it, it would wait for the very read it is meant to stop.
    std::lock_guard lock(mutex_);
    // The buffer starts at full size and is cut to what arrived: a read of 100 bytes gives a
    // 100-byte chunk, and a read of 0 gives the empty chunk that marks the end.
    Bytes chunk(kBodyChunk);
    auto n = response_.read(chunk.data(), chunk.size());
    if (!n) return fail(n.error());
    chunk.resize(*n);
    return chunk;
  }

 private:
  std::mutex mutex_;  // one read at a time
  http::Response response_;
  std::shared_ptr<http::CancelSignal> cancel_;
};

std::string invalid_rid(std::uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// The rid argument as a resource table key.
Result<std::uint32_t> read_rid(const Invocation& inv) {
  auto rid = ArgReader(inv.command, inv.payload).required<std::uint64_t>("rid");
  if (!rid) return fail(rid.error());
  // Without this test the cast would wrap, and 4294967296 would address resource 0.
  if (*rid > UINT32_MAX) return fail(invalid_rid(*rid));
  return static_cast<std::uint32_t>(*rid);
}

// What fetch reads from clientConfig.
struct ClientConfig {
  std::string method;
  std::string url;
  http::Headers headers;
  Bytes data;
  // Empty here and in max_redirections means that the client's own default stays in force.
  std::optional<std::uint64_t> connect_timeout_ms;
  std::optional<std::uint64_t> max_redirections;
};

// Checks and converts clientConfig member by member and stops at the first bad one, whose error
// names the argument and the command.
Result<ClientConfig> read_client_config(const Invocation& inv) {
  auto config = ArgReader(inv.command, inv.payload).required<Json>("clientConfig");
  if (!config) return fail(config.error());
  auto invalid = [&](const std::string& why) {
    return fail("invalid args `clientConfig` for command `" + inv.command + "`: " + why);
  };
  const Json& c = *config;
  if (!c.is_object()) return invalid(shell::invalid_type(c, "struct ClientConfig"));
  // A null member counts as absent. The pointer refers into config, which lives until the function
  // returns.
  auto field = [&](const char* key) -> const Json* {
    auto it = c.find(key);
    return it == c.end() || it->is_null() ? nullptr : &*it;
  };

  ClientConfig out;
  // The key's first letter selects the destination below, so another key in this list needs its
  // own way to be told apart.
  for (const char* key : {"method", "url"}) {
    const Json* v = field(key);
    if (!v) return invalid(std::string("missing field `") + key + "`");
    auto text = shell::Decode<std::string>::from(*v);
    if (!text) return invalid(text.error());
    (key[0] == 'm' ? out.method : out.url) = std::move(*text);
  }

  if (const Json* h = field("headers")) {
    if (!h->is_array()) return invalid(shell::invalid_type(*h, "a sequence"));
    for (const Json& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return invalid(shell::invalid_type(pair, "a pair of strings"));
      out.headers.add(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }

  if (const Json* d = field("data")) {
    if (!d->is_array()) return invalid(shell::invalid_type(*d, "a sequence"));
    out.data.reserve(d->size());
    for (const Json& b : *d) {
      // Each element must fit one byte. 256 and -1 are reported as invalid values, 1.5 or "7" as a
      // wrong type.
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
        return invalid(b.is_number_integer() ? "invalid value: " + shell::describe_json(b) + ", expected u8"
                                             : shell::invalid_type(b, "u8"));
      out.data.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
  }

  for (const char* key : {"connectTimeout", "maxRedirections"}) {
    const Json* v = field(key);
    if (!v) continue;
    auto n = shell::Decode<std::uint64_t>::from(*v);
    if (!n) return invalid(n.error());
    (key[0] == 'c' ? out.connect_timeout_ms : out.max_redirections) = *n;
  }
  return out;
}

// Validates and stores the request without sending it; the page gets an rid to pass to fetch_send
// or fetch_cancel.
void fetch(App& app, Invocation& inv) {
  auto config = read_client_config(inv);
  if (!config) return inv.responder.reject(config.error());

  // The URL that was checked is the URL that is sent: its parsed form, so the
  // scope and the client never read one text two ways.
  std::vector<Json> allow, deny;
  // A call without scopes leaves both lists empty, so there is no allow entry for the URL to
  // match.
  if (inv.scopes) {
    allow = inv.scopes->allow();
    deny = inv.scopes->deny();
  }
  if (auto ok = patterns::check_http_url(config->url, allow, deny); !ok) return inv.responder.reject(ok.error());
  auto parsed = url::parse(config->url);
  if (!parsed) return inv.responder.reject("url not allowed on the configured scope: " + config->url);

  http::Request request;
  request.method = std::move(config->method);
  request.url = parsed->href();
  request.headers = std::move(config->headers);
  request.body = std::move(config->data);

  http::Settings settings;
  // A status such as 404 is an ordinary answer for the page, not a failed send.
  settings.error_for_status = false;
  // Both numbers are capped before they are narrowed to a signed type, where a larger value could
  // turn negative: a maxRedirections of 3000000000 becomes 2147483647.
  if (config->connect_timeout_ms)
    settings.connect_timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(*config->connect_timeout_ms, LONG_MAX)));
  if (config->max_redirections)
    settings.max_redirects = static_cast<int>(std::min<std::uint64_t>(*config->max_redirections, INT_MAX));

  auto resource = std::make_shared<FetchRequest>(std::move(request), std::move(settings));
  inv.responder.resolve(app.resources().add(std::move(resource)));
}

// Sends a stored request once and answers with the response's head; the body stays behind a new
// rid until the page reads it.
void fetch_send(App& app, Invocation& inv) {
  auto rid = read_rid(inv);
  if (!rid) return inv.responder.reject(rid.error());
  auto request = app.resources().get<FetchRequest>(*rid);
  if (!request) return inv.responder.reject(invalid_rid(*rid));
  // Taken here rather than in the pool job, so a second fetch_send is refused even while the first
  // is still queued.
  auto taken = request->take();
  if (!taken) return inv.responder.reject("request " + std::to_string(*rid) + " was sent already");

  App* a = &app;
  // The job owns the request's contents and a reference to the resource, whose settings and signal
  // it needs even if the rid is closed meanwhile. The lambda is mutable because taken is moved out
  // of it.
  app.runtime().spawn_blocking([a, rid = *rid, request, taken = std::move(*taken), responder = inv.responder]() mutable {
    auto response = http::Client(request->settings()).send(std::move(taken));
    request->finish();
    // Closed on success and on failure, and before the answer goes out, so the page never sees a
    // reply while the old rid is still in the table.
    a->resources().close(rid);
    if (!response) return responder.reject(response.error());

    Json headers = Json::array();
    // Headers go out as a list of pairs because an object would keep only one value for a repeated
    // name such as set-cookie.
    for (const auto& h : response->headers()) headers.push_back(Json::array({h.name, h.value}));
    Json head = Json::object();
    head["status"] = response->status();
    head["statusText"] = response->reason();
    head["url"] = response->url();
    head["headers"] = std::move(headers);
    // The response is moved from here, so everything the head needs must be read before this line.
    // The request's signal passes on to the body.
    auto body = std::make_shared<FetchResponse>(std::move(*response), request->settings().cancel);
    head["rid"] = a->resources().add(std::move(body));
    responder.resolve(std::move(head));
  });
}

// Meant to be called until it answers with no bytes. A body of 100000 bytes takes at least two
// calls with data, since one piece holds at most 65536, and then one empty answer, which also
// retires the rid.
void fetch_read_body(App& app, Invocation& inv) {
  auto rid = read_rid(inv);
  if (!rid) return inv.responder.reject(rid.error());
  auto body = app.resources().get<FetchResponse>(*rid);
  if (!body) return inv.responder.reject(invalid_rid(*rid));

  App* a = &app;
  // The captured body keeps the response alive through the read even if fetch_cancel_body removes
  // its rid meanwhile.
  app.runtime().spawn_blocking([a, rid = *rid, body, responder = inv.responder] {
    auto chunk = body->read_chunk();
    // A finished or failed body is not read again; its connection goes now.
    if (!chunk || chunk->empty()) a->resources().close(rid);
    if (!chunk) return responder.reject(chunk.error());
    responder.resolve_bytes(std::move(*chunk));
  });
}

// Fires the signal, and removes the rid itself only if the request was still unsent. After
// fetch_send has closed the rid, this answers that it is invalid.
void fetch_cancel(App& app, Invocation& inv) {
  auto rid = read_rid(inv);
  if (!rid) return inv.responder.reject(rid.error());
  auto request = app.resources().get<FetchRequest>(*rid);
  if (!request) return inv.responder.reject(invalid_rid(*rid));
  // A request being sent leaves the table when fetch_send answers; one that
  // was never sent goes now.
  if (request->cancel()) app.resources().close(*rid);
  inv.responder.resolve(nullptr);
}

void fetch_cancel_body(App& app, Invocation& inv) {
  auto rid = read_rid(inv);
  if (!rid) return inv.responder.reject(rid.error());
  // Confirms that the rid names a response before anything is closed, so this command does not
  // drop a pending request.
  if (!app.resources().get<FetchResponse>(*rid)) return inv.responder.reject(invalid_rid(*rid));
  app.resources().close(*rid);
  inv.responder.resolve(nullptr);
}

class HttpPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "http"; }

  Result<void> initialize(App& app) override {
    app_ = &app;
    return {};
  }

  // True means that the command belongs to this plugin and has been or will be answered, including
  // by a rejection. False leaves inv unanswered.
  bool handle(std::string_view command, Invocation& inv) override {
    using Handler = void (*)(App&, Invocation&);
    static constexpr std::pair<std::string_view, Handler> kCommands[] = {
        {"fetch", fetch},
        {"fetch_send", fetch_send},
        {"fetch_read_body", fetch_read_body},
        {"fetch_cancel", fetch_cancel},
        {"fetch_cancel_body", fetch_cancel_body},
    };
    for (const auto& [name, handler] : kCommands) {
      if (name != command) continue;
      // The invocation's own app takes precedence; the one kept by initialize is the fallback.
      App* app = inv.app ? inv.app : app_;
      if (!app) {
        inv.responder.reject("the http plugin was not initialised");
      } else {
        handler(*app, inv);
      }
      return true;
    }
    return false;
  }

 private:
  // Not owned, and null until initialize has run; pool jobs use the same kind of raw pointer, so
  // the App must outlive them.
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_http_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace vexa::plugins
