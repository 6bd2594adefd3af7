/*
 * Routes a command to a plugin or to the application's own handler and answers through the call's
 * responder. Names of the form plugin:name|command must pass the access table before the plugin is
 * looked up; other names go to the handler function given to the router. The tests build a small
 * table and one plugin, send calls made by call(), and compare the recorded answer as text.
 */
#include <gtest/gtest.h>

#include "shell/core/acl.hpp"
#include "shell/core/router.hpp"

using namespace vexa;
using namespace vexa::shell;

namespace {

// An empty optional means that no answer has come yet.
struct Recorded {
  std::optional<Answer> answer;
};

// The responder writes into rec by reference, so rec must outlive the invocation. The window and
// webview labels stay at their defaults, which the grants for "main" match.
Invocation call(std::string command, Recorded& rec, bool local = true) {
  Invocation inv;
  inv.command = std::move(command);
  inv.caller.local = local;
  inv.caller.page_url = local ? "app://localhost" : "https://evil.example";
  inv.responder = Responder([&rec](Answer a) { rec.answer = std::move(a); });
  return inv;
}

class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  // Returning false means the plugin does not know the command; the router turns that into a "not
  // found" error.
  bool handle(std::string_view command, Invocation& inv) override {
    if (command != "read_file") return false;
    seen_scopes = inv.scopes ? inv.scopes->allow().size() : 0;
    inv.responder.resolve("read");
    return true;
  }
  std::size_t seen_scopes = 0;
};

// Grants more than the plugin can do, on purpose: write_file is allowed but not handled, and os is
// allowed but has no plugin. That separates "not found" from "not allowed".
std::shared_ptr<const AccessLayer> table() {
  PagePermissions p;
  CommandGrant g;
  g.windows.push_back(patterns::Glob::literal("main"));
  g.webviews.push_back(patterns::Glob::literal("main"));
  p.allowed["plugin:fs|read_file"].push_back(g);
  p.allowed["plugin:fs|write_file"].push_back(g);
  p.allowed["plugin:os|locale"].push_back(g);
  // This scope belongs to the whole fs plugin, not to one command, and is the single entry that
  // EchoPlugin counts.
  p.global_scopes["fs"].allow.push_back(Json{{"path", "$APPDATA/**"}});
  return std::make_shared<AccessLayer>(std::move(p));
}

// A missing answer becomes readable text, so a comparison fails with a clear message and nothing
// empty is dereferenced.
std::string text_of(const Recorded& r) {
  if (!r.answer) return "<no answer>";
  if (r.answer->kind == Answer::Kind::Error) return "error: " + r.answer->error;
  return dump_json(r.answer->json);
}

}  // namespace

// Permission is decided before existence: hostname is refused by the table although there is no os
// plugin at all. The application's own commands need no grant when the page is local, but are
// refused for a remote one.
TEST(Router, DecidesEveryCallWithExactlyOneAnswer) {
  EchoPlugin fs;
  int handled = 0;
  Router router(table(), {&fs}, [&](Invocation& inv) {
    if (inv.command != "download_file") return false;
    ++handled;
    inv.responder.resolve(true);
    return true;
  });
  struct Case {
    const char* command;
    bool local;
    const char* expected;
  } cases[] = {
      {"plugin:fs|read_file", true, "\"read\""},
      {"plugin:fs|write_file", true, "error: Command plugin:fs|write_file not found"},
      {"plugin:fs|remove", true, "error: Command plugin:fs|remove not allowed by ACL"},
      {"plugin:os|locale", true, "error: plugin os not found"},
      {"plugin:os|hostname", true, "error: Command plugin:os|hostname not allowed by ACL"},
      {"plugin:fs|read_file", false, "error: Command plugin:fs|read_file not allowed by ACL"},
      {"download_file", true, "true"},
      {"download_file", false, "error: Command download_file not allowed by ACL"},
      {"Download_file", true, "error: Command Download_file not found"},
      {"nothing", true, "error: Command nothing not found"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    router.route(call(c.command, rec, c.local));
    EXPECT_EQ(text_of(rec), c.expected) << c.command << (c.local ? " local" : " remote");
  }
  // Of the two download_file calls, the remote one must be stopped before it reaches the handler.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(fs.seen_scopes, 1u);
}

// The command is granted and the page is local; the labels alone differ from "main", so they alone
// cause the refusal.
TEST(Router, OtherWindowLabelsAreRefused) {
  EchoPlugin fs;
  Router router(table(), {&fs}, nullptr);
  Recorded rec;
  Invocation inv = call("plugin:fs|read_file", rec);
  inv.caller.window = "settings";
  inv.caller.webview = "settings";
  router.route(std::move(inv));
  EXPECT_EQ(text_of(rec), "error: Command plugin:fs|read_file not allowed by ACL");
}
