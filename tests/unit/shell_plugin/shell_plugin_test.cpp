// The shell plugin's open: the built-in rule decides, and what it admits goes
// to the default handler unchanged.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "shell/plugins/shell/shell_plugin.hpp"

namespace {

using vexa::Json;
using vexa::Result;
using vexa::shell::Answer;
using vexa::testing_support::describe;

// Drives the plugin's open command with a recording callback in place of a real opener. open()
// sends the arguments, waits for the answer and returns it, while the callback appends the
// admitted target to opened and finishes at once. Tests can therefore compare both the answer and
// what got past the rule. Each test gets a new fixture, so opened starts empty.
class ShellOpen : public testing::Test {
 protected:
  std::vector<std::string> opened;
  // The callback writes to opened through this, so opened is declared first and outlives the
  // plugin.
  std::unique_ptr<vexa::shell::Plugin> plugin = vexa::plugins::make_shell_plugin(
      [this](std::string uri, std::function<void(Result<void>)> done) {
        opened.push_back(std::move(uri));
        done({});
      });

  Answer open(Json args) {
    auto call = vexa::testing_support::invoke(*plugin, nullptr, "open", std::move(args), nullptr);
    EXPECT_TRUE(call.handled);
    // The time limit turns a lost answer into a failure rather than a hang.
    auto a = call.wait(std::chrono::seconds(5));
    if (!a) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *a;
  }
};

TEST_F(ShellOpen, BuiltInRuleAdmitsWebMailAndPhoneTargets) {
  for (const char* target : {"https://example.com/book?id=1", "http://localhost:8080/", "mailto:reader@example.com",
                             "tel:15550100", "https://ab", "mailto:x?subject=hi there"}) {
    SCOPED_TRACE(target);
    // One fixture serves the whole loop, and the comparison below expects exactly one entry.
    opened.clear();
    Answer a = open({{"path", target}});
    EXPECT_EQ(a.kind, Answer::Kind::Value) << describe(a);
    EXPECT_EQ(a.json, nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{target});
  }
}

TEST_F(ShellOpen, BuiltInRuleRefusesEverythingElse) {
  for (std::string target : {"javascript:alert(1)", "file:///etc/passwd", "https://", "https://x", "mailto:",
                             "tel:+15550100", "HTTPS://example.com", " https://example.com", "ftp://example.com/",
                             "https://\nexample.com", "/usr/bin/xterm", ""}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(open({{"path", target}}).error, "Not allowed to open path " + target);
  }
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShellOpen, NamedApplicationsAndBadArguments) {
  EXPECT_EQ(open({{"path", "https://example.com/"}, {"with", "firefox"}}).error,
            "failed to open https://example.com/ with firefox: opening with a named application is not supported");
  // The rule is decided first, so a refused target says so whatever is named.
  EXPECT_EQ(open({{"path", "file:///etc/passwd"}, {"with", "firefox"}}).error,
            "Not allowed to open path file:///etc/passwd");
  EXPECT_EQ(open(Json::object()).error, "command plugin:shell|open missing required key path");
  EXPECT_EQ(open({{"path", 7}}).error,
            "invalid args `path` for command `plugin:shell|open`: invalid type: integer `7`, expected a string");
  EXPECT_TRUE(opened.empty());

  // A null "with" counts as no application named, so the target is opened.
  Answer a = open({{"path", "https://example.com/"}, {"with", nullptr}});
  EXPECT_EQ(a.kind, Answer::Kind::Value) << describe(a);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});

  auto other = vexa::testing_support::invoke(*plugin, nullptr, "execute", Json{{"program", "sh"}}, nullptr);
  EXPECT_FALSE(other.handled);
}

}  // namespace
