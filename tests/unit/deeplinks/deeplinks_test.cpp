// Reader links, the deep-link listener, the second-launch callback and the
// deep-link plugin's start URLs.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "context/configuration.hpp"
#include "lib/app_state.hpp"
#include "lib/deep_links.hpp"
#include "shell/core/runtime.hpp"
#include "shell/plugins/deep-link/deep_link.hpp"
#include "test_app.hpp"

namespace vexa {
namespace {

using testing::TestApp;

// The deep-link schemes of the program's configuration.
void configure_deep_links(TestApp& app) {
  // Start from an empty object so that the deep-link entry is the whole plugin configuration.
  app.mutable_context().config.plugins = Json::object();
  app.mutable_context().config.plugins["deep-link"] = {
      {"desktop", {{"schemes", Json::array({"vexa", "com.vexa.vuvivi"})}}}};
}

// Hosts for the table below are passed in explicitly, which keeps its rows independent of the
// configured hosts. They are in lower case, because the host of a link is lowered before it is
// compared.
constexpr std::array<std::string_view, 4> kHosts = {"read.example", "read-test.example", "brand.example",
                                                    "brand-test.example"};

// One row: a raw link text and whether it must count as a reader link. The text goes in as it
// stands, without being parsed and written out as a URL first.
struct ReaderCase {
  const char* text;
  bool reader;
};

// Two rule sets are covered. A custom scheme needs a path that starts with "/read/" and its
// authority is ignored, while https also needs the whole authority to equal one of the hosts. That
// is why a port, a user name or a trailing dot makes an https link fail although it would reach
// the same host.
TEST(IsReaderLink, Table) {
  const ReaderCase cases[] = {
      // Custom schemes: three slashes, then "read/".
      {"vexa:///read/cloud1/book2", true},
      {"vexa:///read/cloud1/book2?p=12&note=3", true},
      {"vexa:///read/", true},
      {"folioport:///read/c/b", true},
      {"folioport-test:///read/c/b", true},
      {"vexa-test:///read/c/b", true},
      {"vexa://read/cloud1/book2", false},     // two slashes: "read" is the authority
      {"vexa:///reader/cloud1/book2", false},  // the older "/reader/" form is not recognised here
      {"vexa:///read", false},
      {"vexa://anyhost/read/c/b", true},       // the authority of a custom scheme is not looked at
      {"vexa://host?/read/c/b", false},        // authority ended at "?": no path
      {"vexa://host#/read/c/b", false},
      {"VEXA:///read/c/b", false},             // the scheme is compared byte for byte
      {"vexa:/read/c/b", false},               // no "://"
      {"com.vexa.vuvivi:///read/c/b", false},  // a sign-in scheme is not a reader scheme
      // https to one of the four hosts, "/read/" or "/native/read/".
      {"https://brand.example/read/c/b", true},
      {"https://read.example/read/c/b", true},
      {"https://read-test.example/native/read/c/b?p=1#x", true},
      {"https://brand-test.example/native/read/c/b", true},
      {"https://brand.example/read", false},
      {"https://brand.example/native/read", false},
      {"https://brand.example/reader/c/b", false},
      {"https://brand.example/native/reader/c/b", false},
      {"https://BRAND.Example/read/c/b", true},   // host letters are lowered
      {"HTTPS://brand.example/read/c/b", false},  // the scheme is not
      {"Https://brand.example/read/c/b", false},
      {"https://brand.example:443/read/c/b", false},  // a port makes the authority differ
      {"https://user@brand.example/read/c/b", false},
      {"https://brand.example./read/c/b", false},
      {"https://brand.example.evil/read/c/b", false},
      {"https://other.example/read/c/b", false},
      {"https:///read/c/b", false},                  // empty authority
      {"https://brand.example?next=/read/c/b", false},
      {"https://brand.example#/read/c/b", false},
      {"http://brand.example/read/c/b", false},
      {"https://bränd.example/read/c/b", false},
      {"https://brand.example/read/wolkë/bøk", true},
      {"", false},
      {"://", false},
      {"vexa://", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::is_reader_link(c.text, kHosts), c.reader) << c.text;
  }
}

TEST(IsReaderLink, ConfiguredHostsAreTheFourWebAppHosts) {
  // Here the host argument is left out, so the configured hosts apply. Each must accept both path
  // forms, and none may match once a port is added.
  for (std::string_view host : context::web_app_hosts()) {
    std::string h(host);
    EXPECT_TRUE(app::is_reader_link("https://" + h + "/read/c/b")) << h;
    EXPECT_TRUE(app::is_reader_link("https://" + h + "/native/read/c/b")) << h;
    EXPECT_FALSE(app::is_reader_link("https://" + h + ":8443/read/c/b")) << h;
  }
}

// ---------------------------------------------------------------------------
// Listener and second-launch callback.

struct Sent {
  std::string event;
  Json payload;
  // Empty when the slot held nothing at the moment the event arrived.
  std::optional<std::string> pending_when_sent;
};

// Records what the code under test sends, and what the pending slot holds at
// the moment of sending (put back afterwards).
class Recorder {
 public:
  // The listeners capture this recorder and are not removed by it, so nothing may be emitted on
  // the app once the recorder is gone. The names are string literals, so the captured pointers
  // stay valid after the loop.
  explicit Recorder(TestApp& app) {
    for (const char* name : {"reader-deep-link", "oauth-callback"}) {
      app.events().listen(name, [this, name](const Json& payload) {
        // Looking into the slot means emptying it, so a value found is put back at once. Without
        // that, the later checks of the slot would find it empty.
        auto pending = app::pending_deep_link().take();
        if (pending) app::pending_deep_link().replace(*pending);
        // Events can arrive on another thread, as in the second-launch test, so the list is
        // guarded.
        std::lock_guard lock(mutex_);
        sent_.push_back({name, payload, pending});
      });
    }
  }
  // Hands out a copy taken under the lock, so callers can index it without holding anything.
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

// A final newline adds no empty last line: "a\nb\n" gives two lines, and empty output gives none.
// Expected lists can therefore be compared for equality.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Takes the third configured host, so that list must keep at least three entries.
std::string brand_host() { return std::string(context::web_app_hosts()[2]); }

// The pending link lives in one slot shared by the whole process. It is emptied before and after
// each test, so a link left by one test cannot satisfy or spoil the checks of the next.
class DeepLinks : public ::testing::Test {
 protected:
  void SetUp() override { (void)app::pending_deep_link().take(); }
  void TearDown() override {
    // A poster set by a test refers to that test's local queue and must not remain installed after
    // it.
    shell::set_main_poster(nullptr);
    (void)app::pending_deep_link().take();
  }
};

// One payload of the deep-link event with everything it may cause: printed lines, at most one
// event, and the state of the pending slot.
struct EventCase {
  const char* name;
  Json payload;
  // The complete output in order; an empty list means that nothing at all is printed.
  std::vector<std::string> lines;
  const char* event;        // nullptr: nothing sent
  std::string sent_text;    // payload of the sent event
  // True for reader links only. Sign-in returns are sent but not kept.
  bool stored;
};

TEST_F(DeepLinks, EventPayloads) {
  const std::string host = brand_host();
  // The payload is taken as a whole: one element that is not a valid URL, even after a good one,
  // silences the entire event. An empty array is still well formed and gets its own message. When
  // all elements are valid, the first alone is acted on.
  const std::vector<EventCase> cases = {
      {"reader link",
       Json::array({"vexa:///read/c1/b2?p=4"}),
       {"Received a deep link", "Emitting reader-deep-link"},
       "reader-deep-link",
       "vexa:///read/c1/b2?p=4",
       true},
      {"serialisation: dot segments and a capital scheme",
       Json::array({"VEXA:///read/x/../c1/b2"}),
       {"Received a deep link", "Emitting reader-deep-link"},
       "reader-deep-link",
       "vexa:///read/c1/b2",
       true},
      {"default port 443 dropped, host lowered",
       Json::array({"https://" + host + ":443/read/c1/b2"}),
       {"Received a deep link", "Emitting reader-deep-link"},
       "reader-deep-link",
       "https://" + host + "/read/c1/b2",
       true},
      {"another port stays and does not match",
       Json::array({"https://" + host + ":8443/read/c1/b2"}),
       {"Received a deep link", "Ignoring an unrecognised deep link"},
       nullptr,
       "",
       false},
      {"sign-in return then reader link: only the first",
       Json::array({"com.vexa.vuvivi://callback?code=abc", "vexa:///read/c1/b2"}),
       {"Received a deep link", "Emitting oauth-callback"},
       "oauth-callback",
       "com.vexa.vuvivi://callback?code=abc",
       false},
      {"older sign-in return scheme",
       Json::array({"com.folioport.nativeapp://logout"}),
       {"Received a deep link", "Emitting oauth-callback"},
       "oauth-callback",
       "com.folioport.nativeapp://logout",
       false},
      {"app link is ignored here",
       Json::array({"vexa://open"}),
       {"Received a deep link", "Ignoring an unrecognised deep link"},
       nullptr,
       "",
       false},
      {"empty array", Json::array(), {"No URLs found in deep link event"}, nullptr, "", false},
      {"invalid URL among valid ones", Json::array({"vexa:///read/c1/b2", "https://exa mple/"}), {}, nullptr, "",
       false},
      {"invalid URL first", Json::array({"not a url", "vexa:///read/c1/b2"}), {}, nullptr, "", false},
      {"element that is not a text", Json::array({"vexa:///read/c1/b2", 7}), {}, nullptr, "", false},
      {"payload that is not an array", Json("vexa:///read/c1/b2"), {}, nullptr, "", false},
      {"object payload", Json{{"url", "vexa:///read/c1/b2"}}, {}, nullptr, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app for every case keeps the listeners and recorded events of earlier cases out of
    // this one.
    TestApp app;
    configure_deep_links(app);
    Recorder rec(app);
    ::testing::internal::CaptureStdout();
    app::handle_deep_link_event(app, c.payload);
    auto lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, c.lines);
    // Links can carry sign-in codes, such as code=abc in one of the cases, so the output may name
    // the kind of link but not show it.
    for (const auto& l : lines) EXPECT_EQ(l.find("://"), std::string::npos) << "a printed line carries a URL";
    auto sent = rec.sent();
    // Taking the value also clears the slot for the next case.
    auto pending = app::pending_deep_link().take();
    if (!c.event) {
      EXPECT_TRUE(sent.empty());
      EXPECT_FALSE(pending.has_value());
      // Nothing was sent, so there is no first element for the checks below to look at.
      continue;
    }
    // Guards the indexing that follows; a failure here ends the whole test, not just this case.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, c.event);
    EXPECT_EQ(sent[0].payload, Json(c.sent_text));
    if (c.stored) {
      // Stored before it was sent.
      EXPECT_EQ(sent[0].pending_when_sent, std::optional<std::string>(c.sent_text));
      // Sending the event does not use up the slot: the link is still there for a page that asks
      // later.
      EXPECT_EQ(pending, std::optional<std::string>(c.sent_text));
    } else {
      // A sign-in return must not appear in the slot, neither while it is being sent nor
      // afterwards.
      EXPECT_FALSE(sent[0].pending_when_sent.has_value());
      EXPECT_FALSE(pending.has_value());
    }
  }
}

// One command line of a second launch and its effects. Besides the event and the slot, it says
// whether the main window is brought forward.
struct LaunchCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> lines;
  const char* event;
  std::string sent_text;
  bool stored;
  // True for every recognised link, including an app link that sends no event.
  bool focused;
};

// Arguments are matched as raw text, unlike the event payloads above. A scheme in capitals or an
// explicit ":443" therefore fails here although the same link passes as an event. A host in
// capitals still matches, because only the comparison lowers it, and the event carries the
// capitals unchanged.
TEST_F(DeepLinks, SecondLaunches) {
  const std::string host = brand_host();
  std::string upper_host = host;
  // Going through unsigned char keeps toupper defined for bytes that would be negative as a plain
  // char.
  for (char& ch : upper_host) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string prog = "/opt/vexa/bin/vexa-vuvivi";
  // Arguments are searched from the very first one, and the first recognised link ends the search.
  // With an app link ahead of a reader link and a sign-in return, the window is brought forward
  // and both later links are dropped.
  const std::vector<LaunchCase> cases = {
      {"program path alone", {prog}, {"Single instance callback received (1 args)"}, nullptr, "", false, false},
      {"option and app link",
       {prog, "--minimized", "vexa://open"},
       {"Single instance callback received (3 args)", "Found a URL in args",
        "Detected app link: bringing the app forward"},
       nullptr,
       "",
       false,
       true},
      {"two slashes: an app link, not a reader link",
       {prog, "vexa://read/c1/b2"},
       {"Single instance callback received (2 args)", "Found a URL in args",
        "Detected app link: bringing the app forward"},
       nullptr,
       "",
       false,
       true},
      {"reader link, host in capitals, kept raw",
       {prog, "https://" + upper_host + "/read/c1/b2?note=5"},
       {"Single instance callback received (2 args)", "Found a URL in args", "Detected reader deep link"},
       "reader-deep-link",
       "https://" + upper_host + "/read/c1/b2?note=5",
       true,
       true},
      {"scheme in capitals does not match anything",
       {prog, "HTTPS://" + host + "/read/c1/b2"},
       {"Single instance callback received (2 args)"},
       nullptr,
       "",
       false,
       false},
      {"a port is not normalised away in an argument",
       {prog, "https://" + host + ":443/read/c1/b2"},
       {"Single instance callback received (2 args)"},
       nullptr,
       "",
       false,
       false},
      {"sign-in return",
       {prog, "com.vexa.vuvivi://auth?code=xyz"},
       {"Single instance callback received (2 args)", "Found a URL in args", "Detected OAuth callback"},
       "oauth-callback",
       "com.vexa.vuvivi://auth?code=xyz",
       false,
       true},
      {"first recognised argument decides",
       {prog, "--x", "vexa://open", "vexa:///read/c1/b2", "com.vexa.vuvivi://auth"},
       {"Single instance callback received (5 args)", "Found a URL in args",
        "Detected app link: bringing the app forward"},
       nullptr,
       "",
       false,
       true},
      {"program path that looks like a link is an argument too",
       {"vexa:///read/c1/b2"},
       {"Single instance callback received (1 args)", "Found a URL in args", "Detected reader deep link"},
       "reader-deep-link",
       "vexa:///read/c1/b2",
       true,
       true},
      {"no arguments at all", {}, {"Single instance callback received (0 args)"}, nullptr, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    configure_deep_links(app);
    // The window and its web view carry the same label, which the focus step requires.
    auto& main_window = app.add_window("main", "main");
    Recorder rec(app);
    // The focus must go through the main thread's queue.
    std::deque<shell::Task> main_queue;
    // The poster only queues, so a task runs when this test drains the queue and not before.
    shell::set_main_poster([&main_queue](shell::Task t) { main_queue.push_back(std::move(t)); });

    ::testing::internal::CaptureStdout();
    // The callback runs on a second thread, where a direct focus call would be off the main
    // thread. Joining at once means the queue is not touched by two threads at the same time, so
    // it needs no lock.
    std::thread worker([&] { app::handle_second_instance(app, c.args, "/home/someone"); });
    worker.join();
    auto lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, c.lines);
    for (const auto& l : lines) EXPECT_EQ(l.find("://"), std::string::npos) << "a printed line carries a URL";

    // The request must still be waiting in the queue at this point, whatever the case expects
    // later.
    EXPECT_EQ(main_window.focus_requests.load(), 0) << "focus asked off the main thread";
    while (!main_queue.empty()) {
      // The task is moved out and removed before it runs, so a task that posts another one does
      // not disturb the loop.
      auto t = std::move(main_queue.front());
      main_queue.pop_front();
      t();
    }
    EXPECT_EQ(main_window.focus_requests.load(), c.focused ? 1 : 0);
    // Holds for cases without a focus request too, so the flag has to start out true.
    EXPECT_TRUE(main_window.focus_on_main_thread.load());
    // The queue ends with this pass of the loop, and the poster still refers to it.
    shell::set_main_poster(nullptr);

    auto sent = rec.sent();
    auto pending = app::pending_deep_link().take();
    if (!c.event) {
      EXPECT_TRUE(sent.empty());
      EXPECT_FALSE(pending.has_value());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, c.event);
    EXPECT_EQ(sent[0].payload, Json(c.sent_text));
    EXPECT_EQ(pending.has_value(), c.stored);
    if (c.stored) {
      EXPECT_EQ(sent[0].pending_when_sent, std::optional<std::string>(c.sent_text));
      EXPECT_EQ(*pending, c.sent_text);
    }
  }
}

TEST_F(DeepLinks, FocusOnlyAWindowWhoseWebViewHasItsLabel) {
  TestApp app;
  configure_deep_links(app);
  // The window is found under "main" but its web view is labelled "other". The app link is
  // recognised, yet no focus request may follow.
  auto& w = app.add_window("main", "other");
  ::testing::internal::CaptureStdout();
  app::handle_second_instance(app, {"prog", "vexa://open"}, "/");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(w.focus_requests.load(), 0);
}

// The event does not depend on a window: with none to bring forward, the reader link is still sent
// once.
TEST_F(DeepLinks, SecondLaunchWithoutWindowIsHarmless) {
  TestApp app;
  configure_deep_links(app);
  Recorder rec(app);
  ::testing::internal::CaptureStdout();
  app::handle_second_instance(app, {"prog", "vexa:///read/a/b"}, "/");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec.sent().size(), 1u);
}

// The slot holds a single link, and both entry points write to it. The second launch stores
// "first", the event then replaces it with "second", and the first take empties the slot.
TEST_F(DeepLinks, TwoReaderLinksBeforeThePageAsks) {
  TestApp app;
  configure_deep_links(app);
  ::testing::internal::CaptureStdout();
  app::handle_second_instance(app, {"prog", "vexa:///read/c1/first"}, "/");
  app::handle_deep_link_event(app, Json::array({"vexa:///read/c1/second"}));
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(app::pending_deep_link().take(), std::optional<std::string>("vexa:///read/c1/second"));
  EXPECT_EQ(app::pending_deep_link().take(), std::nullopt);
}

// ---------------------------------------------------------------------------
// Setup hook and the deep-link plugin.

TEST_F(DeepLinks, SetupRegistersTheListener) {
  // The same event is emitted twice, before and after the setup hook. Without a listener the first
  // one prints nothing, so any output there would mean that something other than the hook had
  // registered.
  TestApp app;
  configure_deep_links(app);
  // Deferred tasks are thrown away, since this test emits the event itself instead of relying on
  // start URLs.
  auto plugin = shell::make_deep_link_plugin([](shell::Task) {});
  // The app is given a bare pointer, and ownership stays with the local variable. The plugin has
  // to be added before the setup hook, which ends the process when it is absent.
  app.add_plugin(plugin.get());
  Recorder rec(app);

  ::testing::internal::CaptureStdout();
  (void)app.emit("deep-link://new-url", Json::array({"vexa:///read/c/b"}));
  EXPECT_TRUE(::testing::internal::GetCapturedStdout().empty()) << "a listener before the setup hook";

  ASSERT_TRUE(app::app_setup(app).has_value());
  ::testing::internal::CaptureStdout();
  (void)app.emit("deep-link://new-url", Json::array({"vexa:///read/c/b"}));
  EXPECT_EQ(lines_of(::testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"Received a deep link", "Emitting reader-deep-link"}));
  // One event from two emits, because the first had no listener to turn it into a reader link.
  EXPECT_EQ(rec.sent().size(), 1u);
}

TEST(DeepLinksDeathTest, SetupWithoutTheDeepLinkPluginIsFatal) {
  // This style starts the test program anew for the child instead of only forking it, which
  // matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The app is built inside the statement, so it exists in the child alone. The last argument is a
  // pattern that the child's error output must match.
  EXPECT_DEATH(
      {
        TestApp app;
        configure_deep_links(app);
        (void)app::app_setup(app);
      },
      "deep-link");
}

TEST(StartUrls, OnlyTheConfiguredSchemesAfterTheProgramPath) {
  const Json schemes = Json::array({"vexa", "com.vexa.vuvivi"});
  const std::vector<std::string> args = {
      "vexa:///read/program/path",  // the program path is never a URL of the launch
      "--flag",
      "vexa:///read/c/b",
      "https://vexa.example/read/c/b",
      "com.vexa.vuvivi://auth?code=1",
      "VEXA://Open/./x",
      "folioport:///read/c/b",
      "vexa",
      "not a url",
  };
  EXPECT_EQ(shell::start_urls(args, schemes),
            (std::vector<std::string>{"vexa:///read/c/b", "com.vexa.vuvivi://auth?code=1", "vexa://Open/x"}));
  // Without a configured list no scheme matches, so nothing is taken as a start URL.
  EXPECT_TRUE(shell::start_urls(args, Json()).empty());
  EXPECT_TRUE(shell::start_urls({"prog"}, schemes).empty());
}

Json call(shell::Plugin& p, std::string_view command, bool* handled) {
  // Declared before the invocation and so destroyed after it. A responder that answers while being
  // dropped still writes to a living object.
  Json answer = "no answer";
  shell::Invocation inv;
  inv.command = std::string("plugin:deep-link|") + std::string(command);
  inv.responder = shell::Responder([&answer](shell::Answer a) {
    // Errors are folded into a text with a prefix, so that one return value covers both outcomes.
    answer = a.kind == shell::Answer::Kind::Value ? a.json : Json("error: " + a.error);
  });
  *handled = p.handle(command, inv);
  return answer;
}

// Follows the start URLs of a first launch: initialize keeps them, the first window queues their
// delivery, the setup hook registers the listener, and only then does the queued task run. Any
// other order would send the event before somebody listens.
TEST_F(DeepLinks, PluginKeepsStartUrlsAndSendsThemAfterSetup) {
  TestApp app({.args = {"/usr/bin/vexa-vuvivi", "--x", "vexa:///read/c1/b2", "com.vexa.vuvivi://cb"}});
  configure_deep_links(app);
  std::vector<shell::Task> deferred;
  // Queued tasks are held back, which lets the test decide when the later turn takes place.
  auto plugin = shell::make_deep_link_plugin([&deferred](shell::Task t) { deferred.push_back(std::move(t)); });
  app.add_plugin(plugin.get());
  Recorder rec(app);
  std::vector<Json> deliveries;
  // Counts raw deliveries next to the listener that the setup hook adds for the same event.
  app.events().listen("deep-link://new-url", [&deliveries](const Json& p) { deliveries.push_back(p); });

  ASSERT_TRUE(plugin->initialize(app).has_value());
  bool handled = false;
  EXPECT_EQ(call(*plugin, "get_current", &handled), Json::array({"vexa:///read/c1/b2", "com.vexa.vuvivi://cb"}));
  EXPECT_TRUE(handled);
  (void)call(*plugin, "register", &handled);
  // The plugin does not handle this command, so the answer is ignored and only the flag counts.
  EXPECT_FALSE(handled);

  // As the backend does it: the window, then the setup hook in the same turn, then later turns.
  auto& w = app.add_window("main", "main");
  plugin->on_window_created(w);
  // A second window must not queue the URLs again.
  plugin->on_window_created(app.add_window("second", "second"));
  EXPECT_TRUE(deliveries.empty()) << "sent before the setup hook ran";
  ASSERT_TRUE(app::app_setup(app).has_value());
  ASSERT_EQ(deferred.size(), 1u) << "the start URLs go out once";

  ::testing::internal::CaptureStdout();
  for (auto& t : deferred) t();
  EXPECT_EQ(lines_of(::testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"Received a deep link", "Emitting reader-deep-link"}));
  ASSERT_EQ(deliveries.size(), 1u);
  // Both URLs travel in one event, although the listener then acts on the first alone.
  EXPECT_EQ(deliveries[0], Json::array({"vexa:///read/c1/b2", "com.vexa.vuvivi://cb"}));
  ASSERT_EQ(rec.sent().size(), 1u);
  // The reader link came first, so it fills the slot, and the sign-in return behind it causes no
  // event.
  EXPECT_EQ(app::pending_deep_link().take(), std::optional<std::string>("vexa:///read/c1/b2"));
  // get_current keeps answering the start URLs.
  EXPECT_EQ(call(*plugin, "get_current", &handled), Json::array({"vexa:///read/c1/b2", "com.vexa.vuvivi://cb"}));
}

TEST_F(DeepLinks, PluginWithoutStartUrls) {
  TestApp app({.args = {"/usr/bin/vexa-vuvivi", "https://vexa.example/read/c/b"}});
  configure_deep_links(app);
  int deferred = 0;
  auto plugin = shell::make_deep_link_plugin([&deferred](shell::Task) { ++deferred; });
  ASSERT_TRUE(plugin->initialize(app).has_value());
  bool handled = false;
  // With no matching argument the answer is null, not an empty array: https is not among the
  // configured schemes.
  EXPECT_EQ(call(*plugin, "get_current", &handled), Json(nullptr));
  plugin->on_window_created(app.add_window("main", "main"));
  // Nothing to deliver means nothing is queued, even when the first window appears.
  EXPECT_EQ(deferred, 0);
}

}  // namespace
}  // namespace vexa
