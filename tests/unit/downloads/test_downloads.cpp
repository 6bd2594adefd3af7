// download_file and download_file_to_memory against the loopback server.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test_app.hpp"
#include "lib/app_state.hpp"
#include "lib/downloads.hpp"
#include "loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa::Json;
using vexa::shell::Answer;
using vexa::shell::Bytes;
using vexa::testing::TestApp;
using vexa::test::LoopbackServer;

// The download commands' application: its own identifier, four workers and
// the "download-progress" payloads recorded.
vexa::testing::TestAppOptions download_app(std::map<std::string, std::string> env = {}) {
  return {.identifier = "com.vexa.test", .env = std::move(env), .workers = 4, .recorded_events = {"download-progress"}};
}
std::string cache_folder(vexa::testing::TestApp& app) { return app.app_data() + "/folioport"; }

enum class Command { File, Memory };
const char* name_of(Command c) { return c == Command::File ? "download_file" : "download_file_to_memory"; }
constexpr Command kBoth[] = {Command::File, Command::Memory};

// A folder that does not exist also lists as empty, so an empty result alone does not show that
// the folder was made. Sorting makes the result independent of the file system's order.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as empty. Tests with an empty body therefore also check that
// the file exists.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Used for failure messages. A raw body shows only its size, as the bodies here run up to 100000
// bytes.
std::string text_of(const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::Value: return "value " + vexa::dump_json(a.json);
    case Answer::Kind::Raw: return "bytes (" + std::to_string(a.bytes.size()) + ")";
    case Answer::Kind::Error: return "error " + a.error;
  }
  return "?";
}

// All tests of the suite share one server, while each makes its own TestApp, so files and recorded
// events do not mix between tests. The set of cancelled ids and the read overrides belong to the
// process, and a test that changes them has to leave them as it found them.
class Downloads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = LoopbackServer::start("http_server.py");
    ASSERT_TRUE(started) << started.error();
    server_ = new LoopbackServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Runs after a failed ASSERT too, so a shortened timeout or a tiny read size does not carry over
  // into the next test.
  void TearDown() override {
    vexa::app::set_download_read_timeout_for_testing(std::nullopt);
    vexa::app::set_download_read_size_for_testing(std::nullopt);
  }

  static std::string url(const std::string& path) { return server_->url(path); }

  // Null headers leave the key out of the payload altogether. A test that wants an explicit null
  // has to build the payload itself.
  static Json args(const std::string& id, const std::string& u, const std::string& filename,
                   Json headers = nullptr) {
    Json a = {{"id", id}, {"url", u}, {"filename", filename}};
    if (!headers.is_null()) a["headers"] = std::move(headers);
    return a;
  }

  // Runs the command as the command handler does (a task on the runtime) and
  // waits for its answer.
  static Answer run(TestApp& app, Command c, Json payload) {
    // The call is split in two: the invocation moves into the task, and the future stays here to
    // be waited on.
    vexa::testing::Call call(app, name_of(c), vexa::shell::Payload(std::move(payload)));
    auto fn = c == Command::File ? vexa::app::download_file : vexa::app::download_file_to_memory;
    // The lambda has to be mutable, because a captured invocation would otherwise be const and
    // could not be moved into the command.
    app.runtime().spawn([&app, fn, inv = std::move(call.inv)]() mutable { fn(app, std::move(inv)); });
    // The limit turns a command that never answers into a test failure instead of a hang. The
    // error answer made up below then fails the caller's check as well.
    if (call.future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << name_of(c) << ": no answer within 30 s";
      return Answer{Answer::Kind::Error, nullptr, {}, "(no answer)"};
    }
    return call.future.get();
  }

  // A rejection is an answer of kind Error. It differs from a result with success false, which is
  // of kind Value and is checked by expect_result; the two commands differ in which one they use.
  static void expect_rejected(const Answer& a, const std::string& text) {
    EXPECT_EQ(a.kind, Answer::Kind::Error) << text_of(a);
    EXPECT_EQ(a.error, text);
  }
  // For messages whose tail depends on the system or the network library: the prefix must match at
  // position 0, and the extra text may stand anywhere. ASSERT here leaves only this helper, and
  // the calling test goes on.
  static void expect_rejected_starting(const Answer& a, const std::string& prefix, const std::string& also = "") {
    ASSERT_EQ(a.kind, Answer::Kind::Error) << text_of(a);
    EXPECT_EQ(a.error.rfind(prefix, 0), 0u) << a.error;
    if (!also.empty()) {
      EXPECT_NE(a.error.find(also), std::string::npos) << a.error;
    }
  }
  static void expect_result(const Answer& a, bool success, Json file_path, Json error) {
    ASSERT_EQ(a.kind, Answer::Kind::Value) << text_of(a);
    Json want = Json::object();
    want["success"] = success;
    want["file_path"] = std::move(file_path);
    want["error"] = std::move(error);
    // Comparing the dumped texts makes the order of the keys count, which comparing the Json
    // values might not.
    EXPECT_EQ(vexa::dump_json(a.json), vexa::dump_json(want));  // keys in order too
  }

  // The file download_file_to_memory writes after it has answered.
  static bool wait_for_file(const std::string& path, std::size_t size) {
    // Polls 500 times at 10 ms, so it gives up after about five seconds. The size is compared as
    // well as the existence, so a file still shorter than expected does not count as done.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::exists(path, ec) && fs::file_size(path, ec) == size) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Each event's keys and types, and the rule that relates them.
  static void check_events(const std::vector<Json>& events, std::uint64_t length) {
    std::uint64_t previous = 0;
    for (const Json& e : events) {
      ASSERT_EQ(vexa::dump_json(e).rfind("{\"bytes_received\":", 0), 0u) << e;
      std::vector<std::string> keys;
      for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
      ASSERT_EQ(keys, (std::vector<std::string>{"bytes_received", "total_bytes", "percentage"}));
      ASSERT_TRUE(e["percentage"].is_number_float()) << e;
      std::uint64_t received = e["bytes_received"].get<std::uint64_t>();
      // previous starts at 0, so the first event must already report bytes and each later one must
      // report more than the one before.
      EXPECT_GT(received, previous);
      EXPECT_EQ(e["total_bytes"].get<std::uint64_t>(), length);
      // For example, 3 of 1000 bytes must give 0.3, the unrounded share.
      EXPECT_DOUBLE_EQ(e["percentage"].get<double>(), static_cast<double>(received) / length * 100.0);
      previous = received;
    }
  }

  // Created once before the first test and deleted after the last one; url() needs it to be set.
  static LoopbackServer* server_;
};

LoopbackServer* Downloads::server_ = nullptr;

struct BodyCase {
  std::string path;
  std::size_t size;                     // body bytes
  std::optional<std::uint64_t> length;  // the announced length as the download reads it
};

// Each row pairs the bytes sent with the length that the download should take from the header. A
// leading "+" is accepted, so "+123" reads as 123, whereas a sign without digits, a negative
// number, trailing letters and 2^64, one more than 64 bits hold, count as no length. Such a header
// must not fail the download: the body still arrives in full.
const std::vector<BodyCase>& body_cases() {
  static const std::vector<BodyCase> cases = {
      {"/bytes?n=100000", 100000, 100000},
      {"/length?value=%2B123&n=123", 123, 123},  // "+123"
      {"/length?value=12a", 10, std::nullopt},
      {"/length?value=-5", 10, std::nullopt},
      {"/length?value=%2B", 10, std::nullopt},   // a lone "+"
      {"/length?value=", 10, std::nullopt},      // empty
      {"/length?value=18446744073709551616", 10, std::nullopt},  // 2^64 does not fit
      {"/nolength?n=5000", 5000, std::nullopt},
      {"/chunked?n=5000&chunk=700", 5000, std::nullopt},
      {"/empty", 0, 0},
  };
  return cases;
}

TEST_F(Downloads, FileWritesTheBodyAndReportsProgressPerChunk) {
  for (const auto& c : body_cases()) {
    SCOPED_TRACE(c.path);
    // A new application per case keeps both the recorded events and the folder listing to this one
    // download.
    TestApp app(download_app());
    std::string target = cache_folder(app) + "/body.bin";
    Answer a = run(app, Command::File, args("f", url(c.path), "body.bin"));
    expect_result(a, true, target, nullptr);
    EXPECT_EQ(read_file(target), vexa::test::pattern_bytes(0, c.size));
    EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"body.bin"});
    auto events = app.recorded("download-progress");
    // Without a length there is no percentage to report, and an empty body brings no chunk to
    // report on, so both cases must stay silent.
    if (!c.length || c.size == 0) {
      EXPECT_TRUE(events.empty()) << events.size() << " events";
    } else {
      ASSERT_FALSE(events.empty());
      check_events(events, *c.length);
      EXPECT_EQ(events.back()["bytes_received"], c.size);
      // The text form shows that the last percentage is exactly 100 and is still written as a
      // float.
      EXPECT_EQ(vexa::dump_json(events.back()["percentage"]), "100.0");
    }
  }
}

TEST_F(Downloads, MemoryAnswersTheBytesThenWritesTheCacheFile) {
  for (const auto& c : body_cases()) {
    SCOPED_TRACE(c.path);
    TestApp app(download_app());
    std::string target = cache_folder(app) + "/body.bin";
    Answer a = run(app, Command::Memory, args("m", url(c.path), "body.bin"));
    ASSERT_EQ(a.kind, Answer::Kind::Raw) << text_of(a);
    EXPECT_EQ(a.bytes, vexa::test::pattern_bytes(0, c.size));
    // The answer comes before the file, so the test has to wait. For "/empty" the expected size is
    // 0 and the wait ends once the file exists.
    ASSERT_TRUE(wait_for_file(target, c.size));
    EXPECT_EQ(read_file(target), a.bytes);
    auto events = app.recorded("download-progress");
    if (!c.length || c.size == 0) {
      EXPECT_TRUE(events.empty()) << events.size() << " events";
    } else {
      ASSERT_FALSE(events.empty());
      check_events(events, *c.length);
      // The last event must report the full size even though this command leaves out events in
      // between.
      EXPECT_EQ(events.back()["bytes_received"], c.size);
    }
  }
}

TEST_F(Downloads, ProgressRuleInSmallReads) {
  // With 3 bytes per read the number and content of the events can be worked out exactly; at the
  // normal read size they would depend on how the network splits the data.
  vexa::app::set_download_read_size_for_testing(3);
  // download_file: one event per 3-byte read.
  {
    TestApp app(download_app());
    Answer a = run(app, Command::File, args("p", url("/bytes?n=1000"), "p.bin"));
    ASSERT_EQ(a.kind, Answer::Kind::Value) << text_of(a);
    auto events = app.recorded("download-progress");
    // 1000 bytes are 333 reads of 3 bytes and a last read of 1, so 334 events. The formula below
    // gives 3, 6 and so on up to 999, and min() caps the last value, 1002, at 1000.
    ASSERT_EQ(events.size(), 334u);
    for (std::size_t i = 0; i < events.size(); ++i)
      EXPECT_EQ(events[i]["bytes_received"].get<std::uint64_t>(), std::min<std::uint64_t>(3 * (i + 1), 1000));
  }
  // download_file_to_memory: the first read, then only when the whole percent changes.
  {
    TestApp app(download_app());
    Answer a = run(app, Command::Memory, args("p", url("/bytes?n=1000"), "p.bin"));
    ASSERT_EQ(a.kind, Answer::Kind::Raw) << text_of(a);
    auto events = app.recorded("download-progress");
    ASSERT_FALSE(events.empty());
    // The whole percents 0 to 100 are 101 values, and each may appear once at most.
    EXPECT_LE(events.size(), 101u);
    // The first read is 0.3 percent, whole percent 0, and is reported although no percent has been
    // completed.
    EXPECT_EQ(events.front()["bytes_received"], 3);
    check_events(events, 1000);
    // Starting at -1 lets the first event, with whole percent 0, pass the strict comparison.
    int last = -1;
    for (const Json& e : events) {
      int whole = static_cast<int>(e["percentage"].get<double>());
      EXPECT_GT(whole, last) << e;
      last = whole;
    }
    EXPECT_EQ(last, 100);
    // Every whole percent that a 3-byte step reaches shows once: 0..100, some skipped.
    EXPECT_GE(events.size(), 90u);
  }
}

struct StatusCase {
  std::string path;
  int code;
};

TEST_F(Downloads, StatusOtherThan200) {
  // These statuses arrive as ordinary responses, so the request itself counts as sent. The 302
  // from this path is likewise reported as a status.
  const std::vector<StatusCase> cases = {
      {"/status/204", 204}, {"/status/304", 304}, {"/status/201", 201}, {"/status/302", 302}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TestApp app(download_app());
    std::string text = "HTTP error: " + std::to_string(c.code);
    // The same text comes back in two forms: download_file resolves with success false, and
    // download_file_to_memory rejects.
    expect_result(run(app, Command::File, args("s", url(c.path), "s.bin")), false, nullptr, text);
    expect_rejected(run(app, Command::Memory, args("s", url(c.path), "s.bin")), text);
    EXPECT_TRUE(entries(cache_folder(app)).empty());
  }
}

TEST_F(Downloads, RequestFailures) {
  // Port 1 on loopback: nothing listens there, the connection is refused.
  std::string refused = "http://127.0.0.1:1/x";
  // Each row names a piece of text that the message must contain, so that the reason or the
  // address can be recognised. Statuses 404 and 500 belong here because they fail the request
  // itself, unlike 204 or 302, and so both commands reject.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {url("/status/404"), "status code 404"},
      {url("/status/500"), "status code 500"},
      {refused, "127.0.0.1"},
      {"not a url", "not a url"},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x"},
  };
  for (Command cmd : kBoth) {
    for (const auto& [u, detail] : cases) {
      SCOPED_TRACE(std::string(name_of(cmd)) + " " + u);
      TestApp app(download_app());
      expect_rejected_starting(run(app, cmd, args("r", u, "r.bin")), "Failed to send request: ", detail);
      // The request comes before any work on the file system, so a failed one must not even create
      // the cache folder.
      EXPECT_FALSE(fs::exists(cache_folder(app)));
    }
  }
}

TEST_F(Downloads, RedirectsDropCredentials) {
  Json headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Probe", "kept"}};
  // The server answers with a "headers" array of name and value pairs. A body that does not parse
  // gives an empty map, which the check for X-Probe catches; the checks for missing headers would
  // pass on it.
  auto echoed = [](const Bytes& body) {
    auto doc = vexa::parse_json(std::string(body.begin(), body.end()));
    std::map<std::string, std::string> h;
    if (!doc) return h;
    for (const auto& pair : (*doc)["headers"]) h[pair[0].get<std::string>()] = pair[1].get<std::string>();
    return h;
  };
  for (Command cmd : kBoth) {
    SCOPED_TRACE(name_of(cmd));
    TestApp app(download_app());
    // Memory takes the body from the answer, because its cache file may not be written yet. For
    // download_file the answer carries only the path, so the file is read.
    auto body_of = [&](const Answer& a) {
      if (cmd == Command::Memory) return a.bytes;
      return read_file(cache_folder(app) + "/e.json");
    };
    // Without a redirect every header arrives, so their absence below means something.
    Answer direct = run(app, cmd, args("e", url("/echo-headers"), "e.json", headers));
    ASSERT_NE(direct.kind, Answer::Kind::Error) << text_of(direct);
    auto h0 = echoed(body_of(direct));
    EXPECT_EQ(h0["Authorization"], "Bearer secret");
    EXPECT_EQ(h0["X-Probe"], "kept");

    // Five redirects are the most that are followed; the sixth makes the request fail below.
    Answer five = run(app, cmd, args("e", url("/redirect/5"), "e.json", headers));
    ASSERT_NE(five.kind, Answer::Kind::Error) << text_of(five);
    auto h5 = echoed(body_of(five));
    // count() is used because operator[] would insert the missing name and so hide whether the
    // header was there.
    EXPECT_EQ(h5.count("Authorization"), 0u);
    EXPECT_EQ(h5.count("Cookie"), 0u);
    EXPECT_EQ(h5["X-Probe"], "kept");

    // A different file name is needed here, as e.json already comes from the downloads above and
    // would spoil the check that nothing was written.
    Answer six = run(app, cmd, args("e", url("/redirect/6"), "six.json", headers));
    expect_rejected_starting(six, "Failed to send request: ", "redirect");
    EXPECT_FALSE(fs::exists(cache_folder(app) + "/six.json"));
  }
}

TEST_F(Downloads, BodyFailuresLeaveNoFile) {
  // The stall lasts 3 seconds, so with a read timeout of 500 ms the download must give up first.
  // The limit of 2500 ms below proves that the timeout ended it and not the server.
  vexa::app::set_download_read_timeout_for_testing(500ms);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/stall?after=3000&length=6000&seconds=3", "timed out"},
      {"/drop?after=5000&length=10000", "closed"},
  };
  for (Command cmd : kBoth) {
    for (const auto& [path, detail] : cases) {
      SCOPED_TRACE(std::string(name_of(cmd)) + " " + path);
      TestApp app(download_app());
      auto started = std::chrono::steady_clock::now();
      expect_rejected_starting(run(app, cmd, args("b", url(path), "b.bin")), "Failed to read chunk: ", detail);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
      // This shows that the failure came in the middle of the body, when there was already partial
      // data to clean up.
      EXPECT_FALSE(app.recorded("download-progress").empty()) << "the first part arrived before the failure";
      std::this_thread::sleep_for(50ms);  // nothing is written late either
      EXPECT_TRUE(entries(cache_folder(app)).empty()) << entries(cache_folder(app)).size();
    }
  }
}

TEST_F(Downloads, ImplausibleLengthDoesNotEndTheProcess) {
  // 2^60 announced, 10 bytes sent, then the connection closes.
  for (Command cmd : kBoth) {
    SCOPED_TRACE(name_of(cmd));
    TestApp app(download_app());
    // The announced length is 2^60. Reserving that much memory up front would fail, so the length
    // may serve for progress but not for an allocation of that size.
    Answer a = run(app, cmd, args("x", url("/length?value=1152921504606846976"), "x.bin"));
    expect_rejected_starting(a, "Failed to read chunk: ", "closed");
    auto events = app.recorded("download-progress");
    ASSERT_FALSE(events.empty());
    // The unsigned suffix keeps the comparison between integers, so the huge value must match
    // exactly.
    EXPECT_EQ(events.front()["total_bytes"], 1152921504606846976ull);
    EXPECT_TRUE(entries(cache_folder(app)).empty());
  }
}

TEST_F(Downloads, FailedDownloadKeepsAnEarlierCompleteCopy) {
  TestApp app(download_app());
  ASSERT_EQ(run(app, Command::File, args("k", url("/bytes?n=4000"), "k.bin")).kind, Answer::Kind::Value);
  // The second download fails after 100 of 9000 bytes. It must have written to a file of its own,
  // since writing straight to k.bin would have destroyed the first copy.
  Answer failed = run(app, Command::File, args("k", url("/drop?after=100&length=9000"), "k.bin"));
  expect_rejected_starting(failed, "Failed to read chunk: ");
  EXPECT_EQ(read_file(cache_folder(app) + "/k.bin"), vexa::test::pattern_bytes(0, 4000));
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"k.bin"});
}

// traversal matters only for download_file, which answers these names with success false but
// rejects names without a component. download_file_to_memory rejects both kinds.
struct NameCase {
  std::string name;
  std::string text;  // empty: accepted
  bool traversal;
};

TEST_F(Downloads, FileNames) {
  const std::string no_component = "Invalid filename: cannot extract file name component";
  const std::string traversal = "Invalid filename: potential path traversal detected";
  const std::vector<NameCase> cases = {
      {"book.pdf", "", false},         {"a\\b.pdf", "", false},
      {"dir/book.pdf", traversal, true}, {"book.pdf/", traversal, true}, {"../book.pdf", traversal, true},
      {"a..b.pdf", traversal, true},   {"\\book.pdf", traversal, true},
      {"", no_component, false},       {"..", no_component, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    TestApp app(download_app());
    Answer f = run(app, Command::File, args("n", url("/bytes?n=10"), c.name));
    if (c.text.empty()) {
      expect_result(f, true, cache_folder(app) + "/" + c.name, nullptr);
    } else if (c.traversal) {
      expect_result(f, false, nullptr, c.text);
    } else {
      expect_rejected(f, c.text);
    }
    // download_file makes the cache folder before it looks at the name.
    EXPECT_TRUE(fs::is_directory(cache_folder(app)));

    // A second application is needed because the first command has already made the cache folder
    // in the other one, and the check below looks for its absence.
    TestApp app2(download_app());
    Answer m = run(app2, Command::Memory, args("n", url("/bytes?n=10"), c.name));
    if (c.text.empty()) {
      ASSERT_EQ(m.kind, Answer::Kind::Raw) << text_of(m);
      EXPECT_TRUE(wait_for_file(cache_folder(app2) + "/" + c.name, 10));
    } else {
      expect_rejected(m, c.text);
      // download_file_to_memory looks at the name first.
      EXPECT_FALSE(fs::exists(cache_folder(app2)));
    }
  }
}

// Each call combines a bad name with an earlier failure, and the earlier one must be the one
// reported. The name is looked at only after the request has succeeded with status 200.
TEST_F(Downloads, RequestAndStatusComeBeforeTheName) {
  TestApp app(download_app());
  expect_rejected_starting(run(app, Command::File, args("o", "http://127.0.0.1:1/", "../x")), "Failed to send request: ");
  expect_rejected_starting(run(app, Command::Memory, args("o", "http://127.0.0.1:1/", "")), "Failed to send request: ");
  expect_result(run(app, Command::File, args("o", url("/status/204"), "")), false, nullptr, "HTTP error: 204");
  expect_rejected(run(app, Command::Memory, args("o", url("/status/204"), "a/b")), "HTTP error: 204");
}

TEST_F(Downloads, CacheFolderThatCannotBeCreated) {
  TestApp probe(download_app());
  // The data folder points at a regular file, so creating a folder below it fails for any user.
  // probe owns that file and stays alive for the whole test.
  std::string blocker = probe.home() + "/plain-file";
  { std::ofstream(blocker) << "x"; }
  for (Command cmd : kBoth) {
    TestApp app(download_app({{"XDG_DATA_HOME", blocker}}));
    expect_rejected(run(app, cmd, args("c", url("/bytes?n=10"), "book.pdf")),
                    "Failed to create directory: Not a directory");
  }
  // With a bad name too: download_file makes the folder first, download_file_to_memory checks the name first.
  TestApp app(download_app({{"XDG_DATA_HOME", blocker}}));
  // The name and the folder are both bad here, so the message reveals which of the two each
  // command checks first.
  expect_rejected(run(app, Command::File, args("c", url("/bytes?n=10"), "../x")),
                  "Failed to create directory: Not a directory");
  expect_rejected(run(app, Command::Memory, args("c", url("/bytes?n=10"), "../x")),
                  "Invalid filename: potential path traversal detected");
}

TEST_F(Downloads, FileThatCannotBeCreated) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  TestApp app(download_app());
  fs::create_directories(cache_folder(app));
  // Without write permission the folder still counts as existing, so its creation step passes and
  // the failure moves on to creating the file.
  fs::permissions(cache_folder(app), fs::perms::owner_read | fs::perms::owner_exec);
  expect_rejected(run(app, Command::File, args("c", url("/bytes?n=10"), "book.pdf")),
                  "Failed to create file: Permission denied");
  // A failed check above does not leave the test, so the permissions are restored in either case.
  fs::permissions(cache_folder(app), fs::perms::owner_all);
  EXPECT_TRUE(entries(cache_folder(app)).empty());
}

TEST_F(Downloads, NulInTheNameIsNotWrittenUnderAShorterName) {
  TestApp app(download_app());
  // The length of 7 has to be given, because building the string from the literal alone would stop
  // at the NUL and leave "a".
  const std::string name("a\0b.pdf", 7);
  expect_rejected(run(app, Command::File, args("n", url("/bytes?n=10"), name)),
                  "Failed to create file: file name contained an unexpected NUL byte");
  // Capturing starts before the command runs, because the detached writer can print at any moment
  // after the answer.
  testing::internal::CaptureStderr();
  Answer m = run(app, Command::Memory, args("n", url("/bytes?n=10"), name));
  // The command itself succeeds: the bytes were downloaded, and the bad name only matters to the
  // cache file, whose failure goes to standard error.
  ASSERT_EQ(m.kind, Answer::Kind::Raw) << text_of(m);
  std::this_thread::sleep_for(300ms);  // the writer runs detached
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("file name contained an unexpected NUL byte"), std::string::npos) << err;
  EXPECT_TRUE(entries(cache_folder(app)).empty());
}

TEST_F(Downloads, DirectoryInTheWayOfTheTarget) {
  TestApp app(download_app());
  // A non-empty folder has the name of the target, so the body can be received and written in full
  // and only the last step, moving it into place, fails.
  fs::create_directories(cache_folder(app) + "/book.pdf/inside");
  // download_file: the finished file cannot be moved into place.
  expect_rejected(run(app, Command::File, args("d", url("/bytes?n=20000"), "book.pdf")),
                  "Failed to write chunk: Is a directory");
  // Only the blocking folder remains, so the finished temporary file was removed after the failed
  // move.
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"book.pdf"});
  // download_file_to_memory: the answer is unaffected; the cache file is not written.
  testing::internal::CaptureStderr();
  Answer m = run(app, Command::Memory, args("d", url("/bytes?n=20000"), "book.pdf"));
  ASSERT_EQ(m.kind, Answer::Kind::Raw) << text_of(m);
  EXPECT_EQ(m.bytes.size(), 20000u);
  std::this_thread::sleep_for(300ms);  // the writer runs detached
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[download_file_to_memory] Failed to persist " + cache_folder(app) + "/book.pdf: Is a directory\n");
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"book.pdf"});
}

TEST_F(Downloads, LongNameStillFits) {
  TestApp app(download_app());
  // 250 bytes are a valid file name, but the temporary name adds 23 more and would exceed 255. The
  // temporary name has to be shortened while the final file keeps its full name.
  std::string name(250, 'n');
  expect_result(run(app, Command::File, args("l", url("/bytes?n=10"), name)), true, cache_folder(app) + "/" + name,
                nullptr);
  TestApp app2(download_app());
  ASSERT_EQ(run(app2, Command::Memory, args("l", url("/bytes?n=10"), name)).kind, Answer::Kind::Raw);
  EXPECT_TRUE(wait_for_file(cache_folder(app2) + "/" + name, 10));
}

TEST_F(Downloads, FilePathTextReplacesBytesThatAreNotUtf8) {
  TestApp probe(download_app());
  // The byte FF never occurs in valid UTF-8, yet a folder name may contain it. The escape ends
  // before "x", which is not a hex digit.
  std::string data = probe.home() + "/d\xFFx";
  TestApp app(download_app({{"XDG_DATA_HOME", data}}));
  Answer a = run(app, Command::File, args("u", url("/bytes?n=10"), "u.bin"));
  // The answer is JSON text and must be UTF-8, so the byte appears as U+FFFD. The path in the
  // answer therefore differs from the one on disk, where the check below finds the original byte.
  expect_result(a, true, probe.home() + "/d\xEF\xBF\xBDx/com.vexa.test/folioport/u.bin", nullptr);
  EXPECT_TRUE(fs::exists(data + "/com.vexa.test/folioport/u.bin"));
}

TEST_F(Downloads, CancelBeforeTheFirstRead) {
  // This set is shared by the whole process, so ids used here must not be left behind for other
  // tests.
  auto& set = vexa::app::cancelled_downloads();
  {
    TestApp app(download_app());
    // Inserting the id before the start makes the outcome certain: the download finds it at its
    // first check, before it has read or reported anything.
    set.insert("cancel-file");
    expect_result(run(app, Command::File, args("cancel-file", url("/bytes?n=100000"), "c.bin")), false, nullptr,
                  "Canceled");
    EXPECT_FALSE(set.contains("cancel-file")) << "download_file removes the id it stopped at";
    EXPECT_TRUE(entries(cache_folder(app)).empty());
    EXPECT_TRUE(app.recorded("download-progress").empty());
    // The id is gone, so the next download with it runs.
    expect_result(run(app, Command::File, args("cancel-file", url("/bytes?n=10"), "c.bin")), true,
                  cache_folder(app) + "/c.bin", nullptr);
  }
  {
    TestApp app(download_app());
    set.insert("cancel-mem");
    // A cancel is a rejection here, while download_file answers it with success false.
    expect_rejected(run(app, Command::Memory, args("cancel-mem", url("/bytes?n=100000"), "c.bin")), "Canceled");
    EXPECT_TRUE(set.contains("cancel-mem")) << "download_file_to_memory leaves the id";
    // So the id cancels the next download that uses it, at its first check.
    expect_rejected(run(app, Command::Memory, args("cancel-mem", url("/bytes?n=10"), "c.bin")), "Canceled");
    EXPECT_TRUE(app.recorded("download-progress").empty());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(entries(cache_folder(app)).empty());
    // The command does not take the id out, so the test has to, or a later download with this id
    // would be cancelled too.
    set.remove("cancel-mem");
  }
}

TEST_F(Downloads, CancelWhileTheBodyArrives) {
  auto& set = vexa::app::cancelled_downloads();
  for (Command cmd : kBoth) {
    SCOPED_TRACE(name_of(cmd));
    TestApp app(download_app());
    // Each command gets an id of its own, so an id left in the set by one cannot cancel the other.
    std::string id = std::string("mid-") + name_of(cmd);
    // 40 bytes in chunks of 10 with pauses of 0.3 s keep the body arriving for long enough to
    // cancel it midway. The helper run() cannot be used, because it blocks until the answer.
    vexa::testing::Call call(app, name_of(cmd), vexa::shell::Payload(args(id, url("/slow?n=40&chunk=10&delay=0.3"), "s.bin")));
    auto fn = cmd == Command::File ? vexa::app::download_file : vexa::app::download_file_to_memory;
    app.runtime().spawn([&app, fn, inv = std::move(call.inv)]() mutable { fn(app, std::move(inv)); });
    // Waits up to about three seconds for the first event, which proves that the body has begun
    // before the id is inserted.
    for (int i = 0; i < 300 && app.recorded("download-progress").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(app.recorded("download-progress").empty()) << "no progress before the cancel";
    set.insert(id);
    ASSERT_EQ(call.future.wait_for(10s), std::future_status::ready);
    Answer a = call.future.get();
    if (cmd == Command::File) {
      expect_result(a, false, nullptr, "Canceled");
      EXPECT_FALSE(set.contains(id));
    } else {
      expect_rejected(a, "Canceled");
      EXPECT_TRUE(set.contains(id));
      set.remove(id);
    }
    // The body comes in four chunks, so fewer than four events show that the download stopped
    // before the end.
    EXPECT_LT(app.recorded("download-progress").size(), 4u);
    // A short wait, so that a file written late by mistake would still be noticed.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(entries(cache_folder(app)).empty());
  }
}

// An id is taken out only where download_file actually stops because of it. Downloads that end
// earlier, at the request or at the status, never get to that check and leave the id alone.
TEST_F(Downloads, FailuresLeaveACancelledIdInTheSet) {
  auto& set = vexa::app::cancelled_downloads();
  TestApp app(download_app());
  set.insert("kept");
  // The request fails before any check.
  expect_rejected_starting(run(app, Command::File, args("kept", url("/status/404"), "k.bin")), "Failed to send request: ");
  expect_result(run(app, Command::File, args("kept", url("/status/204"), "k.bin")), false, nullptr, "HTTP error: 204");
  EXPECT_TRUE(set.contains("kept"));
  // Left in place, the id would cancel a later download that uses it.
  set.remove("kept");
}

TEST_F(Downloads, TwoDownloadsOfOneName) {
  TestApp app(download_app());
  // The bodies differ in length, 3000 and 2000 bytes, so the result shows which download it came
  // from. Both arrive in several chunks with pauses, which makes the two downloads overlap.
  vexa::testing::Call first(app, "download_file", vexa::shell::Payload(args("a", url("/slow?n=3000&chunk=1000&delay=0.1"), "same.bin")));
  vexa::testing::Call second(app, "download_file", vexa::shell::Payload(args("b", url("/slow?n=2000&chunk=500&delay=0.1"), "same.bin")));
  for (auto* c : {&first, &second}) {
    // Only the invocations move into the tasks; the futures stay in first and second for the waits
    // below.
    app.runtime().spawn([&app, inv = std::move(c->inv)]() mutable { vexa::app::download_file(app, std::move(inv)); });
  }
  ASSERT_EQ(first.future.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.future.get().kind, Answer::Kind::Value);
  EXPECT_EQ(second.future.get().kind, Answer::Kind::Value);
  Bytes got = read_file(cache_folder(app) + "/same.bin");
  // Either download may finish last and win, so both complete bodies are accepted. Any other size
  // or content would mean that the writers had shared a file.
  EXPECT_TRUE(got == vexa::test::pattern_bytes(0, 3000) || got == vexa::test::pattern_bytes(0, 2000))
      << "the file is one complete body, not a mix (" << got.size() << " bytes)";
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"same.bin"});
}

TEST_F(Downloads, ArgumentFailures) {
  TestApp app(download_app());
  // "x" is not a usable address, so an attempt to send the request would give a different message.
  // The expected texts show that the arguments are checked before that. A header entry must be a
  // pair, which the single string "a" is not.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"url", "x"}, {"filename", "f"}}, "command download_file missing required key id"},
      {Json{{"id", "i"}, {"filename", "f"}}, "command download_file missing required key url"},
      {Json{{"id", "i"}, {"url", "x"}}, "command download_file missing required key filename"},
      {Json{{"id", "i"}, {"url", "x"}, {"filename", "f"}, {"headers", Json::array({"a"})}},
       "invalid args `headers` for command `download_file`: "},
  };
  for (const auto& [payload, text] : cases) {
    Answer a = run(app, Command::File, payload);
    ASSERT_EQ(a.kind, Answer::Kind::Error) << text_of(a);
    // Only the beginning is compared, because the message about the headers goes on with details
    // of the parse error.
    EXPECT_EQ(a.error.rfind(text, 0), 0u) << a.error;
  }
  // headers: null is accepted.
  Answer ok = run(app, Command::File, Json{{"id", "i"}, {"url", url("/bytes?n=1")}, {"filename", "f"}, {"headers", nullptr}});
  EXPECT_EQ(ok.kind, Answer::Kind::Value) << text_of(ok);
}

}  // namespace
