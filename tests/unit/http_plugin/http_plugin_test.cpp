// The HTTP client plugin against the loopback server: requests, streamed
// bodies, redirects, cancellation and the URL scope.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "plugin_harness.hpp"
#include "test_app.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "support/http/http.hpp"

namespace {

using namespace std::chrono_literals;
using vexa::Json;
using vexa::shell::Answer;
using vexa::testing_support::Call;
using vexa::testing_support::describe;
using vexa::testing_support::Scope;
using vexa::testing::TestApp;
using vexa::test::LoopbackServer;

// The entries the page permissions give every command of the plugin.
std::vector<Json> page_scope() {
  return {Json{{"url", "http://**"}}, Json{{"url", "https://**"}}, Json{{"url", "http://*:*"}},
          Json{{"url", "https://*:*"}}};
}

// Shares one server across the suite but makes a new app, plugin and scope for each test, so rids
// start again at 1. A test goes through the plugin's sequence: fetch gives a request rid,
// fetch_send turns it into a response head with a second rid, and fetch_read_body or
// fetch_cancel_body uses that one up.
class HttpPlugin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = LoopbackServer::start("http_server.py");
    ASSERT_TRUE(started) << started.error();
    server_ = new LoopbackServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(plugin_->initialize(app_)); }

  static std::string url(const std::string& path) { return server_->url(path); }

  // Starts a command without waiting, which lets a test keep one call pending while it makes
  // another. The scopes are passed by pointer into scope_, which lives as long as the test.
  Call call(const std::string& command, Json args) {
    return vexa::testing_support::invoke(*plugin_, &app_, command, std::move(args), &scope_.scopes);
  }

  // The answer of a call, which must come within the limit.
  static Answer answer_of(Call c, std::chrono::milliseconds limit = 10s) {
    EXPECT_TRUE(c.handled);
    auto a = c.wait(limit);
    // A missing answer is recorded as a failure, and an Error answer is returned in its place so
    // the caller never reads an empty optional and the test can go on.
    if (!a) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      Answer none;
      none.kind = Answer::Kind::Error;
      none.error = "<no answer>";
      return none;
    }
    return *a;
  }

  // The kind check does not stop the test, so after an error answer the returned JSON is whatever
  // the answer holds.
  Json value_of(Call c) {
    Answer a = answer_of(std::move(c));
    EXPECT_EQ(a.kind, Answer::Kind::Value) << describe(a);
    return a.json;
  }

  std::string error_of(Call c, std::chrono::milliseconds limit = 10s) {
    Answer a = answer_of(std::move(c), limit);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << describe(a);
    return a.error;
  }

  // The smallest complete argument: no headers, and null data for a request without a body. Tests
  // overwrite or add single keys under clientConfig.
  static Json config(const std::string& method, const std::string& target) {
    return Json{{"clientConfig", {{"method", method}, {"url", target}, {"headers", Json::array()}, {"data", nullptr}}}};
  }

  // fetch then fetch_send; answers the response head.
  Json send(const Json& args) {
    // This rid names the request only. The head that comes back carries another one, under "rid",
    // for reading the body.
    Json rid = value_of(call("fetch", args));
    EXPECT_TRUE(rid.is_number_unsigned()) << rid.dump();
    return value_of(call("fetch_send", {{"rid", rid}}));
  }

  // Reads the body to its end; `chunks` receives the size of every piece.
  std::vector<std::uint8_t> read_body(const Json& rid, std::vector<std::size_t>* chunks = nullptr) {
    std::vector<std::uint8_t> body;
    // The bound turns a body that never ends into a failure instead of an endless loop. An empty
    // Raw answer is the normal end, and any other kind of answer stops the reading.
    for (int i = 0; i < 10000; ++i) {
      Answer a = answer_of(call("fetch_read_body", {{"rid", rid}}));
      if (a.kind != Answer::Kind::Raw) {
        ADD_FAILURE() << "fetch_read_body: " << describe(a);
        return body;
      }
      if (a.bytes.empty()) return body;
      if (chunks) chunks->push_back(a.bytes.size());
      body.insert(body.end(), a.bytes.begin(), a.bytes.end());
    }
    ADD_FAILURE() << "the body did not end";
    return body;
  }

  // Gives the value of the first header with this name, ignoring case. An absent header gives a
  // marker text, so a failed comparison shows that it was missing and not empty.
  static std::string header(const Json& head, const std::string& name) {
    for (const auto& h : head["headers"])
      if (vexa::http::iequals(h[0].get<std::string>(), name)) return h[1].get<std::string>();
    return "<absent>";
  }

  static LoopbackServer* server_;
  TestApp app_;
  // Declared after app_, so it is destroyed before the app it was initialized with.
  std::unique_ptr<vexa::shell::Plugin> plugin_ = vexa::plugins::make_http_plugin();
  Scope scope_{page_scope()};
};

LoopbackServer* HttpPlugin::server_ = nullptr;

// Covers a known length, chunked framing, a body that ends with the connection, and an empty one.
// The page must see the same kind of pieces for all four.
TEST_F(HttpPlugin, StreamsResponseBodiesInBoundedChunks) {
  struct Case {
    const char* path;
    std::size_t length;
  };
  for (const Case& c : {Case{"/bytes?n=300000", 300000}, Case{"/chunked?n=200003&chunk=70001", 200003},
                        Case{"/nolength?n=150000", 150000}, Case{"/empty", 0}}) {
    SCOPED_TRACE(c.path);
    Json head = send(config("GET", url(c.path)));
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_EQ(head["url"], url(c.path));
    ASSERT_TRUE(head["rid"].is_number_unsigned()) << head.dump();

    std::vector<std::size_t> chunks;
    auto body = read_body(head["rid"], &chunks);
    EXPECT_EQ(body, vexa::test::pattern_bytes(0, c.length));
    for (std::size_t n : chunks) EXPECT_LE(n, vexa::plugins::kBodyChunk);
    // A body larger than kBodyChunk cannot arrive in one piece within the limit, so more than one
    // is required. Smaller bodies may come in any number.
    if (c.length > vexa::plugins::kBodyChunk) {
      EXPECT_GT(chunks.size(), 1u);
    }

    // A body read to its end leaves the table with its connection.
    EXPECT_EQ(error_of(call("fetch_read_body", {{"rid", head["rid"]}})),
              "resource id " + head["rid"].dump() + " is invalid");
  }
}

TEST_F(HttpPlugin, SendsMethodHeadersAndBody) {
  // Starting the pattern at 7 makes the sent bytes differ from the usual pattern at 0, so the echo
  // cannot be confused with a body of the server's own.
  std::vector<std::uint8_t> data = vexa::test::pattern_bytes(7, 100000);
  Json args = config("POST", url("/echo"));
  args["clientConfig"]["headers"] = Json::array({Json::array({"content-type", "application/x-test"}),
                                                 Json::array({"x-extra", "one"})});
  args["clientConfig"]["data"] = data;
  Json head = send(args);
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(header(head, "X-Echo-Method"), "POST");
  EXPECT_EQ(header(head, "X-Echo-Content-Type"), "application/x-test");
  EXPECT_EQ(read_body(head["rid"]), data);

  // Every header reaches the server in order, and a method without a body sends none.
  Json removal = config("DELETE", url("/echo-headers"));
  removal["clientConfig"]["headers"] = Json::array({Json::array({"x-first", "1"}), Json::array({"x-second", "2"})});
  head = send(removal);
  auto body = read_body(head["rid"]);
  Json echoed = Json::parse(std::string(body.begin(), body.end()));
  EXPECT_EQ(echoed["method"], "DELETE");
  EXPECT_EQ(echoed["body_length"], 0);
  std::vector<std::string> names;
  for (const auto& h : echoed["headers"]) names.push_back(h[0].get<std::string>());
  // Other headers may stand around the two, so only their relative position is checked. Both
  // iterators are tested against end() first, since comparing them says nothing if a name is
  // missing.
  auto first = std::find(names.begin(), names.end(), "x-first");
  auto second = std::find(names.begin(), names.end(), "x-second");
  ASSERT_NE(first, names.end());
  ASSERT_NE(second, names.end());
  EXPECT_LT(first, second);
}

// Unlike the client with error_for_status set, the plugin never turns a status into an error: 404
// and 500 arrive as a normal head with a readable body.
TEST_F(HttpPlugin, AnswersEveryStatusAsAResponse) {
  for (int code : {404, 500}) {
    Json head = send(config("GET", url("/status/" + std::to_string(code))));
    EXPECT_EQ(head["status"], code);
    auto body = read_body(head["rid"]);
    EXPECT_EQ(std::string(body.begin(), body.end()), "status " + std::to_string(code) + "\n");
  }
  // A response without a body is dropped by the page with fetch_cancel_body.
  Json head = send(config("GET", url("/status/204")));
  EXPECT_EQ(head["status"], 204);
  // The null answer reports success. The rid is released by it, so the read that follows must find
  // nothing.
  EXPECT_EQ(value_of(call("fetch_cancel_body", {{"rid", head["rid"]}})), nullptr);
  EXPECT_EQ(error_of(call("fetch_read_body", {{"rid", head["rid"]}})),
            "resource id " + head["rid"].dump() + " is invalid");
}

TEST_F(HttpPlugin, FollowsRedirectsUpToMaxRedirections) {
  struct Case {
    Json max;  // null: not given
    int hops;
    bool follows;
  };
  // Without maxRedirections the limit is 5, so 5 hops pass and 6 fail. A limit of 0 fails on the
  // first redirect but still lets through a request that meets none.
  for (const Case& c : {Case{nullptr, 5, true}, Case{nullptr, 6, false}, Case{2, 2, true}, Case{2, 3, false},
                        Case{0, 1, false}, Case{0, 0, true}}) {
    SCOPED_TRACE("maxRedirections " + c.max.dump() + ", " + std::to_string(c.hops) + " redirects");
    std::string path = c.hops == 0 ? "/echo-headers" : "/redirect/" + std::to_string(c.hops);
    Json args = config("GET", url(path));
    // The key is left out for null instead of being sent as null, which tests the default and not
    // the parsing of a null.
    if (!c.max.is_null()) args["clientConfig"]["maxRedirections"] = c.max;
    Json rid = value_of(call("fetch", args));
    Answer a = answer_of(call("fetch_send", {{"rid", rid}}));
    if (c.follows) {
      ASSERT_EQ(a.kind, Answer::Kind::Value) << describe(a);
      EXPECT_EQ(a.json["status"], 200);
      EXPECT_EQ(a.json["url"], url("/echo-headers"));
      // The body is not needed here, so it is dropped to release the response.
      EXPECT_EQ(value_of(call("fetch_cancel_body", {{"rid", a.json["rid"]}})), nullptr);
    } else {
      ASSERT_EQ(a.kind, Answer::Kind::Error) << describe(a);
      EXPECT_NE(a.error.find("too many redirects"), std::string::npos) << a.error;
    }
    // The request leaves the table once it has been answered.
    EXPECT_EQ(error_of(call("fetch_send", {{"rid", rid}})), "resource id " + rid.dump() + " is invalid");
  }
}

TEST_F(HttpPlugin, FetchCancelStopsARequestInFlight) {
  Json rid = value_of(call("fetch", config("GET", url("/stall-headers?seconds=20"))));
  Call sending = call("fetch_send", {{"rid", rid}});
  // Gives the request time to reach the server, so the cancel meets a call in flight. The zero
  // wait that follows proves that no answer has come yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(sending.recorder->wait(0ms).has_value()) << "answered before the server did";
  auto started = std::chrono::steady_clock::now();
  // Two calls get an answer: fetch_cancel its own null, and the pending fetch_send the error. The
  // limit of 3 s lies well below the server's stall of 20 s, so the cancel must be what ended the
  // request.
  EXPECT_EQ(value_of(call("fetch_cancel", {{"rid", rid}})), nullptr);
  std::string error = error_of(sending, 5s);
  EXPECT_NE(error.find("request canceled"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // Cancelled before it was sent (the page aborted while fetch answered): the
  // request is dropped, so nothing of it stays behind.
  rid = value_of(call("fetch", config("GET", url("/bytes?n=10"))));
  EXPECT_EQ(value_of(call("fetch_cancel", {{"rid", rid}})), nullptr);
  EXPECT_EQ(error_of(call("fetch_send", {{"rid", rid}})), "resource id " + rid.dump() + " is invalid");
}

// The first read takes the 1000 bytes sent before the stall and the second one blocks. Cancelling
// must release the blocked read with an error and remove the rid, so a second cancel finds it
// invalid.
TEST_F(HttpPlugin, FetchCancelBodyDropsAResponseMidRead) {
  Json head = send(config("GET", url("/stall?after=1000&length=100000&seconds=20")));
  ASSERT_EQ(head["status"], 200);
  Answer first = answer_of(call("fetch_read_body", {{"rid", head["rid"]}}));
  ASSERT_EQ(first.kind, Answer::Kind::Raw) << describe(first);
  EXPECT_EQ(first.bytes, vexa::test::pattern_bytes(0, 1000));

  Call reading = call("fetch_read_body", {{"rid", head["rid"]}});
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(reading.recorder->wait(0ms).has_value()) << "answered while the server stalls";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(value_of(call("fetch_cancel_body", {{"rid", head["rid"]}})), nullptr);
  std::string error = error_of(reading, 5s);
  EXPECT_NE(error.find("request canceled"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(error_of(call("fetch_cancel_body", {{"rid", head["rid"]}})),
            "resource id " + head["rid"].dump() + " is invalid");
}

// The refusal comes from fetch itself, before any fetch_send, and repeats the target exactly as
// given. Text that is not a URL gets the same answer as a scheme outside the scope.
TEST_F(HttpPlugin, RefusesUrlsOutsideTheScopeBeforeSending) {
  for (std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/file", "data:text/plain,hi", "ws://127.0.0.1/",
                             "not a url", "http://"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(error_of(call("fetch", config("GET", target))), "url not allowed on the configured scope: " + target);
  }

  // A deny entry wins over the allow entries; a call with no scopes admits nothing.
  Scope narrowed{page_scope(), {Json{{"url", "http://127.0.0.1:*"}}}};
  auto denied = vexa::testing_support::invoke(*plugin_, &app_, "fetch", config("GET", url("/bytes?n=1")),
                                              &narrowed.scopes);
  EXPECT_EQ(error_of(denied), "url not allowed on the configured scope: " + url("/bytes?n=1"));
  auto unscoped =
      vexa::testing_support::invoke(*plugin_, &app_, "fetch", config("GET", url("/bytes?n=1")), nullptr);
  EXPECT_EQ(error_of(unscoped), "url not allowed on the configured scope: " + url("/bytes?n=1"));

  // No refused call left a request behind: the next rid is the first of the table.
  Json rid = value_of(call("fetch", config("GET", url("/bytes?n=1"))));
  // Depends on the fresh table each test gets, and on no successful fetch earlier in this test.
  EXPECT_EQ(rid, 1);
}

TEST_F(HttpPlugin, RefusesMalformedArguments) {
  const std::string prefix = "invalid args `clientConfig` for command `plugin:http|fetch`: ";
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  Json good = config("GET", "http://127.0.0.1/");
  // Copies the good arguments and changes a single key, so each case has exactly one fault and the
  // message can only come from that.
  auto with = [&](const char* key, Json value) {
    Json a = good;
    a["clientConfig"][key] = std::move(value);
    return a;
  };
  Json no_url = good;
  no_url["clientConfig"].erase("url");
  // The messages are compared in full. The first case lacks the whole argument, so its text names
  // the missing key and does not start with the prefix.
  const std::vector<Case> cases = {
      {"no clientConfig", Json::object(), "command plugin:http|fetch missing required key clientConfig"},
      {"clientConfig not a map", Json{{"clientConfig", "x"}}, prefix + "invalid type: string \"x\", expected struct ClientConfig"},
      {"no url", no_url, prefix + "missing field `url`"},
      {"url not text", with("url", 5), prefix + "invalid type: integer `5`, expected a string"},
      {"byte too large", with("data", Json::array({1, 256})), prefix + "invalid value: integer `256`, expected u8"},
      {"byte not a number", with("data", Json::array({"a"})), prefix + "invalid type: string \"a\", expected u8"},
      {"header not a pair", with("headers", Json::array({Json::array({"a"})})),
       prefix + "invalid type: sequence, expected a pair of strings"},
      {"negative timeout", with("connectTimeout", -1), prefix + "invalid value: integer `-1`, expected u64"},
      {"redirections as text", with("maxRedirections", "5"), prefix + "invalid type: string \"5\", expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(call("fetch", c.args)), c.error);
  }
  for (const char* command : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    SCOPED_TRACE(command);
    // 4000000000 still fits in 32 unsigned bits, and 99999999999 does not. Cut to 32 bits, the
    // second would become 1215752191, so the test demands that the message shows the number as it
    // was given.
    EXPECT_EQ(error_of(call(command, {{"rid", 4000000000u}})), "resource id 4000000000 is invalid");
    EXPECT_EQ(error_of(call(command, {{"rid", 99999999999u}})), "resource id 99999999999 is invalid");
  }
  // A request's rid is not a response's, nor the other way round.
  Json rid = value_of(call("fetch", good));
  EXPECT_EQ(error_of(call("fetch_read_body", {{"rid", rid}})), "resource id " + rid.dump() + " is invalid");
  // An unknown command is not answered with an error: the plugin reports it as not handled.
  EXPECT_FALSE(call("fetch_everything", Json::object()).handled);
}

TEST_F(HttpPlugin, ConnectionFailuresAnswerTheClientText) {
  // A port that nothing listens on: the client's failure, with the URL first.
  std::string target = "http://127.0.0.1:1/";
  // This fetch succeeds because it only registers the request. Connecting happens in fetch_send,
  // so the failure appears there.
  Json rid = value_of(call("fetch", config("GET", target)));
  std::string error = error_of(call("fetch_send", {{"rid", rid}}));
  EXPECT_EQ(error.rfind(target + ": ", 0), 0u) << error;
}

}  // namespace
