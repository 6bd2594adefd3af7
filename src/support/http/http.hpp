#pragma once
// Blocking HTTP/1.1 client on libcurl with a pull interface.
//
//   vexa::http::Settings settings;              // 10 s connect, 60 s per read, 5 redirects
//   vexa::http::Request request{.url = url};
//   request.headers.add("Accept", "*/*");
//   auto response = vexa::http::Client(settings).send(std::move(request));
//   if (!response) return fail("Failed to send request: " + response.error());
//   uint8_t buf[8192];
//   for (;;) {
//     auto n = response->read(buf, sizeof buf);   // 0 at the end of the body
//     if (!n) ...;
//     if (*n == 0) break;
//   }
//
// The client drives the transfer from the calling thread: nothing runs in the
// background, every wait is bounded by the read timeout, and at most a small
// fixed buffer of body bytes is held between two reads, whatever the body size.
// Redirects are followed by the client itself so that credentials never go on
// to the next location. No proxy is used and no proxy variable is consulted.
// Nothing is logged: URLs and tokens appear only in the failure texts returned
// to the caller.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::http {

struct Header {
  std::string name;
  std::string value;
};

// Header fields in the order given or received; names compare ASCII
// case-insensitively. A name may occur more than once.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> entries) : entries_(entries) {}

  void add(std::string name, std::string value);
  // Removes every field of that name; answers how many were removed.
  std::size_t remove(std::string_view name);
  // The value of the first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& entries() const { return entries_; }
  std::vector<Header>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Header>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Header> entries_;
};

// ASCII case-insensitive equality, as header names compare.
bool iequals(std::string_view a, std::string_view b);

// The Content-Length rule: known only if the value is one or more ASCII digits,
// optionally preceded by one "+", and fits an unsigned 64-bit integer.
// Anything else (empty, "12a", "-5", "+", surrounding spaces) is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Lets another thread stop a request: a blocked send() or read() returns
// promptly with the failure "request canceled", and so does every later call.
// Share one signal between the caller and the client through Settings::cancel.
class CancelSignal {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class Transfer;
  void attach(void* multi);
  void detach(void* multi);

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<void*> waiting_;  // curl multi handles to wake
};

struct Settings {
  std::chrono::milliseconds connect_timeout{10'000};
  // Longest wait for any byte while waiting for the response or its body.
  // There is no overall deadline.
  std::chrono::milliseconds read_timeout{60'000};
  int max_redirects = 5;  // one more redirect than this is a request failure
  // When true every answer of 400 or above is a request failure
  // "<final URL>: status code <code>[ (redirected from <first URL>)]".
  // When false every status is handed back as a response.
  bool error_for_status = true;
  // Empty sends no User-Agent header (unless the request has one).
  std::string user_agent = default_user_agent();
  std::shared_ptr<CancelSignal> cancel;  // optional

  static std::string default_user_agent();
};

// Pull source of a streamed request body: fills at most `max` bytes into
// `buf` and answers how many, 0 at the end. A failure aborts the request.
// Called on the thread that runs send().
using BodySource = std::function<Result<std::size_t>(std::uint8_t* buf, std::size_t max)>;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given, except Content-Length and Transfer-Encoding: the client
  // frames the body itself.
  Headers headers;
  // The body, sent with a Content-Length. POST, PUT and PATCH always send one
  // (empty: "Content-Length: 0"); other methods only when it is not empty.
  std::vector<std::uint8_t> body;
  // A streamed body instead of `body`: sent with `body_length` as its
  // Content-Length when given, chunked otherwise. A 307/308 redirect of a
  // streamed body is not followed (it cannot be sent twice): that redirect
  // response is answered.
  BodySource body_source;
  std::optional<std::uint64_t> body_length;
};

class Transfer;

// An answer whose status line and headers have arrived; the body is pulled
// with read(). Move-only; dropping it closes the connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const std::string& reason() const;  // the reason phrase as received
  const Headers& headers() const;
  const std::string& url() const;  // final URL, after redirects
  int redirects() const;           // how many redirects were followed
  // parse_content_length of the first Content-Length header.
  std::optional<std::uint64_t> content_length() const;

  // Copies at most `max` body bytes into `buf`; 0 means the body is complete.
  // Fails on a read timeout, a dropped connection (also before a Content-Length
  // was complete), cancellation or any transport error; a failure is final.
  Result<std::size_t> read(std::uint8_t* buf, std::size_t max);

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

// One client per call; it holds only its settings.
class Client {
 public:
  explicit Client(Settings settings = {}) : settings_(std::move(settings)) {}

  // Sends the request, follows redirects and answers once the final status
  // line and headers have arrived. Failures (URL, connection, TLS, timeout,
  // redirect, and status >= 400 when error_for_status) read "<URL>: <detail>".
  Result<Response> send(Request request) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

}  // namespace vexa::http
