/*
 * Checks the application's own commands from name matching to the text of their answers. Most
 * tests build a Call, hand its invocation to dispatch_command and compare the answer as one
 * string; the last one goes through a Router to show how page permissions bear on these names.
 * Request decoding and response serialisation are also tested directly, without a dispatch. The
 * pending deep link and the cancelled downloads are reached through free functions rather than
 * through the app, so a test that changes them should leave them as it found them.
 */
#include <gtest/gtest.h>

#include "test_app.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/proxied_fetch.hpp"
#include "shell/core/acl.hpp"
#include "shell/core/router.hpp"

using namespace vexa;
using vexa::testing::Call;
using vexa::testing::TestApp;

namespace {

// Folds the three possible outcomes into one string: not claimed by the dispatcher, answered with
// a value, or answered with an error. The answer is awaited only when the command was claimed,
// since otherwise nobody would send one. payload_json must be valid JSON, because the parse result
// is dereferenced without a check.
std::string run(TestApp& app, const char* command, const char* payload_json) {
  Call c(app, command, shell::Payload(*parse_json(payload_json)));
  bool handled = app::dispatch_command(c.inv);
  if (!handled) return "not handled";
  return c.result();
}

}  // namespace

// Length alone does not settle a match: download_file and updater_check both have 13 characters.
// The refused names cover one character too few or too many and the right length with a different
// case.
TEST(DispatchCommand, MatchesTheEightNamesByLengthThenBytes) {
  const char* handled[] = {"app_fetch", "download_file", "updater_check", "cancel_download", "get_pending_deep_link",
                           "should_use_proxy_fetch", "download_file_to_memory", "updater_download_and_install"};
  for (const char* name : handled) EXPECT_TRUE(app::match_command(name)) << name;
  const char* not_handled[] = {"", "app_fetc", "Download_file", "download_files", "download_filE", "DOWNLOAD_FILE",
                               "cancel_downloads", "updater_checks", "plugin:fs|read_file"};
  for (const char* name : not_handled) EXPECT_FALSE(app::match_command(name)) << name;
  // The explicit length of 14 takes in the 13 letters and the NUL after them. Built from the
  // literal alone, the view would stop at the NUL and match.
  EXPECT_FALSE(app::match_command(std::string_view("download_file\0", 14)));
}

TEST(DispatchCommand, InlineCommandsAnswerBeforeReturning) {
  TestApp app;
  EXPECT_EQ(run(app, "should_use_proxy_fetch", "{}"), "ok: false");
  EXPECT_EQ(run(app, "should_use_proxy_fetch", R"({"anything":1})"), "ok: false");
  EXPECT_EQ(run(app, "get_pending_deep_link", "{}"), "ok: null");
  app::pending_deep_link().replace("vexa:///read/1/2");
  // The second replace overwrites the first, so only the later link is delivered. Reading it also
  // clears it, which is why the next call answers null.
  app::pending_deep_link().replace("vexa:///read/3/4");
  EXPECT_EQ(run(app, "get_pending_deep_link", "{}"), "ok: \"vexa:///read/3/4\"");
  EXPECT_EQ(run(app, "get_pending_deep_link", "{}"), "ok: null");
  EXPECT_EQ(run(app, "cancel_download", R"({"id":"no-such-download"})"), "ok: null");
  // Cancelling an id that no download uses still succeeds and is remembered. The removal proves
  // that the id was recorded and also takes it out of the shared set again.
  EXPECT_TRUE(app::cancelled_downloads().remove("no-such-download"));
  EXPECT_EQ(run(app, "cancel_download", "{}"), "error: command cancel_download missing required key id");
  EXPECT_EQ(run(app, "no_such_command", "{}"), "not handled");
}

// Bad arguments do not make a command unhandled: the dispatcher claims it by name and the
// complaint arrives as its answer. For download_file the headers must be a map, whereas the
// request of app_fetch takes a sequence of pairs.
TEST(DispatchCommand, TaskCommandsReadTheirArgumentsInTheTask) {
  TestApp app;
  EXPECT_EQ(run(app, "download_file", R"({"id":"1","url":"http://127.0.0.1:1/x","headers":[]})"),
            "error: command download_file missing required key filename");
  EXPECT_EQ(run(app, "download_file", R"({"id":"1","url":"u","filename":"f","headers":["accept"]})"),
            "error: invalid args `headers` for command `download_file`: invalid type: sequence, expected a map");
  EXPECT_EQ(run(app, "updater_check", R"({"token":5})"),
            "error: invalid args `token` for command `updater_check`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run(app, "app_fetch", "{}"), "error: command app_fetch missing required key request");
  // This request is complete, so it gets past decoding and fails only at the transport. The
  // expected text holds on platforms other than Windows.
  EXPECT_EQ(run(app, "app_fetch", R"({"request":{"url":"https://a.example/"}})"),
            "error: WinHTTP transport is only available on Windows");
}

// A request may be an object or a positional array in the order url, method, headers, body. Absent
// trailing parts take defaults, so an array with just a url becomes GET with 0 headers and no
// body. An empty array or one with five elements is refused with its length, and an unknown object
// key is ignored.
TEST(HttpRequestDecoding, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* expected;  // "url method headers body" or the failure
  } cases[] = {
      {R"({"url":"https://a/"})", "https://a/ GET 0 none"},
      {R"({"url":"https://a/","method":"POST","headers":[["a","b"]],"body_b64":"eA==","extra":1})",
       "https://a/ POST 1 eA=="},
      {R"({"url":"https://a/","body_b64":null})", "https://a/ GET 0 none"},
      {R"(["https://a/"])", "https://a/ GET 0 none"},
      {R"(["https://a/","PUT",[["x","y"],["z","w"]],"AA=="])", "https://a/ PUT 2 AA=="},
      {R"({})", "missing field `url`"},
      {R"([])", "invalid length 0, expected struct HttpRequest with 4 elements"},
      {R"(["a","GET",[],null,5])", "invalid length 5, expected struct HttpRequest with 4 elements"},
      {R"("https://a/")", "invalid type: string \"https://a/\", expected struct HttpRequest"},
      {R"(5)", "invalid type: integer `5`, expected struct HttpRequest"},
      {R"({"url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"url":"u","headers":{"a":"b"}})", "invalid type: map, expected a sequence"},
      {R"({"url":"u","headers":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_tracking_duplicates(c.json);
    ASSERT_TRUE(parsed) << c.json;
    auto r = app::decode_http_request(parsed->value, parsed->duplicates);
    // Success and failure are reduced to one string for the table. The four-element array gives
    // its url, then PUT, 2 for the two header pairs, and AA== for the body, which stays in base64.
    // A null body reads as none, just like an absent one.
    std::string got = r ? r->url + " " + r->method + " " + std::to_string(r->headers.size()) + " " +
                              r->body_b64.value_or("none")
                        : r.error();
    EXPECT_EQ(got, c.expected) << c.json;
  }
  // A key given twice inside the request object.
  TestApp app;
  auto parsed = parse_json_tracking_duplicates(R"({"request":{"url":"https://a/","url":"https://b/"}})");
  Call c(app, "app_fetch", shell::Payload(parsed->value));
  // The repeated keys travel beside the parsed value and have to be attached before the dispatch.
  // Without them the decoder would have nothing to tell it that url was given twice.
  c.inv.payload.set_duplicates(parsed->duplicates);
  ASSERT_TRUE(app::dispatch_command(c.inv));
  EXPECT_EQ(c.result(), "error: invalid args `request` for command `app_fetch`: duplicate field `url`");
}

// The dump is compared as text, so key order counts. Headers come out as an array of pairs, and an
// empty body is written as an empty string instead of being left out.
TEST(HttpResponse, SerialisesKeysInOrder) {
  app::HttpResponse r{204, {{"a", "b"}}, ""};
  EXPECT_EQ(dump_json(app::to_json(r)), R"({"status":204,"headers":[["a","b"]],"body_b64":""})");
}

TEST(DispatchCommand, APageWithNoPermissionsReachesTheEightCommands) {
  TestApp app;
  // Default-constructed permissions grant nothing and the plugin list is empty, so whatever
  // answers a local page must come from the dispatch function.
  auto nothing_granted = std::make_shared<shell::AccessLayer>(shell::PagePermissions{});
  shell::Router router(nothing_granted, {}, app::dispatch_command);
  const char* names[] = {"app_fetch", "download_file", "updater_check", "cancel_download", "get_pending_deep_link",
                         "should_use_proxy_fetch", "download_file_to_memory", "updater_download_and_install"};
  for (const char* name : names) {
    Call c(app, name, shell::Payload(Json::object()));
    router.route(std::move(c.inv));
    std::string result = c.result();
    // Commands that need arguments answer with an error here because the payload is empty. The
    // test therefore only rules out the two router refusals and accepts other results.
    EXPECT_EQ(result.find("not allowed by ACL"), std::string::npos) << name << ": " << result;
    EXPECT_EQ(result.find("not found"), std::string::npos) << name << ": " << result;
  }
  // The same names from a remote page are refused by the table.
  Call remote(app, "download_file", shell::Payload(Json::object()));
  // Only the caller changes: the same router and the same name are now refused before the
  // dispatcher is reached. Both fields are set before the invocation is moved into the router.
  remote.inv.caller.local = false;
  remote.inv.caller.page_url = "https://elsewhere.example";
  router.route(std::move(remote.inv));
  EXPECT_EQ(remote.result(), "error: Command download_file not allowed by ACL");
}
