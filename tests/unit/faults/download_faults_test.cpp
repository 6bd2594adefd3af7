// Fault injection for download_file and download_file_to_memory through the
// fault server: connections dropped or reset at random offsets, stalls,
// bodies shorter and longer than announced, endless bodies (cancelled),
// broken chunked coding, broken heads, error statuses and redirect loops.
//
// Every case must end with the command's documented answer for that fault,
// and at no moment may a file at the target path hold anything but a
// complete copy: the old one (when one was there) or the new one. No
// temporary file may be left behind. A watcher reads every target path
// while the cases run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_app.hpp"
#include "fault_support.hpp"
#include "lib/app_state.hpp"
#include "lib/downloads.hpp"
#include "loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa::Json;
using vexa::shell::Answer;
using vexa::shell::Bytes;
using vexa::faults::pick;

// Both commands run through the same cases and differ in how an answer is judged: check_answer
// expects different shapes for them, and the test waits longer for the file of Memory.
enum class Command { File, Memory };
const char* name_of(Command c) { return c == Command::File ? "download_file" : "download_file_to_memory"; }

enum class Expect { Success, ReadFailure, RequestFailure, RequestOrReadFailure, HttpError, Canceled };

// One planned download. make_case fills everything but filename, which run_case derives from the
// seed and index so that concurrent cases do not share a target.
struct Case {
  int index = 0;
  std::string kind;
  std::string query;  // path and query on the fault server
  Expect expect = Expect::Success;
  // Stays 0 for kinds other than "status", which is how check_answer knows that no status number
  // has to appear in the failure text.
  int code = 0;          // HttpError, or the status named in a request failure
  Bytes body;            // the file's content on success
  // Used for the injected-fault count in the closing summary; the verdict on a case comes from
  // expect.
  bool fault = true;     // false for the control cases
  // Delay before the id is marked as cancelled; a negative value means that no canceller thread is
  // started.
  int cancel_after_ms = -1;
  bool old_copy = false;  // a complete older file is at the target path beforehand
  std::string filename;

  std::string describe() const { return "case " + std::to_string(index) + " (" + kind + ", " + query + ")"; }
};

// Must stay well below the two seconds that the stall kinds ask of the server. Otherwise the
// server could resume before the client gives up, and the expected failure would not come.
constexpr int kReadTimeoutMs = 500;
const Bytes kOldCopy = {'o', 'l', 'd', ' ', 'c', 'o', 'p', 'y'};

// Draws come from one shared generator, so a case depends on the draws made for the cases before
// it. Adding, removing or reordering a pick changes the plan for a given seed.
Case make_case(std::mt19937_64& rng, int index) {
  static const char* kKinds[] = {"none",      "chunked",       "trickle",        "redirect",       "drop",
                                 "reset",     "stall",         "short",          "long",           "long-open",
                                 "endless",   "endless-length", "endless-chunked", "chunked-bad",   "chunked-drop",
                                 "bad-length", "head-drop",    "head-reset",     "head-stall",     "garbage",
                                 "status",    "redirect-loop", "redirect-far",   "drop",           "reset",
                                 "short",     "stall"};
  Case c;
  c.index = index;
  // Kinds listed twice are drawn twice as often: drop, reset, short and stall have 2 chances in
  // 27, the rest 1 in 27.
  c.kind = kKinds[pick(rng, 0, std::size(kKinds) - 1)];
  c.old_copy = pick(rng, 0, 2) == 0;
  // A quarter of the cases draw from bodies of at most 9000 bytes, so that small downloads are met
  // often; the others reach up to 150000.
  const std::size_t n = pick(rng, 0, 3) == 0 ? pick(rng, 1, 9000) : pick(rng, 1, 150000);
  auto body = [&] { c.body = vexa::faults::pattern(0, n); };
  std::string q = "/pattern?n=" + std::to_string(n) + "&fault=";
  // The offset lies inside the body, at most n - 1, so a cut there leaves at least one byte
  // missing. With n = 1 it can only be 0.
  const std::string at = std::to_string(pick(rng, 0, n - 1));
  const std::string& k = c.kind;
  if (k == "none" || k == "chunked") {
    c.fault = false;
    q += k;
    body();
  } else if (k == "trickle") {
    c.fault = false;
    // The size is capped because this body is sent in slow pieces: 40000 bytes in the smallest
    // chunk of 500 already make 80 of them. The expected body must use the capped size too, not n.
    const std::size_t small = std::min<std::size_t>(n, 40000);
    q = "/pattern?n=" + std::to_string(small) + "&fault=trickle&chunk=" + std::to_string(pick(rng, 500, 8000)) +
        "&delay=0.0" + std::to_string(pick(rng, 1, 5));
    c.body = vexa::faults::pattern(0, small);
  } else if (k == "redirect") {
    c.fault = false;
    q += "redirect&hops=" + std::to_string(pick(rng, 1, 5));
    body();
  } else if (k == "redirect-far") {
    // Between 6 and 9 hops must be refused, while the "redirect" kind above, with 1 to 5, must
    // still succeed. The two ranges pin the client's limit from both sides.
    q += "redirect&hops=" + std::to_string(pick(rng, 6, 9));
    c.expect = Expect::RequestFailure;
  } else if (k == "drop" || k == "short") {
    q += k + "&at=" + at;
    c.expect = Expect::ReadFailure;
  } else if (k == "reset") {
    q += "reset&at=" + at;
    // A reset can overtake the head when the body has hardly begun.
    c.expect = Expect::RequestOrReadFailure;
  } else if (k == "stall") {
    q += "stall&seconds=2&at=" + at;
    c.expect = Expect::ReadFailure;
  } else if (k == "long" || k == "long-open") {
    // The expected body is the n announced bytes. If any of the extra bytes reached the file or
    // the answer, the comparison with c.body would fail.
    q += k + "&seconds=3&extra=" + std::to_string(pick(rng, 1, 20000));
    body();
  } else if (k == "endless" || k == "endless-length" || k == "endless-chunked") {
    q += k;
    c.expect = Expect::Canceled;
    // The body has no end, so the case finishes through cancellation. The delay of 5 to 200 ms
    // lets it strike at different stages of the transfer.
    c.cancel_after_ms = static_cast<int>(pick(rng, 5, 200));
  } else if (k == "chunked-bad" || k == "chunked-drop") {
    q += k + "&chunk=" + std::to_string(pick(rng, 1, 9000)) + "&at=" + at;
    c.expect = Expect::ReadFailure;
  } else if (k == "bad-length") {
    // Values that are not a plain decimal number; the last one is percent-encoded and decodes to
    // "1 2".
    static const char* kValues[] = {"12a", "-5", "+", "abc", "0x10", "1%202"};
    q += std::string("bad-length&value=") + kValues[pick(rng, 0, std::size(kValues) - 1)];
    body();  // the length is unknown, so the body ends when the connection closes
  } else if (k == "head-drop" || k == "head-reset") {
    q += k + "&at=" + std::to_string(pick(rng, 0, 60));
    c.expect = Expect::RequestFailure;
  } else if (k == "head-stall") {
    q += "head-stall&seconds=2";
    c.expect = Expect::RequestFailure;
  } else if (k == "garbage" || k == "redirect-loop") {
    q += k;
    c.expect = Expect::RequestFailure;
  } else if (k == "status") {
    static const int kCodes[] = {500, 404, 503, 204, 206};
    c.code = kCodes[pick(rng, 0, std::size(kCodes) - 1)];
    q += "status&code=" + std::to_string(c.code);
    // Statuses from 400 up fail the request itself, while 204 and 206 pass as responses and are
    // turned down afterwards. So 404 expects "Failed to send request: ..." naming the status, and
    // 204 expects "HTTP error: 204".
    c.expect = c.code >= 400 ? Expect::RequestFailure : Expect::HttpError;
  }
  c.query = q;
  return c;
}

// A file that cannot be opened yields an empty result, the same as an empty file, so callers that
// care about the difference test for existence as well. Planned bodies have at least one byte, so
// a missing file cannot pass for one.
Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void write_all(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Temporary files of a download of `name` left in `folder`.
std::vector<std::string> leftovers(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  std::error_code ec;
  // If the folder cannot be opened, the error code form gives an end iterator and the result is
  // empty instead of an exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string f = e.path().filename().string();
    // For the target "fault-1-3.bin" this matches names that begin ".fault-1-3.bin.part-".
    // Including the full name keeps the temporary files of other cases running in the same folder
    // out of the result.
    if (f.starts_with("." + name + ".part-")) out.push_back(f);
  }
  return out;
}

// Reads every watched target path over and over; a content that is neither
// an allowed complete copy nor absent is a partial file.
class Watcher {
 public:
  Watcher() : thread_([this] { run(); }) {}
  ~Watcher() {
    // The flag has to be set before the join, since run() loops until it sees it.
    stop_ = true;
    thread_.join();
  }
  // Call this once the old copy is completely written; a watch begun earlier could catch the
  // test's own half-written file and report it.
  void watch(const std::string& path, std::vector<Bytes> allowed) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_[path] = std::move(allowed);
  }
  void forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_.erase(path);
  }
  std::vector<std::string> violations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
  }
  std::uint64_t reads() const { return reads_; }

 private:
  void run() {
    while (!stop_) {
      // The map is copied so that files are read without holding the mutex. Workers calling watch
      // or forget then do not wait for disk reads.
      std::map<std::string, std::vector<Bytes>> snapshot;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = watched_;
      }
      for (const auto& [path, allowed] : snapshot) {
        std::error_code ec;
        // Absence is accepted here even if an old copy was there; run_case checks for a lost old
        // copy after the answer.
        if (!fs::exists(path, ec)) continue;
        Bytes now = read_all(path);
        ++reads_;
        // An empty list of allowed contents makes any file at the path a violation, which is what
        // a failing case without an old copy wants. A zero-length file is reported too.
        bool ok = false;
        for (const auto& a : allowed) ok = ok || a == now;
        if (!ok) {
          std::lock_guard<std::mutex> lock(mutex_);
          // It may have been forgotten (its case ended) while it was being read.
          if (watched_.count(path))
            violations_.push_back(path + " held " + std::to_string(now.size()) + " bytes that are no complete copy");
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  std::mutex mutex_;
  std::map<std::string, std::vector<Bytes>> watched_;
  std::vector<std::string> violations_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> reads_{0};
  // Declared last because members are initialised in declaration order and the thread uses the
  // mutex, the map and the flags as soon as it starts.
  std::thread thread_;
};

class DownloadFaults : public testing::TestWithParam<Command> {
 protected:
  // One server process serves the whole suite; starting it per test is not needed because the
  // fault is chosen by the query of each request.
  static void SetUpTestSuite() {
    auto started = vexa::test::LoopbackServer::start("fault_server.py", {"--state", fs::temp_directory_path().string()});
    ASSERT_TRUE(started) << started.error();
    server_ = new vexa::test::LoopbackServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { vexa::app::set_download_read_timeout_for_testing(std::chrono::milliseconds(kReadTimeoutMs)); }
  void TearDown() override { vexa::app::set_download_read_timeout_for_testing(std::nullopt); }

  static vexa::test::LoopbackServer* server_;
};
vexa::test::LoopbackServer* DownloadFaults::server_ = nullptr;

// Returns an empty string when the answer is the expected one, otherwise a description of the
// mismatch. The command matters because the two report success, HTTP errors and cancellation in
// different shapes.
std::string check_answer(Command command, const Case& c, const Answer& a, const std::string& target) {
  auto rejected_with = [&](const std::string& prefix) -> std::string {
    if (a.kind != Answer::Kind::Error) return "expected a rejection beginning \"" + prefix + "\"";
    if (!a.error.starts_with(prefix)) return "rejected with \"" + a.error + "\", expected \"" + prefix + "...\"";
    return "";
  };
  // The whole object is compared as dumped text, so a missing or additional field counts as a
  // wrong answer as well.
  auto resolved_failure = [&](const std::string& error) -> std::string {
    if (a.kind != Answer::Kind::Value) return "expected {success: false, error: " + error + "}, got " + a.error;
    Json want = {{"success", false}, {"file_path", nullptr}, {"error", error}};
    if (vexa::dump_json(a.json) != vexa::dump_json(want)) return "resolved " + vexa::dump_json(a.json);
    return "";
  };
  switch (c.expect) {
    case Expect::Success:
      if (command == Command::File) {
        Json want = {{"success", true}, {"file_path", target}, {"error", nullptr}};
        if (a.kind != Answer::Kind::Value || vexa::dump_json(a.json) != vexa::dump_json(want))
          return "expected success, got " + (a.kind == Answer::Kind::Error ? a.error : vexa::dump_json(a.json));
        return "";
      }
      if (a.kind != Answer::Kind::Raw) return "expected the bytes, got " + a.error;
      if (a.bytes != c.body) return "answered " + std::to_string(a.bytes.size()) + " bytes that differ from the body";
      return "";
    case Expect::ReadFailure:
      return rejected_with("Failed to read chunk: ");
    case Expect::RequestFailure: {
      std::string r = rejected_with("Failed to send request: ");
      if (r.empty() && c.code >= 400 && a.error.find("status code " + std::to_string(c.code)) == std::string::npos)
        return "the request failure does not name status " + std::to_string(c.code) + ": " + a.error;
      return r;
    }
    case Expect::RequestOrReadFailure:
      // Either prefix is accepted. If neither fits, the message returned names the second one.
      if (rejected_with("Failed to send request: ").empty()) return "";
      return rejected_with("Failed to read chunk: ");
    case Expect::HttpError:
      // download_file resolves with success set to false, whereas download_file_to_memory rejects
      // with the bare text. Cancellation below follows the same split.
      if (command == Command::File) return resolved_failure("HTTP error: " + std::to_string(c.code));
      return a.kind == Answer::Kind::Error && a.error == "HTTP error: " + std::to_string(c.code)
                 ? ""
                 : "expected rejection \"HTTP error: " + std::to_string(c.code) + "\", got " + a.error;
    case Expect::Canceled:
      if (command == Command::File) return resolved_failure("Canceled");
      return a.kind == Answer::Kind::Error && a.error == "Canceled" ? "" : "expected rejection \"Canceled\", got " + a.error;
  }
  return "unknown expectation";
}

TEST_P(DownloadFaults, EveryFaultEndsWithItsTextAndNoPartialFile) {
  const Command command = GetParam();
  vexa::testing::TestApp app;
  auto folder = app.directories().app_data();
  ASSERT_TRUE(folder);
  const std::string cache = *folder + "/folioport";
  fs::create_directories(cache);

  // No progress event may report more than the announced length.
  std::atomic<int> overshoots{0};
  app.events().listen("download-progress", [&](const Json& p) {
    // A total that is not a number means that there is no announced length to compare with, so
    // such events are skipped.
    if (p["total_bytes"].is_number() && p["bytes_received"].get<std::uint64_t>() > p["total_bytes"].get<std::uint64_t>())
      ++overshoots;
  });

  // The offset gives the two commands different plans. With the default plan seed 1, download_file
  // uses 1 and download_file_to_memory 7920, and that derived number appears in file names, ids
  // and messages.
  const std::uint32_t seed = vexa::faults::plan_seed() + (command == Command::File ? 0 : 7919);
  std::mt19937_64 rng(seed);
  std::vector<Case> cases;
  for (int i = 0; i < vexa::faults::case_count(); ++i) cases.push_back(make_case(rng, i));
  // The full plan is drawn first and then reduced to one case; drawing just one would give it
  // other random values. An index beyond the plan makes at() throw.
  if (auto only = vexa::faults::only_case()) cases = {cases.at(static_cast<std::size_t>(*only))};

  Watcher watcher;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::atomic<int> leftover_files{0};
  std::map<std::string, int> per_kind;
  for (const auto& c : cases) ++per_kind[c.kind];

  auto run_case = [&](Case& c) {
    c.filename = "fault-" + std::to_string(seed) + "-" + std::to_string(c.index) + ".bin";
    const std::string target = cache + "/" + c.filename;
    std::vector<Bytes> allowed;
    if (c.old_copy) {
      write_all(target, kOldCopy);
      allowed.push_back(kOldCopy);
    }
    // A failing case allows the old copy or nothing. During a success the watcher may see either
    // complete content, since it cannot know when the replacement happens.
    if (c.expect == Expect::Success) allowed.push_back(c.body);
    watcher.watch(target, allowed);

    const std::string id = "fault-" + std::to_string(seed) + "-" + std::to_string(c.index);
    vexa::testing::Call call(app, name_of(command),
                             Json{{"id", id}, {"url", server_->url(c.query)}, {"filename", c.filename}});
    std::thread canceller;
    if (c.cancel_after_ms >= 0) {
      // The thread takes id and delay by value and starts before the command, so the delay counts
      // from about the start of the download.
      canceller = std::thread([id, ms = c.cancel_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        vexa::app::cancelled_downloads().insert(id);
      });
    }
    if (command == Command::File)
      vexa::app::download_file(app, std::move(call.inv));
    else
      vexa::app::download_file_to_memory(app, std::move(call.inv));
    std::string problem;
    if (call.future.wait_for(20s) != std::future_status::ready) {
      problem = "no answer within 20 s";
    } else {
      problem = check_answer(command, c, call.future.get(), target);
    }
    // Joined on every path, including the timeout, because destroying a std::thread that is still
    // joinable ends the program.
    if (canceller.joinable()) canceller.join();

    // download_file_to_memory writes its file after it has answered.
    if (command == Command::Memory && c.expect == Expect::Success && problem.empty()) {
      // Polls until the content is right and the temporary file is gone. Running out of time is
      // not reported here; the checks that follow see the unfinished state and name it.
      auto until = std::chrono::steady_clock::now() + 10s;
      while ((read_all(target) != c.body || !leftovers(cache, c.filename).empty()) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    }
    std::error_code ec;
    if (problem.empty()) {
      const bool present = fs::exists(target, ec);
      const bool succeeded = c.expect == Expect::Success;
      if (succeeded && (!present || read_all(target) != c.body)) problem = "the target does not hold the body";
      if (!succeeded && c.old_copy && (!present || read_all(target) != kOldCopy)) problem = "the old copy was lost";
      if (!succeeded && !c.old_copy && present) problem = "a file was left at the target";
    }
    // Checked even after another problem, and appended to it, so one failure line can tell both.
    if (auto left = leftovers(cache, c.filename); !left.empty()) {
      ++leftover_files;
      problem += (problem.empty() ? "" : "; ") + std::string("temporary file left: ") + left[0];
    }
    // Must come before the removal: a watcher that found the file just before it was deleted would
    // read it as empty and record a violation. Once forgotten, the path is no longer reported.
    watcher.forget(target);
    fs::remove(target, ec);
    if (!problem.empty()) {
      std::lock_guard<std::mutex> lock(failures_mutex);
      failures.push_back(c.describe() + ": " + problem);
    }
  };

  // Eight cases at a time, as the runtime would run concurrent downloads.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&] {
      // The atomic increment hands an index to a single worker, which lets run_case modify its
      // Case without a lock.
      for (std::size_t i; (i = next++) < cases.size();) run_case(cases[i]);
    });
  // After the joins no worker touches failures or cases any more, so the code below reads them
  // without the mutex.
  for (auto& t : workers) t.join();

  int faults = 0;
  for (const auto& c : cases) faults += c.fault ? 1 : 0;
  const auto partial = watcher.violations();
  for (const auto& f : failures) ADD_FAILURE() << name_of(command) << " seed " << seed << ", " << f;
  for (const auto& v : partial) ADD_FAILURE() << "partial file seen: " << v;
  EXPECT_EQ(overshoots.load(), 0) << "progress beyond the announced length";
  std::string kinds;
  for (const auto& [k, n] : per_kind) kinds += " " + k + "=" + std::to_string(n);
  // The read count shows whether the watcher really looked at files; zero partial files would mean
  // little with zero reads.
  std::printf("%s: %zu cases, %d injected faults, %zu wrong answers, %zu partial files seen (%llu reads), %d "
              "temporary files left; kinds:%s\n",
              name_of(command), cases.size(), faults, failures.size(), partial.size(),
              static_cast<unsigned long long>(watcher.reads()), leftover_files.load(), kinds.c_str());
}

INSTANTIATE_TEST_SUITE_P(Commands, DownloadFaults, testing::Values(Command::File, Command::Memory),
                         [](const testing::TestParamInfo<Command>& param_info) {
                           return param_info.param == Command::File ? std::string("DownloadFile")
                                                              : std::string("DownloadFileToMemory");
                         });

}  // namespace
