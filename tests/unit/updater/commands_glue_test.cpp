// The two page commands as the command handler starts them: the token
// argument, the updater section of the configuration and the build's
// transport rule, answered through the call's responder.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "helpers.hpp"
#include "lib/update_commands.hpp"
#include "shell/core/context.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/resources.hpp"
#include "test_app.hpp"
#include "vexa/build_config.hpp"

namespace {

using namespace vexa;
using namespace vexa::test;

// The application of one case: the updater section and the version the check compares with.
void configure(vexa::testing::TestApp& app, Json updater_section) {
  // Assigning under the `updater` key replaces an earlier section as a whole, so a case sees
  // nothing but its own settings.
  app.mutable_context().config.plugins["updater"] = std::move(updater_section);
  app.mutable_context().package.version = *semver::parse("1.2.3");
}

using Command = void (*)(shell::App&, shell::Invocation);

// The responder's lambda holds its own reference to the promise, so the promise outlives this
// frame if the responder does, and a command may answer from another thread. A promise can be set
// once: a second answer would throw inside `set_value`.
shell::Answer call(vexa::testing::TestApp& app, Command command, Json payload) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto answer = promise->get_future();
  shell::Invocation inv;
  inv.command = "updater";
  inv.payload = shell::Payload(std::move(payload));
  inv.responder = shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
  command(app, std::move(inv));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return answer.get();
}

TEST(UpdateCommands, AnswersThroughTheResponder) {
  auto s = UpdateService::start();
  ASSERT_TRUE(s) << s.error();
  std::unique_ptr<UpdateService> service(*s);
  // Status 204 with no body is the reply for "nothing newer", so the one case that gets through to
  // the service resolves without an update.
  service->answer_json("check", 204, "");
  const std::string endpoint = service->url("/check?v={{current_version}}");

  struct Case {
    const char* name;
    Json section;
    Json payload;
    const char* error;  // null: resolves with no update
  };
  const bool insecure = build::kUpdaterAllowInsecure;
  // The first three cases hold one defect each that is independent of the transport rule: a number
  // where a string belongs, an empty endpoint list, and a token whose line break cannot stand in a
  // header value. `error` is matched as a substring, so "token" alone is enough for the first.
  const std::vector<Case> cases = {
      {"token of the wrong type", Json{{"endpoints", {endpoint}}}, Json{{"token", 5}}, "token"},
      {"no endpoints", Json{{"endpoints", Json::array()}, {"pubkey", "k"}}, Json{{"token", nullptr}},
       "Updater does not have any endpoints set."},
      {"unusable token", Json{{"endpoints", {endpoint}}}, Json{{"token", "a\nb"}},
       "Invalid auth header: failed to parse header value"},
      // Plain http goes through only in a build that allows it.
      {"loopback endpoint", Json{{"endpoints", {endpoint}}}, Json::object(),
       insecure ? nullptr : "The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::testing::TestApp app({.identifier = "com.vexa.test"});
    configure(app, c.section);
    shell::Answer check = call(app, app::updater_check, c.payload);
    shell::Answer install = call(app, app::updater_download_and_install, c.payload);
    if (c.error == nullptr) {
      ASSERT_EQ(check.kind, shell::Answer::Kind::Value) << check.error;
      EXPECT_EQ(check.json["available"], false);
      EXPECT_EQ(check.json["current_version"], "1.2.3");
      ASSERT_EQ(install.kind, shell::Answer::Kind::Error);
      EXPECT_EQ(install.error, "No update available");
    } else {
      ASSERT_EQ(check.kind, shell::Answer::Kind::Error);
      ASSERT_EQ(install.kind, shell::Answer::Kind::Error);
      EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
      // Installing starts with the same check, and its failure must come out with exactly the same
      // text, without a prefix of its own.
      EXPECT_EQ(install.error, check.error);
    }
    EXPECT_FALSE(app.exit_code()) << "the application must not exit";
  }
  // Where plain http is refused, the refusal must come before any connection: after all cases,
  // both commands included, the service has recorded nothing.
  if (!insecure) {
    EXPECT_TRUE(service->requests().empty());
  }
}

}  // namespace
