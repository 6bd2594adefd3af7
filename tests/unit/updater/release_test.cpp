// The parts of the check that need no network: the reply parser, the choice
// of package, the endpoint's placeholders and the two JSON forms the page gets.

#include <gtest/gtest.h>

#include <string>

#include "shell/core/platform.hpp"
#include "support/url/url.hpp"
#include "updater/release.hpp"
#include "updater/updater.hpp"

namespace {

using namespace vexa;
using namespace vexa::updater;
using shell::platform::kLinuxUpdateTarget;
using shell::platform::kMacosUpdateTarget;

// Follows an update reply from JSON text to a parsed release, then to the package chosen for a
// platform, and separately checks how the request address is filled in and what JSON goes to the
// page. Parsing and choosing are distinct steps with their own errors, so a reply can parse well
// and still have nothing for the platform. Error texts are mostly compared whole, which makes
// their wording part of what is tested. This helper turns version text into a value for those
// tests; bad text records a failure and yields a default version, so the calling test goes on.
semver::Version v(const char* text) {
  auto r = semver::parse(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : semver::Version{};
}

TEST(ReleaseParse, RepliesThatFit) {
  struct Case {
    const char* body;
    const char* version;
    const char* url;  // of the linux package
  };
  // "name" is accepted in place of "version", and leading "v" letters are dropped while the
  // pre-release and build parts stay: "vv1.2.3-rc.1+b.7" reads back as "1.2.3-rc.1+b.7".
  const Case cases[] = {
      {R"({"version":"1.2.3","url":"https://h.example/p.tgz","signature":"s"})", "1.2.3", "https://h.example/p.tgz"},
      {R"({"name":"1.2.3","url":"https://h.example/p.tgz","signature":"s"})", "1.2.3", "https://h.example/p.tgz"},
      {R"({"version":"vv1.2.3-rc.1+b.7","url":"https://h.example/p.tgz","signature":"s"})", "1.2.3-rc.1+b.7",
       "https://h.example/p.tgz"},
      // Unknown keys, even repeated ones, and null optional members are ignored.
      {R"({"version":"1.0.0","extra":1,"extra":2,"notes":null,"pub_date":null,"url":"https://h.example/a","signature":"s"})",
       "1.0.0", "https://h.example/a"},
      // With platforms, the top-level package is not needed.
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://h.example/l","signature":"s","size":3}}})",
       "2.0.0", "https://h.example/l"},
      // The "-app" key wins over the plain one, wherever it stands.
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://h.example/plain","signature":"s"},
          "linux-x86_64-app":{"url":"https://h.example/app","signature":"s"}}})",
       "2.0.0", "https://h.example/app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_release(c.body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version.to_string(), c.version);
    // Every row must offer something for Linux, either at the top level or under platforms.
    auto p = select_package(*r, kLinuxUpdateTarget);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->url, c.url);
  }
}

TEST(ReleaseParse, RepliesThatDoNotFit) {
  // February has no 30th day, so the text has the right shape but no valid date. Taking the reason
  // from the date parser means the test checks that it is passed on after the prefix, without
  // fixing its wording.
  const std::string bad_date_reason = rfc3339::parse("2025-02-30T10:00:00Z").error();
  struct Case {
    std::string body;
    std::string error;
  };
  // "name" and "version" fill the same field, so giving both counts as a duplicate. A package
  // missing at the top level is worded differently from a member missing inside a platforms entry.
  // When both url and signature are absent at the top level, url is the one reported.
  const Case cases[] = {
      {R"({"url":"https://h.example/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","version":"1.0.1","url":"https://h.example/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"name":"1.0.0","version":"1.0.1","url":"https://h.example/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.0.0","notes":"a","notes":"b","url":"https://h.example/p","signature":"s"})",
       "duplicate field `notes`"},
      {R"({"version":"1.0.0","url":"https://h.example/p","signature":"s","signature":"t"})",
       "duplicate field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h.example/p","url":"https://h.example/q","signature":"s"}}})",
       "duplicate field `url`"},
      {R"({"version":"1.0.0","pub_date":"2025-02-30T10:00:00Z","url":"https://h.example/p","signature":"s"})",
       "invalid value for `pub_date`: " + bad_date_reason},
      {R"({"version":"1.0.0","url":"https://h.example/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h.example/p"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"1.0","url":"https://h.example/p","signature":"s"})", semver::parse("1.0").error()},
      {R"({"version":12,"url":"https://h.example/p","signature":"s"})",
       "invalid type: integer `12`, expected a string"},
      {R"([1,2])", "invalid type: sequence, expected struct RemoteRelease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_release(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The text breaks off after the colon. Only the start of the error is compared, so the detail
  // after it may vary.
  auto r = parse_release("{\"version\":");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid JSON")) << r.error();
}

TEST(ReleaseParse, PlatformsWithNeitherKeyFailWhateverTheVersion) {
  // Parsing succeeds because an entry for some other platform is still a valid reply; the lack of
  // a usable one shows up only in select_package.
  auto r = parse_release(R"({"version":"0.0.1","platforms":{"windows-x86_64":{"url":"https://h.example/w","signature":"s"}}})");
  ASSERT_TRUE(r) << r.error();
  auto p = select_package(*r, kLinuxUpdateTarget);
  ASSERT_FALSE(p);
  // The message lists the keys in order of preference, the "-app" form first.
  EXPECT_EQ(p.error(),
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // The same release is asked again for another target, which shows that the listed keys come from
  // the target and not from the reply.
  p = select_package(*r, kMacosUpdateTarget);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(),
            "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(ReleaseParse, MacosRowPicksItsOwnPackage) {
  auto r = parse_release(R"({"version":"2.0.0","platforms":{
      "linux-x86_64":{"url":"https://h.example/l","signature":"s"},
      "darwin-x86_64":{"url":"https://h.example/d","signature":"s"}}})");
  ASSERT_TRUE(r) << r.error();
  // The Linux entry stands first in the reply, so this passes only if the choice goes by key and
  // not by position.
  auto p = select_package(*r, kMacosUpdateTarget);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->url, "https://h.example/d");
}

TEST(Endpoint, PlaceholdersAsWrittenAndPercentEncoded) {
  // The placeholders sit in the query, where the URL parser leaves braces as written, so href()
  // still contains them in plain form.
  const std::string configured =
      "https://api.folioport.example/api/fp/v14/desktopUpdate?brand=vexa&target={{target}}-{{arch}}&currentVersion={{"
      "current_version}}";
  // The configured endpoint goes through the URL parser first, as the client does.
  auto parsed = url::parse(configured);
  ASSERT_TRUE(parsed);
  struct Case {
    shell::platform::UpdateTarget target;
    const char* version;
    std::string endpoint;
    const char* expected;
  };
  // The "+" of a build part is inserted as "%2B", since a plain "+" in a query is commonly read as
  // a space. Rows with a literal endpoint skip the URL parser, which lets them mix plain, encoded
  // and half-encoded braces freely.
  const Case cases[] = {
      {kMacosUpdateTarget, "6.1.14", parsed->href(),
       "https://api.folioport.example/api/fp/v14/desktopUpdate?brand=vexa&target=darwin-x86_64&currentVersion=6.1.14"},
      {kLinuxUpdateTarget, "6.1.14", parsed->href(),
       "https://api.folioport.example/api/fp/v14/desktopUpdate?brand=vexa&target=linux-x86_64&currentVersion=6.1.14"},
      {kLinuxUpdateTarget, "1.2.3-rc.1+build.5", "https://h.example/{{target}}/u?v={{current_version}}",
       "https://h.example/linux/u?v=1.2.3-rc.1%2Bbuild.5"},
      {kMacosUpdateTarget, "1.0.0", "https://h.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D",
       "https://h.example/darwin/x86_64/app"},
      // Unknown placeholders and half-encoded ones are left alone.
      {kLinuxUpdateTarget, "1.0.0", "https://h.example/?a={{other}}&b=%7B%7Barch}}", "https://h.example/?a={{other}}&b=%7B%7Barch}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(render_endpoint(c.endpoint, v(c.version), c.target), c.expected);
  }
  // In a path the URL parser encodes the braces; the encoded form is what gets replaced.
  auto in_path = url::parse("https://h.example/{{target}}-{{arch}}/check");
  // Here href() holds "%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D", which must become "linux-x86_64".
  ASSERT_TRUE(in_path);
  EXPECT_EQ(render_endpoint(in_path->href(), v("1.0.0"), kLinuxUpdateTarget), "https://h.example/linux-x86_64/check");
}

TEST(UpdateInfo, KeysInOrderAndDateForm) {
  Release release{v("2.0.0"), std::string("Fixes."), *rfc3339::parse("2025-03-04T09:05:00Z"),
                  PlatformPackage{"https://h.example/p", "s"}};
  // Comparing the dumped text fixes the order of the keys as well as their values. The package's
  // url and signature do not appear in it. In the date the hour has no leading zero, a whole
  // second still shows ".0", and the offset includes seconds.
  EXPECT_EQ(dump_json(update_info(v("1.9.0"), release)),
            R"({"available":true,"version":"2.0.0","current_version":"1.9.0","notes":"Fixes.",)"
            R"("pub_date":"2025-03-04 9:05:00.0 +00:00:00","mandatory":false})");
  release.notes.reset();
  // The fraction .250 loses its trailing zero, and the time stays in its own offset: converted to
  // UTC it would fall on the next day, in 2025.
  release.pub_date = *rfc3339::parse("2024-12-31T23:59:59.250-05:30");
  EXPECT_EQ(update_info(v("1.9.0"), release)["pub_date"], "2024-12-31 23:59:59.25 -05:30:00");
  // Without a release all the keys are still present, with null for what is unknown, so the page
  // can read the same shape in both cases.
  EXPECT_EQ(dump_json(update_info(v("1.9.0"), std::nullopt)),
            R"({"available":false,"version":null,"current_version":"1.9.0","notes":null,"pub_date":null,"mandatory":false})");
}

TEST(UpdateProgress, Payloads) {
  // 512 of 2048 is a quarter, written as 25.0 and not as 25.
  EXPECT_EQ(dump_json(progress_payload(512, 2048)), R"({"downloaded":512,"total":2048,"percentage":25.0})");
  // An unknown total gives a percentage of 0.0, unlike a known total of zero, which gives null.
  EXPECT_EQ(dump_json(progress_payload(512, std::nullopt)), R"({"downloaded":512,"total":null,"percentage":0.0})");
  // Dividing by a zero total has no finite result: 0/0 is not a number and 10/0 is infinite. JSON
  // can write neither, so both come out as null.
  EXPECT_EQ(dump_json(progress_payload(0, 0)), R"({"downloaded":0,"total":0,"percentage":null})");
  EXPECT_EQ(dump_json(progress_payload(10, 0)), R"({"downloaded":10,"total":0,"percentage":null})");
}

}  // namespace
