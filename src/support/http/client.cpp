// The transfer engine: one curl easy handle in its own multi handle, driven
// from the calling thread. send() runs it until the final headers are in;
// Response::read() runs it until some body bytes are in. Between two calls
// curl is not driven at all, so the connection is only read when the caller
// asks for more, and the body bytes held here never exceed one curl chunk.

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "support/http/http.hpp"

#ifndef VEXA_HTTP_VERSION
#define VEXA_HTTP_VERSION "0"
#endif

namespace vexa::http {

namespace {

using Clock = std::chrono::steady_clock;

// Size of curl's receive buffer: the largest chunk the write callback gets,
// and so the size of our own holding buffer.
constexpr long kReceiveBufferSize = 64 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// A header value may hold any byte but control characters other than tab, and DEL.
bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Parses `text` (absolute, or relative to `base` when a base is given) and
// answers curl's normalised form of it.
Result<std::string> resolve_url(const std::string* base, const std::string& text) {
  CURLU* u = curl_url();
  if (u == nullptr) return fail("out of memory");
  std::string out;
  CURLUcode rc = CURLUE_OK;
  if (base != nullptr) rc = curl_url_set(u, CURLUPART_URL, base->c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  bool web = rc == CURLUE_OK && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
  curl_free(scheme);
  char* full = nullptr;
  if (web) rc = curl_url_get(u, CURLUPART_URL, &full, 0);
  if (web && rc == CURLUE_OK) out = full;
  curl_free(full);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  if (!web) return fail("URL scheme is not http or https");
  return out;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---- CancelSignal ---------------------------------------------------------

void CancelSignal::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  for (void* multi : waiting_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void CancelSignal::attach(void* multi) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(multi);
}

void CancelSignal::detach(void* multi) {
  std::lock_guard lock(mutex_);
  std::erase(waiting_, multi);
}

std::string Settings::default_user_agent() { return "vexa-vuvivi/" VEXA_HTTP_VERSION; }

// ---- Transfer -------------------------------------------------------------

// What one hop sends.
struct Hop {
  std::string url;
  std::string method;
  const Headers* headers = nullptr;
  bool send_body = false;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // when no source
  BodySource source;
  std::optional<std::uint64_t> source_length;
};

class Transfer {
 public:
  static Result<std::unique_ptr<Transfer>> start(const Settings& settings, Hop hop);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<void> wait_for_headers();
  Result<std::size_t> read(std::uint8_t* buf, std::size_t max);

  int status = 0;
  std::string reason;
  Headers headers;
  std::string url;
  int redirects = 0;

 private:
  explicit Transfer(const Settings& settings, Hop hop);
  Result<void> configure();
  template <class Ready>
  Result<void> pump(Ready ready, const char* waiting_for);
  void collect_done();
  void on_headers_complete();
  std::size_t buffered() const { return buf_end_ - buf_start_; }
  std::string transport_detail() const;
  Result<std::size_t> finish_body();
  Result<std::size_t> read_failure(std::string text);

  static std::size_t header_cb(char* p, std::size_t size, std::size_t n, void* self);
  static std::size_t write_cb(char* p, std::size_t size, std::size_t n, void* self);
  static std::size_t read_cb(char* p, std::size_t size, std::size_t n, void* self);
  static int seek_cb(void* self, curl_off_t offset, int origin);
  static int prereq_cb(void* self, char*, char*, int, int);

  std::chrono::milliseconds connect_timeout_;
  std::chrono::milliseconds read_timeout_;
  std::string user_agent_;
  std::shared_ptr<CancelSignal> cancel_;
  Hop hop_;

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};

  // Progress of the wait.
  bool connected_ = false;
  Clock::time_point last_activity_;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<std::string> body_error_;  // the request body source failed
  std::optional<std::string> read_failed_;

  // Response head as it arrives.
  bool headers_done_ = false;
  std::vector<Header> raw_headers_;

  // Response body.
  bool body_complete_ = false;
  std::optional<std::uint64_t> expected_;  // framing by Content-Length
  std::uint64_t received_ = 0;
  std::vector<std::uint8_t> buf_;          // bytes that did not fit the caller's buffer
  std::size_t buf_start_ = 0;
  std::size_t buf_end_ = 0;
  std::uint8_t* target_ = nullptr;         // the caller's buffer during read()
  std::size_t target_cap_ = 0;
  std::size_t target_len_ = 0;
  bool paused_ = false;

  // Request body.
  std::size_t upload_offset_ = 0;
};

Transfer::Transfer(const Settings& settings, Hop hop)
    : connect_timeout_(settings.connect_timeout),
      read_timeout_(settings.read_timeout),
      user_agent_(settings.user_agent),
      cancel_(settings.cancel),
      hop_(std::move(hop)) {
  url = hop_.url;
}

Transfer::~Transfer() {
  if (cancel_ && multi_ != nullptr) cancel_->detach(multi_);
  if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(header_list_);
}

Result<std::unique_ptr<Transfer>> Transfer::start(const Settings& settings, Hop hop) {
  std::unique_ptr<Transfer> t(new Transfer(settings, std::move(hop)));
  if (auto ok = t->configure(); !ok) return fail(ok.error());
  return t;
}

Result<void> Transfer::configure() {
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) return fail("cannot create a transfer");
  buf_.resize(static_cast<std::size_t>(kReceiveBufferSize));

  const Headers& given = *hop_.headers;
  for (const Header& h : given) {
    std::string line = h.name;
    line += h.value.empty() ? ";" : ": " + h.value;
    curl_slist* next = curl_slist_append(header_list_, line.c_str());
    if (next == nullptr) return fail("out of memory");
    header_list_ = next;
  }
  // Headers curl would add on its own for a body; the caller's win if given.
  auto suppress = [&](const char* name, const char* line) {
    if (!given.contains(name)) header_list_ = curl_slist_append(header_list_, line);
  };
  suppress("Expect", "Expect:");
  if (hop_.send_body) {
    suppress("Content-Type", "Content-Type:");
    if (hop_.source && !hop_.source_length)
      header_list_ = curl_slist_append(header_list_, "Transfer-Encoding: chunked");
  }

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, opt, value);
  };
  set(CURLOPT_URL, hop_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  // We frame a Content-Length body ourselves (see on_headers_complete): curl
  // would refuse or misread values such as "-5" or "12a", which only mean
  // "length unknown" here.
  set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_ERRORBUFFER, errbuf_);
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PREREQFUNCTION, &Transfer::prereq_cb);
  set(CURLOPT_PREREQDATA, this);
  if (!user_agent_.empty()) set(CURLOPT_USERAGENT, user_agent_.c_str());
  set(CURLOPT_HTTPHEADER, header_list_);

  if (hop_.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hop_.send_body) {
    set(CURLOPT_POST, 1L);
    curl_off_t size = -1;
    if (!hop_.source) size = static_cast<curl_off_t>(hop_.bytes ? hop_.bytes->size() : 0);
    else if (hop_.source_length) size = static_cast<curl_off_t>(*hop_.source_length);
    set(CURLOPT_POSTFIELDSIZE_LARGE, size);
    set(CURLOPT_READFUNCTION, &Transfer::read_cb);
    set(CURLOPT_READDATA, this);
    set(CURLOPT_SEEKFUNCTION, &Transfer::seek_cb);
    set(CURLOPT_SEEKDATA, this);
    if (hop_.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
  } else if (hop_.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
  }
  if (rc != CURLE_OK) return fail(std::string("cannot set up the transfer: ") + curl_easy_strerror(rc));

  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("cannot start the transfer");
  if (cancel_) cancel_->attach(multi_);
  return {};
}

int Transfer::prereq_cb(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->connected_ = true;
  t->last_activity_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t Transfer::header_cb(char* p, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t len = size * n;
  t->last_activity_ = Clock::now();
  if (t->headers_done_) return len;  // trailers of a chunked body
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {  // status line of a new head (1xx or final)
    t->raw_headers_.clear();
    t->status = 0;
    t->reason.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      std::size_t i = 0;
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
      t->status = code;
      if (i < rest.size()) t->reason = std::string(trim(rest.substr(i)));
    }
    return len;
  }
  if (line.empty()) {  // end of a head
    if (t->status >= 200) {
      t->on_headers_complete();
    } else {
      t->raw_headers_.clear();
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->raw_headers_.empty()) {
    // Obsolete line folding: a continuation of the previous value.
    std::string& v = t->raw_headers_.back().value;
    v += ' ';
    v += trim(line);
    return len;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->raw_headers_.push_back(
      Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return len;
}

void Transfer::on_headers_complete() {
  headers_done_ = true;
  for (Header& h : raw_headers_) headers.add(std::move(h.name), std::move(h.value));
  raw_headers_.clear();
  raw_headers_.shrink_to_fit();
  bool bodyless = hop_.method == "HEAD" || status == 204 || status == 304;
  if (bodyless) {
    body_complete_ = true;
    return;
  }
  // A transfer coding frames the body itself; otherwise a valid Content-Length
  // does, and without one the body ends when the server closes.
  if (!headers.contains("Transfer-Encoding")) {
    if (auto cl = headers.get("Content-Length")) expected_ = parse_content_length(*cl);
    if (expected_ && *expected_ == 0) body_complete_ = true;
  }
}

std::size_t Transfer::write_cb(char* p, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t len = size * n;
  t->last_activity_ = Clock::now();
  if (t->body_complete_) return len;  // bytes past the announced length are dropped
  std::size_t use = len;
  if (t->expected_) use = static_cast<std::size_t>(std::min<std::uint64_t>(len, *t->expected_ - t->received_));

  std::size_t held = t->buffered();
  std::size_t to_target = 0;
  if (held == 0) {
    t->buf_start_ = t->buf_end_ = 0;
    if (t->target_ != nullptr) to_target = std::min(use, t->target_cap_ - t->target_len_);
  }
  std::size_t rest = use - to_target;
  if (rest > 0) {
    if (held == 0) {
      if (t->buf_.size() < rest) t->buf_.resize(rest);  // a chunk larger than asked for
    } else if (t->buf_.size() - t->buf_end_ < rest) {
      if (t->buf_start_ > 0) {
        std::memmove(t->buf_.data(), t->buf_.data() + t->buf_start_, held);
        t->buf_start_ = 0;
        t->buf_end_ = held;
      }
      if (t->buf_.size() - t->buf_end_ < rest) {
        // Full: curl keeps this chunk and stops reading until read() drains us.
        t->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
    }
  }
  if (to_target > 0) {
    std::memcpy(t->target_ + t->target_len_, p, to_target);
    t->target_len_ += to_target;
  }
  if (rest > 0) {
    std::memcpy(t->buf_.data() + t->buf_end_, p + to_target, rest);
    t->buf_end_ += rest;
  }
  t->received_ += use;
  if (t->expected_ && t->received_ == *t->expected_) t->body_complete_ = true;
  return len;
}

std::size_t Transfer::read_cb(char* p, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t len = size * n;
  t->last_activity_ = Clock::now();
  if (t->hop_.source) {
    auto got = t->hop_.source(reinterpret_cast<std::uint8_t*>(p), len);
    if (!got) {
      t->body_error_ = got.error();
      return CURL_READFUNC_ABORT;
    }
    if (*got > len) {
      t->body_error_ = "body source answered more bytes than asked for";
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }
  if (!t->hop_.bytes) return 0;
  const auto& bytes = *t->hop_.bytes;
  std::size_t k = std::min(len, bytes.size() - t->upload_offset_);
  if (k > 0) std::memcpy(p, bytes.data() + t->upload_offset_, k);
  t->upload_offset_ += k;
  return k;
}

int Transfer::seek_cb(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(self);
  if (t->hop_.source || origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  std::size_t size = t->hop_.bytes ? t->hop_.bytes->size() : 0;
  if (static_cast<std::uint64_t>(offset) > size) return CURL_SEEKFUNC_FAIL;
  t->upload_offset_ = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

void Transfer::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
}

// Drives curl until `ready()` holds or the transfer has ended. Fails when the
// signal is cancelled, or when no byte arrives for the read timeout once the
// connection stands (until then curl's connect timeout applies).
template <class Ready>
Result<void> Transfer::pump(Ready ready, const char* waiting_for) {
  last_activity_ = Clock::now();
  for (;;) {
    if (cancel_ && cancel_->cancelled()) return fail("request canceled");
    if (paused_ && buffered() == 0) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver the held chunk at once
    }
    if (!ready()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) return fail(std::string("transfer failed: ") + curl_multi_strerror(mc));
      collect_done();
    }
    if (ready() || done_) return {};
    Clock::time_point now = Clock::now();
    int wait_ms = 1000;
    if (connected_) {
      Clock::time_point deadline = last_activity_ + read_timeout_;
      if (now >= deadline)
        return fail(std::string("operation timed out: no data for ") + duration_text(read_timeout_) + " " +
                    waiting_for);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) return fail(std::string("transfer failed: ") + curl_multi_strerror(mc));
  }
}

std::string Transfer::transport_detail() const {
  if (body_error_) return "request body: " + *body_error_;
  if (errbuf_[0] != '\0') return errbuf_;
  return curl_easy_strerror(result_);
}

Result<void> Transfer::wait_for_headers() {
  auto ok = pump([this] { return headers_done_; }, "while waiting for the response");
  if (!ok) return ok;
  if (headers_done_) return {};
  if (result_ != CURLE_OK) return fail(transport_detail());
  return fail("connection closed without a response");
}

Result<std::size_t> Transfer::read_failure(std::string text) {
  read_failed_ = text;
  return fail(std::move(text));
}

Result<std::size_t> Transfer::finish_body() {
  if (result_ != CURLE_OK) return read_failure("error reading the body: " + transport_detail());
  if (expected_ && received_ < *expected_)
    return read_failure("connection closed before the body was complete (" + std::to_string(received_) +
                        " of " + std::to_string(*expected_) + " bytes)");
  body_complete_ = true;
  return 0;
}

Result<std::size_t> Transfer::read(std::uint8_t* buf, std::size_t max) {
  if (read_failed_) return fail(*read_failed_);
  if (cancel_ && cancel_->cancelled()) return read_failure("request canceled");
  if (max == 0) return 0;
  if (std::size_t held = buffered(); held > 0) {
    std::size_t k = std::min(held, max);
    std::memcpy(buf, buf_.data() + buf_start_, k);
    buf_start_ += k;
    return k;
  }
  if (body_complete_) return 0;
  if (done_) return finish_body();

  target_ = buf;
  target_cap_ = max;
  target_len_ = 0;
  auto ok = pump([this] { return target_len_ > 0 || body_complete_; }, "while reading the body");
  std::size_t got = target_len_;
  target_ = nullptr;
  target_cap_ = target_len_ = 0;
  if (!ok) return read_failure(ok.error());
  if (got > 0) return got;
  if (body_complete_) return 0;
  return finish_body();
}

// ---- Response ---------------------------------------------------------------

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return transfer_->status; }
const std::string& Response::reason() const { return transfer_->reason; }
const Headers& Response::headers() const { return transfer_->headers; }
const std::string& Response::url() const { return transfer_->url; }
int Response::redirects() const { return transfer_->redirects; }

std::optional<std::uint64_t> Response::content_length() const {
  auto v = transfer_->headers.get("Content-Length");
  if (!v) return std::nullopt;
  return parse_content_length(*v);
}

Result<std::size_t> Response::read(std::uint8_t* buf, std::size_t max) { return transfer_->read(buf, max); }

// ---- Client -----------------------------------------------------------------

Result<Response> Client::send(Request request) const {
  global_init();
  if (!is_token(request.method)) return fail("invalid HTTP method");
  for (const Header& h : request.headers) {
    if (!is_token(h.name)) return fail("invalid header name");
    if (!is_header_value(h.value)) return fail("invalid value for header " + h.name);
  }
  auto first = resolve_url(nullptr, request.url);
  if (!first) return fail(request.url + ": " + first.error());

  Headers headers = std::move(request.headers);
  headers.remove("Content-Length");
  headers.remove("Transfer-Encoding");
  std::string method = std::move(request.method);
  bool send_body = method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty() ||
                   static_cast<bool>(request.body_source);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(request.body));
  BodySource source = std::move(request.body_source);
  std::string url = *first;

  for (int hops = 0;; ++hops) {
    std::string suffix = hops > 0 ? " (redirected from " + *first + ")" : "";
    Hop hop;
    hop.url = url;
    hop.method = method;
    hop.headers = &headers;
    hop.send_body = send_body;
    bool streamed = static_cast<bool>(source);
    if (streamed) {
      hop.source = std::move(source);  // a streamed body goes out once
      hop.source_length = request.body_length;
    } else {
      hop.bytes = bytes;
    }
    auto transfer = Transfer::start(settings_, std::move(hop));
    if (!transfer) return fail(url + ": " + transfer.error() + suffix);
    Transfer& t = **transfer;
    t.redirects = hops;
    if (auto ok = t.wait_for_headers(); !ok) return fail(url + ": " + ok.error() + suffix);

    auto location = t.headers.get("Location");
    bool keeps_body = t.status == 307 || t.status == 308;
    if (is_redirect(t.status) && location && !(keeps_body && send_body && streamed)) {
      if (hops >= settings_.max_redirects) return fail(url + ": too many redirects" + suffix);
      auto next = resolve_url(&url, std::string(*location));
      if (!next) return fail(url + ": redirect location: " + next.error() + suffix);
      if (!keeps_body) {
        if (method != "GET" && method != "HEAD") method = "GET";
        send_body = false;
        bytes = std::make_shared<const std::vector<std::uint8_t>>();
        headers.remove("Content-Type");
      }
      // Credentials and the body length never go on to the next location.
      headers.remove("Authorization");
      headers.remove("Cookie");
      url = std::move(*next);
      continue;
    }
    if (settings_.error_for_status && t.status >= 400)
      return fail(url + ": status code " + std::to_string(t.status) + suffix);
    return Response(std::move(*transfer));
  }
}

}  // namespace vexa::http
