// The HTTP client against the loopback server of tests/servers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "support/http/http.hpp"
#include "support/json/json.hpp"

namespace {

using namespace std::chrono_literals;
using vexa::http::Client;
using vexa::http::Request;
using vexa::http::Response;
using vexa::http::Settings;
using vexa::test::LoopbackServer;

// Starts one server for a whole test suite. The parameterised classes below derive from this one
// and are suites of their own, so each of them starts and stops its own server through the same
// static pointer; that works because suites run one after another.
class Http : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = LoopbackServer::start("http_server.py");
    // A failed start returns here with server_ still null, and the delete in TearDownTestSuite
    // then does nothing.
    ASSERT_TRUE(started) << started.error();
    server_ = new LoopbackServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(const std::string& path) { return server_->url(path); }

  // Short enough that a framing fault shows up as a failure, not a hang.
  static Settings settings() {
    Settings s;
    s.read_timeout = 5s;
    return s;
  }

  // Sends a GET to a path on the loopback server. Tests that change a setting start from
  // settings(), so that they keep the short read timeout unless they replace it.
  static vexa::Result<Response> get(const std::string& path, Settings s = settings()) {
    Request r;
    r.url = url(path);
    return Client(std::move(s)).send(std::move(r));
  }

  // Reads the whole body in reads of at most `chunk` bytes.
  static vexa::Result<std::vector<std::uint8_t>> read_all(Response& response, std::size_t chunk = 8192) {
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> buf(chunk);
    // A read of 0 bytes is the only normal end; a failed read is passed on and the bytes collected
    // so far are dropped.
    for (;;) {
      auto n = response.read(buf.data(), buf.size());
      if (!n) return vexa::fail(n.error());
      // Checked before the insert, which would otherwise run past the end of buf.
      if (*n > chunk) return vexa::fail("read answered more than asked for");
      if (*n == 0) return body;
      body.insert(body.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }

  static std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

  // Owned by the suite hooks: set in SetUpTestSuite, deleted and reset to null in
  // TearDownTestSuite. Code that calls url() must therefore run inside a test, not while the
  // parameter tables are built.
  static LoopbackServer* server_;
};

LoopbackServer* Http::server_ = nullptr;

// ---- bodies -----------------------------------------------------------------

struct BodyCase {
  const char* path;
  std::size_t length;                       // body bytes expected, all of the pattern
  std::optional<std::uint64_t> announced;   // content_length()
  std::size_t chunk;                        // read size
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base next to the one from Http.
class HttpBody : public Http, public testing::WithParamInterface<BodyCase> {};

TEST_P(HttpBody, ReadsTheWholeBody) {
  const BodyCase& c = GetParam();
  auto response = get(c.path);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->reason(), "OK");
  EXPECT_EQ(response->content_length(), c.announced);
  auto body = read_all(*response, c.chunk);
  ASSERT_TRUE(body) << body.error();
  // Fatal, so that a body of the wrong length stops here and is not also compared and printed byte
  // by byte.
  ASSERT_EQ(body->size(), c.length);
  EXPECT_EQ(*body, vexa::test::pattern_bytes(0, c.length));
  // The end is sticky.
  std::uint8_t b[16];
  // After the end, a further read must answer 0 again, without an error and without waiting for
  // more data on a connection that may still be open.
  auto again = response->read(b, sizeof b);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

// %2B is an encoded plus sign, so "%2B123" makes the server announce "+123", which counts as 123,
// while a lone "+" leaves the length unknown. With reads of 7 bytes, the body of 200000 takes at
// least 28572 reads: 28571 full ones make 199997 bytes and 3 remain.
INSTANTIATE_TEST_SUITE_P(
    Lengths, HttpBody,
    testing::Values(
        // Keep-alive answers: the body must end at its Content-Length.
        BodyCase{"/bytes?n=300000", 300000, 300000, 8192}, BodyCase{"/bytes?n=1", 1, 1, 8192},
        BodyCase{"/bytes?n=0", 0, 0, 8192}, BodyCase{"/empty", 0, 0, 8192},
        // Small reads: bytes carried over between reads, the transfer paused.
        BodyCase{"/bytes?n=200000", 200000, 200000, 7},
        BodyCase{"/length?value=%2B123&n=123", 123, 123, 8192},
        // Not a valid length: unknown, the body runs until the server closes.
        BodyCase{"/length?value=12a&n=40", 40, std::nullopt, 8192},
        BodyCase{"/length?value=-5&n=40", 40, std::nullopt, 8192},
        BodyCase{"/length?value=%2B&n=40", 40, std::nullopt, 8192},
        BodyCase{"/length?n=40", 40, std::nullopt, 8192},
        BodyCase{"/nolength?n=50000", 50000, std::nullopt, 8192},
        BodyCase{"/chunked?n=70000&chunk=1000", 70000, std::nullopt, 8192},
        BodyCase{"/chunked?n=0", 0, std::nullopt, 8192}));

// ---- statuses ---------------------------------------------------------------

struct StatusCase {
  const char* path;
  bool error_for_status;
  int status;            // expected status, or 0 for a request failure
  const char* reason;
  const char* body;
};

class HttpStatus : public Http, public testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatus, AnswersOrFails) {
  const StatusCase& c = GetParam();
  Settings s = settings();
  s.error_for_status = c.error_for_status;
  auto response = get(c.path, s);
  // Status 0 marks the cases where send itself must fail. "/status/" is 8 characters long, so
  // substr(8) of "/status/404" leaves "404", and the expected text is the full URL followed by ":
  // status code 404".
  if (c.status == 0) {
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), url(c.path) + ": status code " + std::string(c.path).substr(8));
    return;
  }
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), c.status);
  EXPECT_EQ(response->reason(), c.reason);
  auto body = read_all(*response);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(text(*body), c.body);
}

// With error_for_status set, 399 still comes back as a response and 400 is the first code to fail;
// 304 is neither followed nor refused. With it off, 404 and 500 are ordinary responses with a
// readable body. The reason is empty for 399, which has no standard phrase.
INSTANTIATE_TEST_SUITE_P(
    Codes, HttpStatus,
    testing::Values(StatusCase{"/status/204", true, 204, "No Content", ""},
                    StatusCase{"/status/304", true, 304, "Not Modified", ""},
                    StatusCase{"/status/201", true, 201, "Created", "status 201\n"},
                    StatusCase{"/status/399", true, 399, "", "status 399\n"},
                    StatusCase{"/status/400", true, 0, "", ""}, StatusCase{"/status/404", true, 0, "", ""},
                    StatusCase{"/status/503", true, 0, "", ""},
                    StatusCase{"/status/404", false, 404, "Not Found", "status 404\n"},
                    StatusCase{"/status/500", false, 500, "Internal Server Error", "status 500\n"}));

// ---- redirects --------------------------------------------------------------

TEST_F(Http, FollowsFiveRedirectsAndFailsOnTheSixth) {
  // The limit of five is the client's default, as settings() leaves max_redirects alone. It must
  // hold for each redirect code and for both forms of the location.
  for (const char* query : {"", "?absolute=1", "?code=301", "?code=303", "?code=307", "?code=308"}) {
    SCOPED_TRACE(query);
    auto five = get(std::string("/redirect/5") + query);
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->status(), 200);
    // The response counts the hops taken and reports the URL of the last one, not the URL that was
    // asked for.
    EXPECT_EQ(five->redirects(), 5);
    EXPECT_EQ(five->url(), url("/echo-headers"));

    auto six = get(std::string("/redirect/6") + query);
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().find("too many redirects"), std::string::npos) << six.error();
    // The failure must also name the URL first asked for, with its query, or a caller could not
    // tell which request ran into the limit.
    EXPECT_NE(six.error().find("(redirected from " + url(std::string("/redirect/6") + query) + ")"),
              std::string::npos)
        << six.error();
  }
}

// The URL that gave the status comes first and the requested one follows in parentheses. Without a
// redirect the parenthesis is absent, as the HttpStatus cases show.
TEST_F(Http, ErrorStatusAfterRedirectsNamesBothURLs) {
  auto response = get("/redirect/2?to=/status/404");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            url("/status/404") + ": status code 404 (redirected from " + url("/redirect/2?to=/status/404") + ")");
}

TEST_F(Http, MaxRedirectsIsASetting) {
  Settings s = settings();
  // Zero does not mean "hand the redirect back": the first redirect already fails the request.
  s.max_redirects = 0;
  auto none = get("/redirect/1", s);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("too many redirects"), std::string::npos) << none.error();
}

// The headers that arrived at the final hop, from /echo-headers.
vexa::Result<vexa::Json> echoed(Response& response) {
  // Collects the body until a read answers 0, then parses it as a whole, since a read may end in
  // the middle of a JSON token.
  std::vector<std::uint8_t> body;
  std::uint8_t buf[8192];
  for (;;) {
    auto n = response.read(buf, sizeof buf);
    if (!n) return vexa::fail(n.error());
    if (*n == 0) break;
    body.insert(body.end(), buf, buf + *n);
  }
  return vexa::parse_json(std::string(body.begin(), body.end()));
}

// Each entry of "headers" is a name and value pair. Names are compared without regard to case, so
// "cookie" as sent is found as "Cookie". The result is nullopt for an absent header, which stays
// distinct from one with an empty value.
std::optional<std::string> echoed_header(const vexa::Json& doc, std::string_view name) {
  for (const auto& pair : doc["headers"]) {
    if (vexa::http::iequals(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

struct CredentialCase {
  const char* path;
  bool redirected;
};

class HttpCredentials : public Http, public testing::WithParamInterface<CredentialCase> {};

// All the redirects here stay on the loopback server, and Authorization and Cookie must still be
// gone at the last hop. X-Other has to arrive in each case, which shows that the redirect removes
// chosen headers and not the whole list.
TEST_P(HttpCredentials, StayBehindOnRedirect) {
  Request r;
  r.url = url(GetParam().path);
  r.headers.add("Authorization", "Bearer secret");
  r.headers.add("cookie", "session=1");
  r.headers.add("X-Other", "kept");
  auto response = Client(settings()).send(std::move(r));
  ASSERT_TRUE(response) << response.error();
  auto doc = echoed(*response);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(echoed_header(*doc, "X-Other"), "kept");
  // The direct request is the control: it proves that both headers are sent at all, so their
  // absence after a redirect means something.
  if (GetParam().redirected) {
    EXPECT_EQ(echoed_header(*doc, "Authorization"), std::nullopt);
    EXPECT_EQ(echoed_header(*doc, "Cookie"), std::nullopt);
  } else {
    EXPECT_EQ(echoed_header(*doc, "Authorization"), "Bearer secret");
    EXPECT_EQ(echoed_header(*doc, "Cookie"), "session=1");
  }
}

INSTANTIATE_TEST_SUITE_P(Hops, HttpCredentials,
                         testing::Values(CredentialCase{"/echo-headers", false},
                                         CredentialCase{"/redirect/1", true},
                                         CredentialCase{"/redirect/3?absolute=1", true},
                                         CredentialCase{"/redirect/1?code=307", true}));

struct MethodRedirectCase {
  int code;
  const char* method_after;
  int body_after;
};

class HttpRedirectMethod : public Http, public testing::WithParamInterface<MethodRedirectCase> {};

// Compares what the server saw at the final hop: the method, the body size and whether a
// Content-Type came with it.
TEST_P(HttpRedirectMethod, PostBodyFollowsOnlyTemporaryAndPermanentRedirects) {
  Request r;
  r.method = "POST";
  r.url = url("/redirect/1?code=" + std::to_string(GetParam().code));
  r.body = {'a', 'b', 'c', 'd'};
  r.headers.add("Content-Type", "text/plain");
  auto response = Client(settings()).send(std::move(r));
  ASSERT_TRUE(response) << response.error();
  auto doc = echoed(*response);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["method"], GetParam().method_after);
  EXPECT_EQ((*doc)["body_length"], GetParam().body_after);
  // Content-Type describes the body, so it must go when the body is dropped and stay when the body
  // is sent again.
  EXPECT_EQ(echoed_header(*doc, "Content-Type").has_value(), GetParam().body_after > 0);
}

// For 301, 302 and 303 the POST turns into a GET with 0 body bytes. For 307 and 308 it stays a
// POST and the 4 bytes of "abcd" are sent a second time.
INSTANTIATE_TEST_SUITE_P(Codes, HttpRedirectMethod,
                         testing::Values(MethodRedirectCase{301, "GET", 0}, MethodRedirectCase{302, "GET", 0},
                                         MethodRedirectCase{303, "GET", 0}, MethodRedirectCase{307, "POST", 4},
                                         MethodRedirectCase{308, "POST", 4}));

// A 307 asks for the same body again, but a source that has been read cannot be rewound. The
// client therefore hands the 307 itself back, with its location, and does not report a failure.
TEST_F(Http, StreamedBodyDoesNotFollowA307) {
  Request r;
  r.method = "POST";
  r.url = url("/redirect/1?code=307");
  bool sent = false;
  r.body_source = [&sent](std::uint8_t* buf, std::size_t max) -> vexa::Result<std::size_t> {
    // The first call gives both bytes and the next gives 0, which ends the body. The flag is
    // captured by reference, so it has to outlive the send.
    if (sent || max < 2) return 0;
    sent = true;
    buf[0] = 'h';
    buf[1] = 'i';
    return 2;
  };
  auto response = Client(settings()).send(std::move(r));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 307);
  EXPECT_EQ(response->headers().get("location"), "/echo-headers");
}

// ---- methods and bodies -----------------------------------------------------

struct EchoCase {
  const char* method;
  std::string body;
  bool streamed;
  bool with_length;     // streamed with a known length
  const char* chunked;  // X-Echo-Chunked expected
};

class HttpEcho : public Http, public testing::WithParamInterface<EchoCase> {};

TEST_P(HttpEcho, SendsMethodAndBody) {
  const EchoCase& c = GetParam();
  Request r;
  r.method = c.method;
  r.url = url("/echo");
  std::size_t offset = 0;
  std::string body = c.body;
  if (c.streamed) {
    // Hands out the body three bytes at a time.
    r.body_source = [body, offset](std::uint8_t* buf, std::size_t max) mutable -> vexa::Result<std::size_t> {
      // Takes the smallest of the room offered, the bytes left and 3. For the 28 bytes of
      // "streamed body of some length", nine calls give 3 bytes, the tenth gives 1 and the next
      // gives 0, the end. The lambda is mutable because its own copy of offset carries the
      // position from call to call.
      std::size_t k = std::min({max, body.size() - offset, std::size_t{3}});
      std::copy_n(body.data() + offset, k, buf);
      offset += k;
      return k;
    };
    // Decides the framing: a source with a known length is sent under that length, and one without
    // must be sent chunked. X-Echo-Chunked tells the two apart.
    if (c.with_length) r.body_length = body.size();
  } else {
    r.body.assign(body.begin(), body.end());
  }
  auto response = Client(settings()).send(std::move(r));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->headers().get("X-Echo-Method"), c.method);
  // No Content-Type is made up for a body.
  EXPECT_EQ(response->headers().get("X-Echo-Content-Type"), "");
  EXPECT_EQ(response->headers().get("X-Echo-Chunked"), c.chunked);
  auto got = read_all(*response);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text(*got), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpEcho,
    testing::Values(EchoCase{"GET", "", false, false, "0"}, EchoCase{"DELETE", "", false, false, "0"},
                    EchoCase{"POST", "", false, false, "0"}, EchoCase{"PUT", "hello", false, false, "0"},
                    EchoCase{"PATCH", std::string(100000, 'x'), false, false, "0"},
                    EchoCase{"POST", "streamed body of some length", true, false, "1"},
                    EchoCase{"POST", "streamed with length", true, true, "0"}));

// The length announced for a HEAD answer describes the body a GET would have had. The client must
// report 5000 and still end the body at once, or the read would wait for bytes that never come.
TEST_F(Http, HeadHasNoBody) {
  Request r;
  r.method = "HEAD";
  r.url = url("/bytes?n=5000");
  auto response = Client(settings()).send(std::move(r));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length(), 5000u);
  auto body = read_all(*response);
  ASSERT_TRUE(body) << body.error();
  EXPECT_TRUE(body->empty());
}

// An error from the source must fail the whole request and keep its own text, so that the caller
// learns why the upload broke off.
TEST_F(Http, FailingBodySourceFailsTheRequest) {
  Request r;
  r.method = "POST";
  r.url = url("/echo");
  r.body_source = [](std::uint8_t*, std::size_t) -> vexa::Result<std::size_t> { return vexa::fail("disk gone"); };
  auto response = Client(settings()).send(std::move(r));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("disk gone"), std::string::npos) << response.error();
}

// ---- refused requests -------------------------------------------------------

struct RefusedCase {
  const char* method;
  const char* url;  // "%" is replaced by the server's base URL
  const char* header_name;
  const char* header_value;
  const char* text;  // expected in the failure
};

class HttpRefused : public Http, public testing::WithParamInterface<RefusedCase> {};

// The cases fail at different points: some on the URL, method or header, the one for port 1 on
// connecting, and the redirect case only after the server has answered with an ftp location. In
// all of them send must give an error instead of a response.
TEST_P(HttpRefused, FailsBeforeSending) {
  const RefusedCase& c = GetParam();
  Request r;
  r.method = c.method;
  r.url = c.url;
  // The table is built before the suite starts its server, so it cannot hold the base URL.
  // "%/echo" becomes url("/echo") here.
  if (r.url.starts_with("%")) r.url = url(r.url.substr(1));
  if (c.header_name != nullptr) r.headers.add(c.header_name, c.header_value);
  auto response = Client(settings()).send(std::move(r));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find(c.text), std::string::npos) << response.error();
}

// A line break inside a header value would end that header and start a second one named Injected,
// so such a value is refused. The expected texts are fragments, because the failure may carry more
// around them.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HttpRefused,
    testing::Values(RefusedCase{"GET", "ftp://127.0.0.1/x", nullptr, nullptr, "not http or https"},
                    RefusedCase{"GET", "no url at all", nullptr, nullptr, "invalid URL"},
                    RefusedCase{"GET", "/relative", nullptr, nullptr, "invalid URL"},
                    RefusedCase{"GET", "http://127.0.0.1:1/", nullptr, nullptr, "http://127.0.0.1:1/: "},
                    RefusedCase{"GET", "%/echo", "X-Bad", "a\r\nInjected: 1", "invalid value for header X-Bad"},
                    RefusedCase{"GET", "%/echo", "Bad Name", "x", "invalid header name"},
                    RefusedCase{"GE T", "%/echo", nullptr, nullptr, "invalid HTTP method"},
                    RefusedCase{"GET", "%/redirect/1?to=ftp://127.0.0.1/", nullptr, nullptr,
                                "redirect location: URL scheme is not http or https"}));

TEST_F(Http, IgnoresProxyVariables) {
  // A proxy that does not exist: used, it would refuse the connection.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, "http://127.0.0.1:1", 1);
  auto response = get("/bytes?n=10");
  // Cleared before the first assertion, since a failing ASSERT returns at once and would leave the
  // variables set for the tests that follow.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
}

// ---- faults -----------------------------------------------------------------

TEST_F(Http, StalledBodyFailsAfterTheReadTimeout) {
  Settings s = settings();
  s.read_timeout = 1s;
  auto response = get("/stall?after=100&seconds=6&length=200", s);
  ASSERT_TRUE(response) << response.error();
  std::uint8_t buf[8192];
  std::size_t total = 0;
  auto start = std::chrono::steady_clock::now();
  // Declared outside the loop, so that the result that ended it can be examined: the loop stops on
  // 0 bytes as well as on a failure, and only the failure is right here.
  vexa::Result<std::size_t> n = 0;
  while ((n = response->read(buf, sizeof buf)) && *n > 0) total += *n;
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(total, 100u);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().find("timed out"), std::string::npos) << n.error();
  // The lower bound leaves a little slack under the timeout of 1 s. The upper bound stays below
  // the server's stall of 6 s, so the read must have been ended by the timeout and not by the
  // server.
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 4s);
  // A failure is final.
  auto again = response->read(buf, sizeof buf);
  EXPECT_FALSE(again);
}

// The timeout measures silence between pieces, not the length of the whole transfer; data that
// keeps arriving in time must never trip it.
TEST_F(Http, SlowBodyWithinTheReadTimeoutCompletes) {
  Settings s = settings();
  s.read_timeout = 1s;
  // Six pieces 0.4 s apart: 2 s in all, longer than the timeout, no gap as long.
  auto response = get("/slow?n=60&chunk=10&delay=0.4", s);
  ASSERT_TRUE(response) << response.error();
  auto body = read_all(*response);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, vexa::test::pattern_bytes(0, 60));
}

// The same timeout covers the wait for the response head. No response exists yet, so the failure
// comes from send and begins with the URL.
TEST_F(Http, StalledHeadersFailAfterTheReadTimeout) {
  Settings s = settings();
  s.read_timeout = 1s;
  auto start = std::chrono::steady_clock::now();
  auto response = get("/stall-headers?seconds=6", s);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  // A search from the back limited to position 0 finds the text only at the very start, so this
  // checks the prefix.
  EXPECT_EQ(response.error().rfind(url("/stall-headers?seconds=6") + ": ", 0), 0u) << response.error();
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  EXPECT_LT(waited, 4s);
}

// The server closes after 1000 of 5000 bytes, or after none of 10. Both responses start normally
// and only the read can notice the loss, which must not look like the end of a shorter body.
TEST_F(Http, DroppedConnectionFailsTheRead) {
  for (const char* path : {"/drop?after=1000&length=5000", "/drop?after=0&length=10"}) {
    SCOPED_TRACE(path);
    auto response = get(path);
    ASSERT_TRUE(response) << response.error();
    std::uint8_t buf[8192];
    vexa::Result<std::size_t> n = 0;
    std::size_t total = 0;
    while ((n = response->read(buf, sizeof buf)) && *n > 0) total += *n;
    ASSERT_FALSE(n) << "read " << total << " bytes and ended normally";
    EXPECT_NE(n.error().find("closed before the body was complete"), std::string::npos) << n.error();
  }
}

TEST_F(Http, CancelStopsABlockedRead) {
  Settings s = settings();
  // Far longer than the 2 s allowed below, as is the server's stall of 10 s, so only the cancel
  // can end the read in time.
  s.read_timeout = 30s;
  s.cancel = std::make_shared<vexa::http::CancelSignal>();
  auto response = get("/stall?after=10&seconds=10&length=20", s);
  ASSERT_TRUE(response) << response.error();
  std::uint8_t buf[64];
  auto first = response->read(buf, sizeof buf);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 10u);
  // The thread captures its own shared pointer to the signal. The delay gives the main thread time
  // to block in the second read, so that the cancel has to interrupt a read already waiting.
  std::thread canceller([signal = s.cancel] {
    std::this_thread::sleep_for(200ms);
    signal->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto n = response->read(buf, sizeof buf);
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the assertions: a failing ASSERT returns, and destroying a thread that is still
  // joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "request canceled");
  EXPECT_LT(waited, 2s);
  // The cancel is final, and a later read must fail again instead of going back to waiting.
  EXPECT_FALSE(response->read(buf, sizeof buf));
}

TEST_F(Http, CancelStopsAWaitForTheResponse) {
  Settings s = settings();
  s.read_timeout = 30s;
  s.cancel = std::make_shared<vexa::http::CancelSignal>();
  // Started before the request, because get blocks until the response head arrives and this thread
  // could not cancel it afterwards.
  std::thread canceller([signal = s.cancel] {
    std::this_thread::sleep_for(200ms);
    signal->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto response = get("/stall-headers?seconds=10", s);
  auto waited = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("request canceled"), std::string::npos) << response.error();
  EXPECT_LT(waited, 2s);
}

TEST_F(Http, CancelledSignalRefusesTheRequest) {
  Settings s = settings();
  s.cancel = std::make_shared<vexa::http::CancelSignal>();
  // The signal keeps its state. Cancelled before it is used, it must stop the request at the
  // start, although the server would answer this path straight away.
  s.cancel->cancel();
  auto response = get("/bytes?n=10", s);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("request canceled"), std::string::npos) << response.error();
}

}  // namespace
