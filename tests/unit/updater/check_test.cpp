// build_updater and the check against the loopback update service: what is
// sent, how each kind of reply is answered, and the order of the endpoints.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "helpers.hpp"
#include "updater/commands.hpp"
#include "updater/updater.hpp"

namespace {

using namespace vexa;
using namespace vexa::test;
using namespace vexa::updater;

// Tests how an updater is built and how the check command treats replies, using a local HTTP
// service that serves prepared answers and records requests. A test registers a reply under a
// name, runs check_command on endpoints pointing at it, and compares the JSON or the error text,
// in places also the recorded requests. One service is shared by the whole suite and cleared
// before each test, so request counts start from zero. v() is for literals that parse, since it
// dereferences the result unchecked.
semver::Version v(const char* text) { return *semver::parse(text); }

// A port on which nothing listens.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one, and getsockname then reads back which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket never listened and is closed by now, so a connection to this port is refused unless
  // another program takes it meanwhile.
  return ntohs(a.sin_port);
}

class Check : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = UpdateService::start();
    ASSERT_TRUE(s) << s.error();
    service_ = *s;
  }
  static void TearDownTestSuite() {
    // start() hands over a raw pointer, which the suite owns and must delete.
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->clear(); }

  static ClientOptions options() {
    ClientOptions o;
    o.allow_insecure = true;  // the service is plain http on loopback
    // Limits the wait on a reply that stalls.
    o.http.read_timeout = std::chrono::seconds(10);
    return o;
  }
  static Config config(std::vector<std::string> endpoints) { return Config{std::move(endpoints), "unused"}; }
  // The name is both the URL path and the key given to answer_json, so the two must match. The
  // double braces are placeholders for the updater to fill in.
  static Config one(const std::string& name = "check") {
    return config({service_->url("/" + name + "?target={{target}}-{{arch}}&v={{current_version}}")});
  }

  static UpdateService* service_;
};
UpdateService* Check::service_ = nullptr;

// A piece of a JSON object without its braces. Cases put an opening brace and their own fields,
// ending in a comma, before it and the closing brace after it.
const char* kPackage = R"("url":"https://h.example/p.tgz","signature":"c2ln")";

TEST_F(Check, RepliesAnsweredAsUpdateInfo) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* current;
    // The expected answer: an UpdateInfo (available, version) or a failure.
    bool ok;
    bool available;
    const char* text;  // version when available, failure text otherwise
  };
  // Offers only a Windows package, while the lookup wants one of the two Linux keys named in the
  // error below.
  const std::string newer_no_keys =
      R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://h.example/w","signature":"s"}}})";
  // With an older version the answer is still the platform error, not "no update": the package
  // lookup comes before the version comparison.
  const std::string older_no_keys =
      R"({"version":"0.1.0","platforms":{"windows-x86_64":{"url":"https://h.example/w","signature":"s"}}})";
  // The table keeps c_str() pointers into this string, so it must live as long as the cases.
  const std::string no_platform_error =
      "Update check failed: None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
      "the response `platforms` object";
  // Number fields compare as numbers: 1.10.0 beats 1.9.0 and alpha.10 beats alpha.9, where text
  // order would say the opposite. A pre-release ranks below its release, so 1.2.3 is offered to
  // 1.2.3-rc.1 but rc.9 is not offered to 1.2.3. SemVer precedence ignores build metadata, yet
  // here it decides between otherwise equal versions, so +b.2 is newer than +b.1.
  const Case cases[] = {
      {"204", 204, "", "1.2.3", true, false, nullptr},
      {"same version", 200, std::string(R"({"version":"1.2.3",)") + kPackage + "}", "1.2.3", true, false, nullptr},
      {"v and the same version", 200, std::string(R"({"version":"v1.2.3",)") + kPackage + "}", "1.2.3", true, false,
       nullptr},
      {"older", 200, std::string(R"({"version":"1.2.2",)") + kPackage + "}", "1.2.3", true, false, nullptr},
      {"only name", 200, std::string(R"({"name":"1.3.0",)") + kPackage + "}", "1.2.3", true, true, "1.3.0"},
      {"v and newer", 200, std::string(R"({"version":"v1.10.0",)") + kPackage + "}", "1.9.0", true, true, "1.10.0"},
      {"release after its pre-release", 200, std::string(R"({"version":"1.2.3",)") + kPackage + "}", "1.2.3-rc.1",
       true, true, "1.2.3"},
      {"pre-release of the running release", 200, std::string(R"({"version":"1.2.3-rc.9",)") + kPackage + "}",
       "1.2.3", true, false, nullptr},
      {"numeric pre-release identifiers", 200, std::string(R"({"version":"1.2.3-alpha.10",)") + kPackage + "}",
       "1.2.3-alpha.9", true, true, "1.2.3-alpha.10"},
      {"build metadata breaks the tie", 200, std::string(R"({"version":"1.2.3+b.2",)") + kPackage + "}",
       "1.2.3+b.1", true, true, "1.2.3+b.2"},
      {"no platforms and no signature", 200, R"({"version":"2.0.0","url":"https://h.example/p.tgz"})", "1.2.3", false,
       false, "Update check failed: the `signature` field was not set on the updater response"},
      {"platforms without either key, newer", 200, newer_no_keys, "1.2.3", false, false, no_platform_error.c_str()},
      {"platforms without either key, older", 200, older_no_keys, "1.2.3", false, false, no_platform_error.c_str()},
      {"duplicate key", 200, std::string(R"({"version":"2.0.0","notes":"a","notes":"b",)") + kPackage + "}", "1.2.3",
       false, false, "Update check failed: duplicate field `notes`"},
      {"another 2xx status", 203, std::string(R"({"version":"2.0.0",)") + kPackage + "}", "1.2.3", true, true,
       "2.0.0"},
      {"server error", 500, "oops", "1.2.3", false, false,
       "Update check failed: Could not fetch a valid release JSON from the remote"},
      {"not found", 404, "", "1.2.3", false, false,
       "Update check failed: Could not fetch a valid release JSON from the remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service is not cleared inside this loop, so each reply has to replace the one from the
    // row before.
    service_->answer_json("check", c.status, c.body);
    auto r = check_command(one(), v(c.current), std::nullopt, options());
    if (!c.ok) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
      // A failed result holds no value, so the checks below must not run on it.
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["available"], c.available);
    EXPECT_EQ((*r)["current_version"], c.current);
    EXPECT_EQ((*r)["mandatory"], false);
    if (c.available) {
      EXPECT_EQ((*r)["version"], c.text);
    } else {
      // Comparing the whole text also fixes the key order and requires absent values to appear as
      // null. The version is null even when the reply named one, such as 1.2.2.
      EXPECT_EQ(dump_json(*r), R"({"available":false,"version":null,"current_version":")" + std::string(c.current) +
                                   R"(","notes":null,"pub_date":null,"mandatory":false})");
    }
  }
}

TEST_F(Check, BadPubDateIsRefusedWithTheParsersReason) {
  service_->answer_json("check", 200, std::string(R"({"version":"2.0.0","pub_date":"yesterday",)") + kPackage + "}");
  auto r = check_command(one(), v("1.0.0"), std::nullopt, options());
  ASSERT_FALSE(r);
  // The reason is taken from the date parser itself, so rewording it there does not break this
  // test; only the prefix is fixed here.
  EXPECT_EQ(r.error(), "Update check failed: invalid value for `pub_date`: " + rfc3339::parse("yesterday").error());
}

TEST_F(Check, NotesAndDateOfAnOfferedRelease) {
  service_->answer_json("check", 200,
                        std::string(R"({"version":"2.0.0","notes":"New reader.","pub_date":"2025-03-04T09:05:00Z",)") +
                            kPackage + "}");
  auto r = check_command(one(), v("1.0.0"), std::nullopt, options());
  ASSERT_TRUE(r) << r.error();
  // The date is rewritten, not copied: the hour loses its leading zero, and a fraction and an
  // offset with seconds are added.
  EXPECT_EQ(dump_json(*r), R"({"available":true,"version":"2.0.0","current_version":"1.0.0","notes":"New reader.",)"
                           R"("pub_date":"2025-03-04 9:05:00.0 +00:00:00","mandatory":false})");
}

TEST_F(Check, RequestCarriesPlaceholdersHeadersAndToken) {
  service_->answer_json("check", 204, "");
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  // An empty token is not the same as no token: it still sends the header, as "Bearer " with
  // nothing after it. A tab is the one control character accepted here.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::string(""), std::string("Bearer ")},
      {std::string("abc.DEF-123"), std::string("Bearer abc.DEF-123")},
      {std::string("with\ttab"), std::string("Bearer with\ttab")},
  };
  // Placeholders appear in the path and in the query, and the last one has its braces
  // percent-encoded; it must be filled in as well.
  const Config endpoint = config({service_->url(
      "/check/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}-{{arch}}&e=%7B%7Barch%7D%7D")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token ? "token \"" + *c.token + "\"" : "no token");
    // Drops the requests recorded for the previous token, so that exactly one is expected below.
    service_->clear();
    auto r = check_command(endpoint, v("1.2.3+build.5"), c.token, options());
    ASSERT_TRUE(r) << r.error();
    auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json& req = requests[0];
    EXPECT_EQ(req["method"], "GET");
    // The plus sign of the version is sent as %2B, because many servers read a bare plus in a
    // query as a space.
    EXPECT_EQ(req["path"], "/check/linux/x86_64/app?v=1.2.3%2Bbuild.5&t=linux-x86_64&e=x86_64");
    // Both sides are optionals, so without a token the header must be missing, not just empty.
    EXPECT_EQ(header_of(req, "authorization"), c.authorization);
    EXPECT_EQ(header_of(req, "accept"), "application/json");
    auto ua = header_of(req, "user-agent");
    ASSERT_TRUE(ua);
    // The text after the slash is left open, so the test does not depend on it.
    EXPECT_TRUE(ua->starts_with("vexa-vuvivi-updater/")) << *ua;
  }
}

TEST_F(Check, UnusableTokenIsRefusedBeforeAnyRequest) {
  service_->answer_json("check", 204, "");
  service_->answer("package", Json{{"status", 200}, {"body", "x"}});
  // The NUL case gives its length, 5; without it the string would end at "nul" and become a usable
  // token.
  for (const std::string& token : {std::string("line\nbreak"), std::string("cr\r"), std::string("del\x7f"),
                                  std::string("nul\0x", 5), std::string("\x1b[0m")}) {
    SCOPED_TRACE(token);
    auto r = check_command(one(), v("1.0.0"), token, options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid auth header: failed to parse header value");
    InstallEnvironment env;
    // Should the install get this far, it fails with a text of its own, which the comparison below
    // would show.
    env.restart = [](const RestartCommand&) -> Result<void> { return fail("must not restart"); };
    auto d = download_and_install_command(one(), v("1.0.0"), token, options(), env);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "Invalid auth header: failed to parse header value");
  }
  // Checked after the loop, so it covers both commands for all five tokens.
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(Check, BuildRules) {
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    bool allow_insecure;
    std::optional<std::string> token;
    const char* error;  // null: builds
  };
  // The second and third rows fix the order of the checks: the token comes before the endpoint
  // list, and an empty list is refused even when http is allowed. One http endpoint is enough to
  // refuse the whole list, wherever it stands.
  const Case cases[] = {
      {"no endpoints", {}, false, std::nullopt, "Updater does not have any endpoints set."},
      {"no endpoints, insecure allowed", {}, true, std::nullopt, "Updater does not have any endpoints set."},
      {"the token is looked at first", {}, false, std::string("a\nb"), "Invalid auth header: failed to parse header value"},
      {"http", {"http://h.example/u"}, false, std::nullopt,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"http after https", {"https://h.example/u", "http://h.example/u"}, false, std::nullopt,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"http, insecure allowed", {"http://h.example/u"}, true, std::nullopt, nullptr},
      {"https", {"https://h.example/u?v={{current_version}}"}, false, std::string("t"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from default options instead of options(), which would allow http in every row.
    ClientOptions o;
    o.allow_insecure = c.allow_insecure;
    auto u = build_updater(config(c.endpoints), v("1.0.0"), c.token, o);
    if (c.error) {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error(), c.error);
    } else {
      ASSERT_TRUE(u) << u.error();
      // The authorization header is set exactly when a token was given.
      EXPECT_EQ(u->headers().get("authorization").has_value(), c.token.has_value());
    }
  }
}

TEST_F(Check, EndpointsInOrder) {
  const std::string good = std::string(R"({"version":"2.0.0",)") + kPackage + "}";
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/check";
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> replies;  // one per endpoint, served as /e0, /e1, ...
    bool dead_first;                                   // an unreachable endpoint before them
    const char* expected;  // "available", "none", or the failure text
    std::size_t requests;  // requests that reached the service
  };
  // A 204 or a fitting reply ends the loop, and the request count proves that later endpoints were
  // not asked. An error status is passed over without replacing an earlier error, so a missing
  // version followed by a 503 still reports the version. Of two unfit replies the later one is
  // reported, and the general "Could not fetch" text appears when there were only skipped
  // statuses.
  const Case cases[] = {
      {"skipped status, then a reply", {{500, "x"}, {200, good}}, false, "available", 2},
      {"a reply ends the loop", {{200, good}, {500, "x"}}, false, "available", 1},
      {"204 ends the loop", {{204, ""}, {200, good}}, false, "none", 1},
      {"unfit reply, then a fitting one", {{200, R"({"name":1})"}, {200, good}}, false, "available", 2},
      {"the last error is kept over skipped statuses", {{200, R"({"notes":"x"})"}, {503, ""}}, false,
       "Update check failed: missing field `version`", 2},
      {"the most recent error wins", {{200, R"({"notes":"x"})"}, {200, R"({"version":"1.0.0","url":"https://h.example/p"})"}},
       false, "Update check failed: the `signature` field was not set on the updater response", 2},
      {"unreachable, then 204", {{204, ""}}, true, "none", 1},
      {"only skipped statuses", {{500, ""}, {404, ""}}, false,
       "Update check failed: Could not fetch a valid release JSON from the remote", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clear();
    std::vector<std::string> endpoints;
    // This endpoint never reaches the service, so it adds nothing to the request count: the
    // dead-first row expects 1 although two endpoints are tried.
    if (c.dead_first) endpoints.push_back(dead);
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      // The first reply is served at /e0, the second at /e1, and endpoints lists them in the same
      // order.
      const std::string name = "e" + std::to_string(i);
      service_->answer_json(name, c.replies[i].first, c.replies[i].second);
      endpoints.push_back(service_->url("/" + name));
    }
    auto r = check_command(config(endpoints), v("1.0.0"), std::nullopt, options());
    // Copied into a string because == on two char pointers would compare addresses, not text.
    const std::string expected = c.expected;
    if (expected == "available" || expected == "none") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["available"], expected == "available");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), expected);
    }
    EXPECT_EQ(service_->requests().size(), c.requests);
  }
  // An unreachable endpoint alone fails with the transport's text.
  auto r = check_command(config({dead}), v("1.0.0"), std::nullopt, options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Update check failed: ")) << r.error();
  // A failed connection counts as an error of its own, unlike a skipped status, so the general
  // text must not replace it. The exact wording is left open.
  EXPECT_NE(r.error(), "Update check failed: Could not fetch a valid release JSON from the remote");
}

}  // namespace
