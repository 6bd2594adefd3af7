/*
 * Drives the built-in modules by command name and JSON payload, the way a page would call them.
 * Each test builds an application handle, initializes one module on it and compares the outcome as
 * a single text, so that values, errors and unknown commands fit in the same tables. The event
 * test also follows a listener from registration to removal, through the scripts the event bus
 * hands out.
 */
#include <gtest/gtest.h>

#include "context/configuration.hpp"
#include "test_app.hpp"
#include "shell/plugins/core/core_modules.hpp"

using namespace vexa;
using vexa::testing::Call;
using vexa::testing::TestApp;

namespace {

// The payload must be valid JSON, since the parse result is dereferenced unchecked. A command the
// module does not handle gives "not found"; otherwise the text starts with "ok: " or "error: ".
std::string call(shell::Plugin& module, shell::App& app, std::string_view command, const char* payload) {
  Call c(app, "plugin:" + std::string(module.name()) + "|" + std::string(command), shell::Payload(*parse_json(payload)));
  if (!module.handle(command, c.inv)) return "not found";
  return c.result();
}

}  // namespace

TEST(PathModule, PathArithmetic) {
  TestApp app;
  auto path = shell::make_path_module();
  ASSERT_TRUE(path->initialize(app));
  // The first row joins to /a/b/../c/d, where ".." cancels b and leaves /a/c/d. Empty pieces are
  // skipped, and resolve starts again at each absolute path, so /c drops /a/b.
  struct Case {
    const char* command;
    const char* payload;
    const char* expected;
  } cases[] = {
      {"join", R"({"paths":["/a","b/","../c","d"]})", "ok: \"/a/c/d\""},
      {"join", R"({"paths":["a","","b"]})", "ok: \"a/b\""},
      {"normalize", R"({"path":"/a/./b//c/../d/"})", "ok: \"/a/b/d\""},
      {"normalize", R"({"path":""})", "ok: \".\""},
      {"dirname", R"({"path":"/a/b/c.txt"})", "ok: \"/a/b\""},
      {"basename", R"({"path":"/a/b/c.txt"})", "ok: \"c.txt\""},
      {"basename", R"({"path":"/a/b/c.txt","ext":".txt"})", "ok: \"c\""},
      {"extname", R"({"path":"/a/book.pdf"})", "ok: \"pdf\""},
      {"extname", R"({"path":"/a/book"})", "error: path has no extension"},
      {"is_absolute", R"({"path":"/x"})", "ok: true"},
      {"is_absolute", R"({"path":"x"})", "ok: false"},
      {"resolve", R"({"paths":["/a","b","/c","d"]})", "ok: \"/c/d\""},
      {"resolve_directory", R"({"directory":99})", "error: unknown base directory 99"},
      {"resolve_directory", R"({"directory":14,"path":"../outside"})",
       "error: path must stay inside its base directory"},
      {"dirname", R"({})", "error: command plugin:path|dirname missing required key path"},
      {"nothing", R"({})", "not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(*path, app, c.command, c.payload), c.expected) << c.command << " " << c.payload;

  // The data folder depends on the environment, so the expected text is computed here rather than
  // written in the table.
  std::string data = "ok: " + dump_json(Json(*app.directories().app_data()));
  EXPECT_EQ(call(*path, app, "resolve_directory", R"({"directory":14})"), data);
  EXPECT_EQ(call(*path, app, "resolve_directory", R"({"directory":14,"path":"folioport/x.pdf"})"),
            "ok: " + dump_json(Json(*app.directories().app_data() + "/folioport/x.pdf")));
}

TEST(AppModule, IdentityFromTheContext) {
  TestApp app;
  auto& ctx = app.mutable_context();
  ctx.config = context::make_configuration();
  ctx.package = context::make_package_info();
  auto module = shell::make_app_module();
  ASSERT_TRUE(module->initialize(app));
  EXPECT_EQ(call(*module, app, "version", "{}"), "ok: \"6.1.14\"");
  EXPECT_EQ(call(*module, app, "name", "{}"), "ok: \"Vexa vUvivi\"");
  EXPECT_EQ(call(*module, app, "identifier", "{}"), "ok: \"com.Folioport.vexa\"");
  EXPECT_EQ(call(*module, app, "bundle_type", "{}"), "ok: \"app\"");
  // The module leaves this command unhandled, which differs from answering it with an error.
  EXPECT_EQ(call(*module, app, "set_app_theme", "{}"), "not found");
}

TEST(EventModule, ListenEmitUnlistenFromThePage) {
  TestApp app;
  std::vector<std::string> scripts;
  // Scripts meant for a page are collected here instead of being run.
  app.events().set_delivery([&](const std::string&, std::string script) { scripts.push_back(std::move(script)); });
  auto module = shell::make_event_module();
  ASSERT_TRUE(module->initialize(app));
  std::string id = call(*module, app, "listen", R"({"event":"e-1","target":{"kind":"Any"},"handler":7})");
  ASSERT_EQ(id.rfind("ok: ", 0), 0u) << id;
  EXPECT_EQ(call(*module, app, "emit", R"({"event":"e-1","payload":{"a":1}})"), "ok: null");
  ASSERT_EQ(scripts.size(), 1u);
  // The handler number given to listen comes back as the first argument of the dispatch call.
  EXPECT_NE(scripts[0].find("dispatch(7,"), std::string::npos);
  // Dropping the four characters of "ok: " leaves the bare listener number, which is spliced into
  // the payload.
  EXPECT_EQ(call(*module, app, "unlisten", (R"({"event":"e-1","eventId":)" + id.substr(4) + "}").c_str()), "ok: null");
  EXPECT_EQ(call(*module, app, "emit", R"({"event":"e-1"})"), "ok: null");
  // The second emit succeeds but produces no script, so the count is still 1.
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_EQ(call(*module, app, "listen", R"({"event":"bad name","handler":1})"), "error: invalid event name: bad name");
}
