/*
 * Carries named events to native callbacks and to listeners inside web pages. A native listener is
 * called with the JSON payload, while for a page listener the bus builds a script and hands it,
 * with the webview's label, to the function given to set_delivery. The tests put a recording
 * function there and inspect what arrives.
 */
#include <gtest/gtest.h>

#include "shell/core/event_bus.hpp"

using namespace vexa;
using namespace vexa::shell;

TEST(EventBus, NativeAndPageListenersEachGetTheEvent) {
  EventBus bus;
  std::vector<std::pair<std::string, std::string>> delivered;
  bus.set_delivery([&](const std::string& webview, std::string script) { delivered.emplace_back(webview, script); });
  std::vector<Json> native;
  bus.listen("reader-deep-link", [&](const Json& p) { native.push_back(p); });
  // Two numbers are in play: 42 is handed back to the page as the argument of dispatch, while the
  // returned id is the bus's own and is what unlisten takes.
  auto page = bus.listen_page("reader-deep-link", "main", 42);
  bus.listen_page("other-event", "main", 43);

  ASSERT_TRUE(bus.emit("reader-deep-link", Json("vexa:///read/1/2")));
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(native[0], "vexa:///read/1/2");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  EXPECT_EQ(delivered[0].second,
            "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.dispatch(42,{\"event\":\"reader-deep-link\",\"id\":" +
                std::to_string(page) + ",\"payload\":\"vexa:///read/1/2\"})");

  bus.unlisten(page);
  delivered.clear();
  ASSERT_TRUE(bus.emit("reader-deep-link", Json(1)));
  EXPECT_TRUE(delivered.empty());
  // Removing the page listener leaves the native one in place, so it has now seen both events.
  EXPECT_EQ(native.size(), 2u);
}

TEST(EventBus, EmitToReachesOneWebViewAndForgetDropsItsListeners) {
  EventBus bus;
  std::vector<std::string> targets;
  bus.set_delivery([&](const std::string& webview, std::string) { targets.push_back(webview); });
  bus.listen_page("e", "main", 1);
  bus.listen_page("e", "other", 2);
  // Both webviews listen to "e", so the target label alone decides who gets it.
  ASSERT_TRUE(bus.emit_to("other", "e", nullptr));
  EXPECT_EQ(targets, std::vector<std::string>{"other"});
  bus.forget_webview("other");
  targets.clear();
  ASSERT_TRUE(bus.emit("e", nullptr));
  EXPECT_EQ(targets, std::vector<std::string>{"main"});
}

TEST(EventBus, RefusesNamesOutsideItsAlphabet) {
  EventBus bus;
  EXPECT_TRUE(EventBus::valid_event_name("deep-link://new-url"));
  EXPECT_TRUE(EventBus::valid_event_name("download-progress"));
  EXPECT_FALSE(EventBus::valid_event_name(""));
  EXPECT_FALSE(EventBus::valid_event_name("a\"b"));
  // The event name is written into the script text, where a quote could end a string early.
  EXPECT_FALSE(bus.emit("x');alert(1);('", nullptr));
}

// The inner emit runs while the outer one is still calling its listener, so the bus must not hold
// a plain lock during callbacks. Both have finished when the outer emit returns, hence the direct
// check of the counter.
TEST(EventBus, ListenerMayEmitWithoutDeadlock) {
  EventBus bus;
  int second = 0;
  bus.listen("first", [&](const Json&) { (void)bus.emit("second", nullptr); });
  bus.listen("second", [&](const Json&) { ++second; });
  ASSERT_TRUE(bus.emit("first", nullptr));
  EXPECT_EQ(second, 1);
}
