// The three plugins behind the real router and the application's own page
// permissions: the scopes that reach them are the ones the page is granted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "context/manifests.hpp"
#include "context/page_permissions.hpp"
#include "loopback_server.hpp"
#include "plugin_harness.hpp"
#include "shell/core/router.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "shell/plugins/opener/opener.hpp"
#include "shell/plugins/shell/shell_plugin.hpp"
#include "test_app.hpp"

namespace {

using vexa::Json;
using vexa::Result;
using vexa::shell::Answer;
using vexa::testing_support::describe;
using vexa::testing_support::Recorder;

// Drives the plugins through Router and AccessLayer instead of calling handle() directly, so both
// the permission table and the scopes it hands over are exercised. Member order matters: record
// captures this and writes to opened, and the opener and shell plugins are built from record, so
// each has to be declared after what it uses. The router holds raw pointers to the plugins and is
// declared last, which means it is destroyed first.
class PageRouting : public testing::Test {
 protected:
  void SetUp() override {
    // The permissions are built from the catalogue before the catalogue is moved into the access
    // layer. Swapping the steps would build them from a moved-from object.
    auto catalogue = vexa::context::build_manifest_catalogue();
    auto permissions = vexa::context::build_page_permissions(catalogue);
    ASSERT_TRUE(permissions) << permissions.error();
    auto access = std::make_shared<vexa::shell::AccessLayer>(std::move(*permissions), std::move(catalogue));
    // The loop runs before the router exists, so no command can reach a plugin that has not been
    // initialised. A fatal assertion here ends SetUp, and GoogleTest then skips the test body.
    for (auto* p : {http.get(), opener.get(), shell.get()}) ASSERT_TRUE(p->initialize(app));
    router = std::make_unique<vexa::shell::Router>(
        access, std::vector<vexa::shell::Plugin*>{http.get(), opener.get(), shell.get()}, nullptr);
  }

  // Sends one command through the router and blocks until the recorder has its answer. A timeout
  // is reported with ADD_FAILURE and an empty Answer, because the ASSERT macros cannot be used in
  // a function that returns a value. The responder shares ownership of the recorder's state, so an
  // answer arriving after the timeout still has somewhere to go.
  Answer route(const std::string& command, Json args) {
    Recorder recorder;
    vexa::shell::Invocation inv;
    inv.command = command;
    inv.payload = std::move(args);
    inv.responder = recorder.responder();
    inv.app = &app;
    router->route(std::move(inv));
    auto a = recorder.wait();
    if (!a) {
      ADD_FAILURE() << command << ": no answer";
      return {};
    }
    return *a;
  }

  vexa::testing::TestApp app;
  std::vector<std::string> opened;
  // Stands in for the system's default handler: it notes the URI and reports success at once, so
  // nothing is launched. The opener and shell plugins both get it and therefore append to the same
  // list.
  vexa::plugins::DefaultHandler record = [this](std::string uri, std::function<void(Result<void>)> done) {
    opened.push_back(std::move(uri));
    done({});
  };
  std::unique_ptr<vexa::shell::Plugin> http = vexa::plugins::make_http_plugin();
  std::unique_ptr<vexa::shell::Plugin> opener = vexa::plugins::make_opener_plugin(record);
  std::unique_ptr<vexa::shell::Plugin> shell = vexa::plugins::make_shell_plugin(record);
  std::unique_ptr<vexa::shell::Router> router;
};

TEST_F(PageRouting, HttpFetchFamilyUnderTheGrantedScope) {
  auto server = vexa::test::LoopbackServer::start("http_server.py");
  ASSERT_TRUE(server) << server.error();
  auto config = [](const std::string& url) {
    return Json{{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}}}};
  };

  Answer refused = route("plugin:http|fetch", config("file:///etc/passwd"));
  EXPECT_EQ(refused.error, "url not allowed on the configured scope: file:///etc/passwd");

  // A URL with an explicit port passes; the whole family is granted.
  Answer rid = route("plugin:http|fetch", config(server->url("/bytes?n=70000")));
  ASSERT_EQ(rid.kind, Answer::Kind::Value) << describe(rid);
  // Two ids are in play. The one from fetch names the request and is passed to fetch_send; the one
  // inside the head names the body and is passed to the read and cancel commands.
  Answer head = route("plugin:http|fetch_send", {{"rid", rid.json}});
  ASSERT_EQ(head.kind, Answer::Kind::Value) << describe(head);
  EXPECT_EQ(head.json["status"], 200);
  Answer chunk = route("plugin:http|fetch_read_body", {{"rid", head.json["rid"]}});
  ASSERT_EQ(chunk.kind, Answer::Kind::Raw) << describe(chunk);
  // Only non-emptiness is checked, so the test does not depend on how the 70000 bytes are split
  // into chunks.
  EXPECT_FALSE(chunk.bytes.empty());
  EXPECT_EQ(route("plugin:http|fetch_cancel_body", {{"rid", head.json["rid"]}}).kind, Answer::Kind::Value);
  // The request's id no longer resolves once the request has been sent, so a late cancel gets an
  // error naming that id.
  Answer late = route("plugin:http|fetch_cancel", {{"rid", rid.json}});
  EXPECT_EQ(late.error, "resource id " + rid.json.dump() + " is invalid");
}

TEST_F(PageRouting, OpenerAndShellUnderTheGrantedRules) {
  EXPECT_EQ(route("plugin:opener|open_url", {{"url", "https://example.com/"}}).kind, Answer::Kind::Value);
  EXPECT_EQ(route("plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "inAppBrowser"}}).kind,
            Answer::Kind::Value);
  EXPECT_EQ(route("plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "safari"}}).error,
            "Not allowed to open url https://example.com/ with safari");
  EXPECT_EQ(route("plugin:opener|open_url", {{"url", "mailto:reader@example.com"}}).error,
            "Not allowed to open url mailto:reader@example.com");
  // The same mailto address that the opener has just refused is admitted here: each plugin is
  // judged by the scope granted to its own command.
  EXPECT_EQ(route("plugin:shell|open", {{"path", "mailto:reader@example.com"}}).kind, Answer::Kind::Value);
  EXPECT_EQ(route("plugin:shell|open", {{"path", "javascript:alert(1)"}}).error,
            "Not allowed to open path javascript:alert(1)");
  // Commands the page is not granted never reach the plugins.
  EXPECT_EQ(route("plugin:opener|open_path", {{"path", "/etc"}}).error,
            "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_EQ(route("plugin:shell|execute", {{"program", "sh"}}).error,
            "Command plugin:shell|execute not allowed by ACL");
  // Three entries remain from the whole test: two from the admitted opener calls and one from the
  // shell call. The refused calls added nothing.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/", "https://example.com/",
                                              "mailto:reader@example.com"}));
}

}  // namespace
