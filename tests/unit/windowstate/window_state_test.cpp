// The window-state plugin: saved when a window closes, given back when the
// next one of that label is created, over a fake window.

#include <gtest/gtest.h>

#include <filesystem>

#include "plugin_caller.hpp"
#include "test_app.hpp"
#include "shell/plugins/window-state/window_state.hpp"

namespace vexa {
namespace {

using namespace plugins::state_flags;
using shell::Payload;

using testing::FakeWindow;

// Each test drives the window-state plugin by hand: launch() builds one over app_, FakeWindow
// objects go through the created and close events, and the JSON state file carries state from one
// plugin to the next. Inner scopes end the first plugin before a second launch, so whatever comes
// back must have come from disk. Checks read both the file text and the window's calls list, which
// shows what the plugin set and in what order.
class WindowStateTest : public ::testing::Test {
 protected:
  std::string state_file() const { return app_.app_config() + "/.window-state.json"; }

  // One launch: a plugin that reads the file as it starts.
  std::unique_ptr<shell::Plugin> launch(std::uint32_t flags = kAll) {
    // The flags given here bound both sides: which fields a close writes and which ones a creation
    // applies.
    auto p = plugins::make_window_state_plugin(".window-state.json", flags);
    EXPECT_TRUE(p->initialize(app_));
    return p;
  }

  testing::TestApp app_;
};

TEST_F(WindowStateTest, SavedOnCloseAndGivenBackOnTheNextCreation) {
  {
    auto plugin = launch();
    FakeWindow first;
    plugin->on_window_created(first);
    EXPECT_TRUE(first.calls.empty());  // nothing saved yet
    first.size = {1024, 700};
    first.position = {100, 50};
    first.decorated = false;
    // The close request itself writes the file; no shutdown step is needed.
    plugin->on_window_close_requested(first);
  }
  EXPECT_EQ(test::read_text(state_file()),
            "{\"main\":{\"maximized\":false,\"fullscreen\":false,\"decorated\":false,\"visible\":true,"
            "\"width\":1024,\"height\":700,\"x\":100,\"y\":50}}");
  // No temporary file may stay beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(state_file() + ".tmp"));

  auto plugin = launch();
  FakeWindow second;
  plugin->on_window_created(second);
  EXPECT_EQ(second.size.width, 1024);
  EXPECT_EQ(second.size.height, 700);
  EXPECT_EQ(second.position.x, 100);
  EXPECT_EQ(second.position.y, 50);
  // Only fields that differ from the new window are set, so maximized, fullscreen and visible
  // cause no call. The order is checked too.
  EXPECT_FALSE(second.decorated);
  // Unchanged states are left alone.
  EXPECT_EQ(second.calls, (std::vector<std::string>{"decorations", "size", "position"}));

  // A window of another label gets nothing of it.
  FakeWindow other("other");
  plugin->on_window_created(other);
  EXPECT_TRUE(other.calls.empty());
}

TEST_F(WindowStateTest, AMaximisedWindowKeepsItsNormalGeometry) {
  {
    auto plugin = launch();
    FakeWindow w;
    w.size = {900, 650};
    w.position = {40, 30};
    plugin->on_window_close_requested(w);
    // The second close must update the two flags only. If it also stored 1920x1080 at 0,0, the
    // 900x650 at 40,30 from the first close would be lost.
    w.maximized = true;
    w.fullscreen = true;
    w.size = {1920, 1080};
    w.position = {0, 0};
    plugin->on_window_close_requested(w);
  }
  auto plugin = launch();
  FakeWindow w;
  plugin->on_window_created(w);
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.fullscreen);
  EXPECT_EQ(w.size.width, 900);
  EXPECT_EQ(w.position.x, 40);
}

TEST_F(WindowStateTest, FlagsChooseWhatIsKeptAndWhatIsGivenBack) {
  FakeWindow w;
  w.size = {700, 500};
  w.position = {5, 6};
  w.visible = false;
  {
    auto plugin = launch(kSize | kVisible);
    plugin->on_window_close_requested(w);
  }
  EXPECT_EQ(test::read_text(state_file()), "{\"main\":{\"visible\":false,\"width\":700,\"height\":500}}");

  // The file holds visible=false, but this launch has kSize alone, so the window stays visible.
  auto plugin = launch(kSize);
  FakeWindow next;
  plugin->on_window_created(next);
  EXPECT_EQ(next.calls, (std::vector<std::string>{"size"}));
  EXPECT_TRUE(next.visible);
  // The page asks for the rest.
  test::Caller caller{app_, *plugin};
  // restore_state finds its window by label through the app, so the window has to be registered
  // first. The flags in the payload count here, not those of the launch.
  app_.add_window(&next);
  EXPECT_EQ(caller.text("restore_state", Payload(Json{{"label", "main"}, {"flags", kVisible}})), "ok: null");
  EXPECT_FALSE(next.visible);
  EXPECT_EQ(caller.text("restore_state", Payload(Json{{"label", "nope"}, {"flags", kAll}})), "error: window not found");
}

TEST_F(WindowStateTest, APositionOffEveryMonitorIsNotGivenBack) {
  test::write_text(state_file(), R"({"main":{"x":5000,"y":5000,"width":640,"height":480}})");
  auto plugin = launch();
  FakeWindow w;
  plugin->on_window_created(w);
  // The size is still applied; only the position is dropped, leaving the fake's own x of 10.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size"}));
  EXPECT_EQ(w.position.x, 10);

  // Partly on the screen is on the screen.
  test::write_text(state_file(), R"({"main":{"x":-100,"y":-10,"width":640,"height":480}})");
  auto again = launch();
  FakeWindow v;
  again->on_window_created(v);
  EXPECT_EQ(v.position.x, -100);
}

TEST_F(WindowStateTest, AMissingOrDamagedFileIsIgnored) {
  // Covers empty text, broken JSON, a wrong root type, wrong field types and a wrong entry type.
  // None may set anything on the window.
  for (const char* text : {"", "{not json", "[1,2]", R"({"main":{"width":"wide","x":1.5,"maximized":3}})",
                           R"({"main":[]})"}) {
    test::write_text(state_file(), text);
    auto plugin = launch();
    FakeWindow w;
    plugin->on_window_created(w);
    EXPECT_TRUE(w.calls.empty()) << text;
    // A bad file must not block saving: the next close replaces it with valid JSON holding the
    // fake's default width of 800.
    plugin->on_window_close_requested(w);
    auto parsed = parse_json(test::read_text(state_file()));
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ((*parsed)["main"]["width"], 800) << text;
  }
}

TEST_F(WindowStateTest, CommandsOfThePage) {
  auto plugin = launch();
  test::Caller caller{app_, *plugin};
  EXPECT_EQ(caller.text("filename", Payload(Json::object())), "ok: \".window-state.json\"");
  FakeWindow a("main"), b("second");
  b.size = {300, 200};
  app_.add_window(&a);
  app_.add_window(&b);
  // One command saves every registered window without a close, each under its own label.
  EXPECT_EQ(caller.text("save_window_state", Payload(Json{{"flags", kSize}})), "ok: null");
  EXPECT_EQ(test::read_text(state_file()),
            "{\"main\":{\"width\":800,\"height\":600},\"second\":{\"width\":300,\"height\":200}}");
  EXPECT_EQ(caller.text("save_window_state", Payload(Json::object())),
            "error: command plugin:window-state|save_window_state missing required key flags");
  shell::Invocation inv;
  // An unknown command is reported as not handled through the return value.
  EXPECT_FALSE(plugin->handle("forget", inv));
}

}  // namespace
}  // namespace vexa
