// The opener plugin's open_url: the page's scope entries decide, and what
// they admit goes to the default handler.

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "shell/plugins/opener/opener.hpp"

namespace {

using vexa::Json;
using vexa::Result;
using vexa::shell::Answer;
using vexa::testing_support::describe;
using vexa::testing_support::Scope;

// The entries the page permissions give open_url.
std::vector<Json> page_scope() {
  // Two entries name no application and two name inAppBrowser. The first pair serves calls without
  // "with", the second pair calls that ask for inAppBrowser.
  return {Json{{"url", "https://**"}}, Json{{"url", "http://**"}},
          Json{{"app", "inAppBrowser"}, {"url", "https://**"}}, Json{{"app", "inAppBrowser"}, {"url", "http://**"}}};
}

// Calls the plugin directly with a hand-made scope, with no router or permission table in between,
// so a refusal comes from the plugin itself.
class Opener : public testing::Test {
 protected:
  // Records what would open; answers with `outcome`.
  std::vector<std::string> opened;
  // Success by default. The handler reads it at each call, so a test can set a failure after the
  // plugin has been built.
  Result<void> outcome;
  std::unique_ptr<vexa::shell::Plugin> plugin = vexa::plugins::make_opener_plugin(
      [this](std::string uri, std::function<void(Result<void>)> done) {
        opened.push_back(std::move(uri));
        done(outcome);
      });
  // Built in place because Scope stores a pointer to its own entries and cannot be copied.
  Scope scope{page_scope()};

  // Runs open_url without an App and returns its answer. A null scopes pointer means that the call
  // brings no scope at all. An unclaimed command or a lost answer is recorded as a failure, but
  // the test goes on.
  Answer open(Json args, const vexa::shell::CallScopes* scopes) {
    auto call = vexa::testing_support::invoke(*plugin, nullptr, "open_url", std::move(args), scopes);
    EXPECT_TRUE(call.handled);
    auto a = call.wait(std::chrono::seconds(5));
    if (!a) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *a;
  }
};

// Each row is decided by the url and the application together. Application names are matched with
// their case, so inappbrowser is refused although inAppBrowser is granted. An admitted url reaches
// the handler in normalised form: the bare http host gains a trailing slash. A refusal quotes the
// url as the page gave it, even when it is not a url.
TEST_F(Opener, PageScopeDecidesByUrlAndApplication) {
  struct Case {
    const char* url;
    Json with;  // null: the call names no application
    const char* opens;  // what the default handler receives; null: refused
    const char* error;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b#c", nullptr, "https://example.com/a?b#c", nullptr},
      {"http://example.com", nullptr, "http://example.com/", nullptr},
      {"https://example.com:8443/x", nullptr, nullptr, "Not allowed to open url https://example.com:8443/x"},
      {"https://example.com/", "inAppBrowser", "https://example.com/", nullptr},
      {"http://example.com/p", "inAppBrowser", "http://example.com/p", nullptr},
      {"https://example.com/", "firefox", nullptr, "Not allowed to open url https://example.com/ with firefox"},
      {"https://example.com/", "inappbrowser", nullptr,
       "Not allowed to open url https://example.com/ with inappbrowser"},
      {"file:///etc/passwd", nullptr, nullptr, "Not allowed to open url file:///etc/passwd"},
      {"file:///etc/passwd", "inAppBrowser", nullptr, "Not allowed to open url file:///etc/passwd with inAppBrowser"},
      {"mailto:reader@example.com", nullptr, nullptr, "Not allowed to open url mailto:reader@example.com"},
      {"tel:+15550100", nullptr, nullptr, "Not allowed to open url tel:+15550100"},
      {"javascript:alert(1)", nullptr, nullptr, "Not allowed to open url javascript:alert(1)"},
      {"not a url", nullptr, nullptr, "Not allowed to open url not a url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " with " + c.with.dump());
    // The list belongs to the fixture and would otherwise carry over entries from the previous
    // row.
    opened.clear();
    Json args{{"url", c.url}};
    // The key is left out entirely when the row names no application; an explicit null is covered
    // by the next test.
    if (!c.with.is_null()) args["with"] = c.with;
    Answer a = open(args, &scope.scopes);
    if (c.opens) {
      EXPECT_EQ(a.kind, Answer::Kind::Value) << describe(a);
      EXPECT_EQ(a.json, nullptr);
      EXPECT_EQ(opened, std::vector<std::string>{c.opens});
    } else {
      EXPECT_EQ(a.kind, Answer::Kind::Error) << describe(a);
      EXPECT_EQ(a.error, c.error);
      EXPECT_TRUE(opened.empty());
    }
  }
}

TEST_F(Opener, DenyEntriesComeFirstAndNoScopeAdmitsNothing) {
  // The allow entries alone would admit this host, so the refusals below come from the deny entry.
  // It names no application and still blocks the call that asks for inAppBrowser.
  Scope narrowed{page_scope(), {Json{{"url", "https://blocked.example/*"}}}};
  EXPECT_EQ(open({{"url", "https://blocked.example/x"}}, &narrowed.scopes).error,
            "Not allowed to open url https://blocked.example/x");
  EXPECT_EQ(open({{"url", "https://blocked.example/x"}, {"with", "inAppBrowser"}}, &narrowed.scopes).error,
            "Not allowed to open url https://blocked.example/x with inAppBrowser");
  // With no scope the url is refused, although the page's usual entries would admit it.
  EXPECT_EQ(open({{"url", "https://example.com/"}}, nullptr).error, "Not allowed to open url https://example.com/");
  EXPECT_TRUE(opened.empty());

  // A null "with" is the same as none.
  Answer a = open({{"url", "https://open.example/"}, {"with", nullptr}}, &narrowed.scopes);
  EXPECT_EQ(a.kind, Answer::Kind::Value) << describe(a);
  EXPECT_EQ(opened, std::vector<std::string>{"https://open.example/"});
}

// The scope lets this call through, so the error starts with "failed to open" and not with "Not
// allowed". The default handler is not used as a substitute for the named application.
TEST_F(Opener, AdmittedNamedApplicationIsNotLaunched) {
  Scope custom{{Json{{"app", "firefox"}, {"url", "https://**"}}}};
  Answer a = open({{"url", "https://example.com/"}, {"with", "firefox"}}, &custom.scopes);
  EXPECT_EQ(a.error,
            "failed to open https://example.com/ with firefox: opening with a named application is not supported");
  EXPECT_TRUE(opened.empty());
}

TEST_F(Opener, HandlerFailuresAndBadArgumentsReachThePage) {
  // The handler's error text is expected back unchanged, with nothing added by the plugin.
  outcome = vexa::fail("failed to open https://example.com/: no browser");
  Answer a = open({{"url", "https://example.com/"}}, &scope.scopes);
  EXPECT_EQ(a.error, "failed to open https://example.com/: no browser");

  EXPECT_EQ(open(Json::object(), &scope.scopes).error, "command plugin:opener|open_url missing required key url");
  EXPECT_EQ(open({{"url", "https://example.com/"}, {"with", 3}}, &scope.scopes).error,
            "invalid args `with` for command `plugin:opener|open_url`: invalid type: integer `3`, expected a string");
  // The single entry is from the first call, which reached the handler and failed there. The two
  // calls with bad arguments ended before it.
  EXPECT_EQ(opened.size(), 1u);

  // Uses invoke directly because open() expects the command to be claimed. Nobody waits for a
  // reply here; an unknown command is reported through the return value alone.
  auto other = vexa::testing_support::invoke(*plugin, nullptr, "open_path", Json{{"path", "/tmp"}}, &scope.scopes);
  EXPECT_FALSE(other.handled);
}

// The real default handler, with a scheme that nothing on the machine handles:
// GIO's failure comes back as the answer, through the main context.
TEST(DefaultHandler, UnhandledSchemeAnswersAFailure) {
  std::optional<Result<void>> result;
  vexa::plugins::open_with_default_handler("x-vexa-unhandled-scheme:probe",
                                           [&](Result<void> r) { result = std::move(r); });
  // The answer is delivered through the default GLib main context, which nothing else runs in this
  // test, so the loop has to turn it. The iterations do not block, so the deadline is checked even
  // when no event arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!result && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  // rfind with position 0 is a prefix test. Only the beginning is fixed, as the rest is GIO's own
  // message and can differ between machines.
  EXPECT_EQ(result->error().rfind("failed to open x-vexa-unhandled-scheme:probe: ", 0), 0u) << result->error();
}

}  // namespace
