// The single-instance socket: an owner and clients in one test process.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "shell/plugins/single-instance/instance_socket.hpp"
#include "shell/plugins/single-instance/single_instance.hpp"
#include "test_app.hpp"

namespace vexa {
namespace {

namespace si = shell::single_instance;
namespace fs = std::filesystem;

// A folder of its own for each test, removed with its contents at the end, so socket files of
// different tests cannot meet.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique letters over the six X characters, so the template has to be a
    // writable string. The returned pointer leads into that string, and the member keeps a copy of
    // the text.
    std::string tmpl = (fs::temp_directory_path() / "vexa-si-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code does not throw when removal fails, which matters inside a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Collects delivered launches from the owner's thread.
class Inbox {
 public:
  // The returned function stores the launch and wakes the waiters. It refers to this inbox, so it
  // may only be called while the inbox exists.
  si::Owner::Receiver receiver() {
    return [this](si::Launch l) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  // Waits for at least n launches and gives false on timeout. The condition is also tested before
  // sleeping, so a launch that arrived earlier is not missed.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return launches_.size() >= n; });
  }
  std::vector<si::Launch> launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<si::Launch> launches_;
};

// Uses lstat, so a symbolic link is reported as a link and not as its target. A missing path gives
// 0, which is neither a socket nor a folder.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// The texts are chosen against shortcuts in the format: an embedded zero byte would cut a C
// string, a line break would split a line format, and 70000 characters exceed a 16-bit length. The
// explicit 10 counts "nul", the zero byte and "inside".
TEST(LaunchMessage, RoundTripsAnyBytes) {
  const std::vector<si::Launch> launches = {
      {{}, ""},
      {{"/usr/bin/vexa-vuvivi"}, "/home/u"},
      {{"prog", "", "--x=1", std::string("nul\0inside", 10), "line\nbreak", "\xff\xfe not UTF-8", "vexa:///read/c/b"},
       "/tmp/with space"},
      {std::vector<std::string>(300, "a"), std::string(70000, 'd')},
  };
  for (const auto& l : launches) {
    std::string frame = si::encode_launch(l);
    ASSERT_GE(frame.size(), 8u);
    EXPECT_EQ(frame.substr(0, 4), "VXS1");
    // The first 8 bytes, of which 4 are the opening mark, are not part of the body that the
    // decoder expects.
    auto back = si::decode_launch(std::string_view(frame).substr(8));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->args, l.args);
    EXPECT_EQ(back->cwd, l.cwd);
  }
}

TEST(LaunchMessage, RefusesMalformedBodies) {
  // A valid body from which each bad one is made by a single change, so a refusal can be traced to
  // that change.
  std::string good = si::encode_launch({{"prog", "arg"}, "/cwd"}).substr(8);
  EXPECT_FALSE(si::decode_launch("").has_value());
  // One byte short at the end, and below one byte too many: the body must be used up exactly.
  EXPECT_FALSE(si::decode_launch(good.substr(0, good.size() - 1)).has_value());
  EXPECT_FALSE(si::decode_launch(good + "x").has_value());
  std::string huge_count = good;
  // The body begins with the argument count, so this asks for far more arguments than there are
  // bytes left.
  huge_count[0] = '\x7f';
  EXPECT_FALSE(si::decode_launch(huge_count).has_value());
  std::string long_text = good;
  long_text[4] = '\x7f';  // cwd length far beyond the body
  EXPECT_FALSE(si::decode_launch(long_text).has_value());
}

TEST(SocketFolder, RuntimeFolderOrAPrivateFolderBelowTmp) {
  TempDir tmp;
  // Answers for one variable only; the folder it names is returned without any change.
  auto with_runtime = si::socket_folder([](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "XDG_RUNTIME_DIR") return "/run/user/1234";
    return std::nullopt;
  });
  EXPECT_EQ(with_runtime, Result<std::string>("/run/user/1234"));

  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  // A relative path is treated like a missing variable and leads to the private folder as well.
  auto relative = [](const char*) -> std::optional<std::string> { return "relative/dir"; };
  // The user id in the name gives each user a separate folder below the shared temporary one.
  const std::string expected = tmp.path() + "/vexa-vuvivi-" + std::to_string(::geteuid());
  // The first pass creates the folder and the second finds it already there, so reuse is covered
  // as well.
  for (const auto& env : {shell::platform::Getenv(none), shell::platform::Getenv(relative)}) {
    auto folder = si::socket_folder(env, tmp.path());
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, expected);
    EXPECT_TRUE(S_ISDIR(mode_of(expected)));
    EXPECT_EQ(mode_of(expected) & 0777, 0700u);
  }

  // A folder of ours that others may enter is closed again.
  ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
  ASSERT_TRUE(si::socket_folder(none, tmp.path()).has_value());
  EXPECT_EQ(mode_of(expected) & 0777, 0700u);

  // A link planted in its place is refused.
  fs::remove(expected);
  fs::create_directory(tmp.path() + "/elsewhere");
  // Following the link would place the socket in a folder chosen by whoever made the link, so even
  // a link to an existing folder must fail.
  fs::create_directory_symlink(tmp.path() + "/elsewhere", expected);
  EXPECT_FALSE(si::socket_folder(none, tmp.path()).has_value());
  fs::remove(expected);

  // A folder of another user is refused.
  if (::geteuid() == 0) {
    // Giving a folder to another user takes root, so this part runs only then.
    fs::create_directory(expected);
    ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
    auto other = si::socket_folder(none, tmp.path());
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "the socket folder belongs to another user");
  }
}

TEST(SocketPath, IdentifierKeepsItsCapital) {
  EXPECT_EQ(si::socket_path("/run/user/5", "com.Folioport.vexa"), "/run/user/5/com.Folioport.vexa_si.sock");
  // A slash at the end of the folder must not be doubled in the path.
  EXPECT_EQ(si::socket_path("/run/user/5/", "com.Folioport.vexa"), "/run/user/5/com.Folioport.vexa_si.sock");
}

// Goes through both outcomes of a claim: the first caller gets an owner object, the second a
// connected descriptor for passing on its command line.
TEST(Claim, FirstOwnsSecondHandsOver) {
  TempDir dir;
  const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
  auto first = si::claim(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->owner);
  EXPECT_TRUE(S_ISSOCK(mode_of(path)));
  // Only the user who owns the socket file may open it.
  EXPECT_EQ(mode_of(path) & 0777, 0600u);
  Inbox inbox;
  // Launches are received from here on, on the owner's own thread.
  first->owner->start(inbox.receiver());

  auto second = si::claim(path);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->owner);
  ASSERT_GE(second->client_fd, 0);
  si::Launch launch{{"/usr/bin/vexa-vuvivi", "--flag", "vexa://open"}, "/home/someone"};
  auto sent = si::hand_over(second->client_fd, launch);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The receiver runs on another thread, so the test waits for the launch before looking at it.
  ASSERT_TRUE(inbox.wait_for(1));
  auto got = inbox.launches();
  EXPECT_EQ(got[0].args, launch.args);
  EXPECT_EQ(got[0].cwd, launch.cwd);

  // Stopping also removes the socket file, so that the next claim starts from a clean path.
  first->owner->stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the owner leaves its socket behind";
}

TEST(Claim, StaleSocketOfACrashedOwnerIsReplaced) {
  TempDir dir;
  const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
  {
    // A socket file whose listener is gone, as a crash leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the closing zero. The path has to fit into the small fixed array of
    // the address, which is why the temporary folder name is kept short.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a listening socket does not remove its file, so connecting to the path is refused
    // from then on. That refusal is what tells a stale file from a running owner.
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    ASSERT_TRUE(S_ISSOCK(mode_of(path)));
  }
  auto c = si::claim(path);
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_TRUE(c->owner) << "a stale socket was taken for a running program";
  EXPECT_EQ(mode_of(path) & 0777, 0600u);
  Inbox inbox;
  c->owner->start(inbox.receiver());
  // The replacement must be a working socket, not just a new file, so a launch is passed through
  // it.
  auto client = si::claim(path);
  ASSERT_TRUE(client.has_value());
  ASSERT_GE(client->client_fd, 0);
  ASSERT_TRUE(si::hand_over(client->client_fd, {{"p"}, "/"}).has_value());
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST(Claim, ConcurrentLaunchesAreEachDelivered) {
  TempDir dir;
  const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
  auto owner = si::claim(path);
  ASSERT_TRUE(owner.has_value() && owner->owner);
  Inbox inbox;
  owner->owner->start(inbox.receiver());

  constexpr int kLaunches = 16;
  std::vector<std::thread> threads;
  // Atomic, since all the threads count into these at once.
  std::atomic<int> handed{0}, owners{0};
  for (int i = 0; i < kLaunches; ++i) {
    threads.emplace_back([&, i] {
      auto c = si::claim(path);
      // A failed claim is not reported here but leaves the handed count short of 16.
      if (!c) return;
      if (c->owner) {
        ++owners;
        return;
      }
      if (si::hand_over(c->client_fd, {{"prog", "launch-" + std::to_string(i)}, "/"})) ++handed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(owners.load(), 0);
  EXPECT_EQ(handed.load(), kLaunches);
  ASSERT_TRUE(inbox.wait_for(kLaunches));
  std::set<std::string> seen;
  // Each launch carries its own number, so 16 distinct texts show that none was lost behind a
  // duplicate.
  for (const auto& l : inbox.launches()) seen.insert(l.args.at(1));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLaunches));
}

TEST(Claim, TwoFirstProcessesRacingGetOneOwner) {
  // Whether the racers really collide depends on timing, hence the repetition with a new folder
  // each time.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
    // A stale socket makes every racer try the recovery path.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Bound but not listening, so every connection attempt is refused, as with a stale file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    std::vector<Result<si::Claim>> claims;
    // The slots are filled in advance, so each thread writes to its own element and the vector
    // does not grow meanwhile.
    for (int i = 0; i < 6; ++i) claims.emplace_back(fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < claims.size(); ++i) threads.emplace_back([&, i] { claims[i] = si::claim(path); });
    for (auto& t : threads) t.join();
    int owners = 0;
    for (auto& c : claims) {
      ASSERT_TRUE(c.has_value()) << c.error();
      if (c->owner) ++owners;
      // The racers that lost hold an open connection, which has to be closed here because no
      // launch is handed over.
      if (c->client_fd >= 0) ::close(c->client_fd);
    }
    EXPECT_EQ(owners, 1) << "round " << round;
  }
}

TEST(Owner, StopLeavesANewerOwnersSocketAlone) {
  TempDir dir;
  const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
  auto old_owner = si::claim(path);
  ASSERT_TRUE(old_owner.has_value() && old_owner->owner);
  old_owner->owner->start(nullptr);
  // The old owner still listens, but its path is gone, so the next claim finds no one there and
  // makes a new socket.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto new_owner = si::claim(path);
  ASSERT_TRUE(new_owner.has_value() && new_owner->owner);
  // The file at the path now belongs to the new owner. Removing it by name alone would cut that
  // owner off from later launches.
  old_owner->owner->stop();
  EXPECT_TRUE(S_ISSOCK(mode_of(path)));
}

TEST(Owner, JunkFromAPeerIsNotDelivered) {
  TempDir dir;
  const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
  auto owner = si::claim(path);
  ASSERT_TRUE(owner.has_value() && owner->owner);
  Inbox inbox;
  owner->owner->start(inbox.receiver());

  // The first text lacks the opening mark; the other two have it but go on with bytes that form no
  // valid message. Explicit sizes keep the zero bytes.
  for (std::string junk : {std::string("GET / HTTP/1.0\r\n\r\n"), std::string("VXS1\x7f\xff\xff\xff", 8),
                           std::string("VXS1\0\0\0\x02zz", 10)}) {
    auto c = si::claim(path);
    ASSERT_TRUE(c.has_value() && c->client_fd >= 0);
    // MSG_NOSIGNAL turns a connection closed by the owner into an error result instead of a signal
    // that would end the test.
    ASSERT_EQ(::send(c->client_fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    ::shutdown(c->client_fd, SHUT_WR);
    char b = 0;
    // A confirmation would be one byte. End of stream gives 0 and a reset gives -1, and both count
    // as a refusal.
    EXPECT_LE(::recv(c->client_fd, &b, 1, 0), 0) << "junk was confirmed";
    ::close(c->client_fd);
  }
  // Bad input must not end the owner's loop: a proper launch afterwards still arrives.
  auto good = si::claim(path);
  ASSERT_TRUE(good.has_value() && good->client_fd >= 0);
  ASSERT_TRUE(si::hand_over(good->client_fd, {{"prog", "good"}, "/"}).has_value());
  ASSERT_TRUE(inbox.wait_for(1));
  // Leaves time for a wrongly accepted message to turn up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto got = inbox.launches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"prog", "good"}));
}

TEST(Owner, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  const std::string path = si::socket_path(dir.path(), "com.Folioport.vexa");
  auto owner = si::claim(path);
  ASSERT_TRUE(owner.has_value() && owner->owner);
  Inbox inbox;
  owner->owner->start(inbox.receiver());
  // Open the way on purpose, so that only the peer check stands between.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  // Built before the fork, so the child only has to send bytes that are ready and need not
  // allocate memory.
  std::string frame = si::encode_launch({{"prog", "from-another-user"}, "/"});
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path. A normal return would run the parent's cleanup a
  // second time, including the removal of the temporary folder.
  if (child == 0) {
    // The group has to change first, because the process may no longer change it once it has given
    // up root.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char b = 0;
    ::_exit(::recv(fd, &b, 1, 0) == 1 ? 1 : 0);  // 1: the owner confirmed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Separate codes keep a test that could not connect from passing as a refusal.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "status 1: confirmed; 3, 4: the test could not connect as another user";

  // The owner must go on serving its own user after turning the other one away.
  auto good = si::claim(path);
  ASSERT_TRUE(good.has_value() && good->client_fd >= 0);
  ASSERT_TRUE(si::hand_over(good->client_fd, {{"prog", "same-user"}, "/"}).has_value());
  ASSERT_TRUE(inbox.wait_for(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto got = inbox.launches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.at(1), "same-user");
}

// ---------------------------------------------------------------------------
// The plugin: two instances, as a first and a second process would run it.

TEST(SingleInstancePlugin, SecondInstanceHandsOverAndEnds) {
  // Both plugins get the same runtime folder and so compute the same socket path, which makes the
  // second one find the first.
  TempDir runtime;
  auto env = [dir = runtime.path()](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "XDG_RUNTIME_DIR") return dir;
    return std::nullopt;
  };

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::thread::id callback_thread;
  bool called = false;
  // Called from a worker thread, so everything it stores is guarded by the mutex and announced
  // through the condition variable.
  auto callback = [&](shell::App&, std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mutex);
    got_args = std::move(args);
    got_cwd = std::move(cwd);
    callback_thread = std::this_thread::get_id();
    called = true;
    cv.notify_all();
  };

  // Counters take the place of ending the process, which lets both instances live in one test.
  int first_ended = 0, second_ended = 0;
  testing::TestApp first_app({.args = {"/usr/bin/vexa-vuvivi"}});
  auto first = shell::make_single_instance_plugin(callback, {env, [&] { ++first_ended; }});
  EXPECT_EQ(first->name(), "single-instance");
  ASSERT_TRUE(first->initialize(first_app).has_value());
  const std::string path = runtime.path() + "/com.Folioport.vexa_si.sock";
  EXPECT_TRUE(S_ISSOCK(mode_of(path)));
  EXPECT_EQ(mode_of(path) & 0777, 0600u);

  testing::TestApp second_app({.args = {"/usr/bin/vexa-vuvivi", "--flag", "vexa://open"}});
  auto second = shell::make_single_instance_plugin([](shell::App&, std::vector<std::string>, std::string) {
    ADD_FAILURE() << "the second process received a launch";
  }, {env, [&] { ++second_ended; }});
  ASSERT_TRUE(second->initialize(second_app).has_value());
  // The hand-over happens inside initialize, so the request to end has already been made when it
  // returns.
  EXPECT_EQ(second_ended, 1);
  EXPECT_EQ(first_ended, 0);

  // The lock is kept through the checks below, as they read what the callback writes.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return called; }));
  EXPECT_EQ(got_args, second_app.args());
  // Both instances share this process, so the folder sent by the second is the current one here.
  EXPECT_EQ(got_cwd, fs::current_path().string());
  EXPECT_NE(callback_thread, std::this_thread::get_id()) << "the callback runs on a runtime worker";
  lock.unlock();

  // Leaving removes the socket, so a later launch becomes the first again.
  first->on_exit();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(SingleInstancePlugin, UnusableSocketFolderStillRuns) {
  auto env = [](const char* n) -> std::optional<std::string> {
    // The folder does not exist, so no socket can be created in it.
    if (std::string_view(n) == "XDG_RUNTIME_DIR") return "/nonexistent/vexa-test-runtime";
    return std::nullopt;
  };
  int ended = 0;
  testing::TestApp app;
  auto plugin = shell::make_single_instance_plugin(nullptr, {env, [&] { ++ended; }});
  ::testing::internal::CaptureStderr();
  // Failing to set up the socket is reported but is no reason to stop: the program starts without
  // the single-instance check.
  EXPECT_TRUE(plugin->initialize(app).has_value());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ended, 0);
  // Searching backwards from position 0 tests whether the text starts with this prefix.
  EXPECT_EQ(err.rfind("single-instance: ", 0), 0u) << err;
}

}  // namespace
}  // namespace vexa
