/*
 * Runs a Python server script as a child process joined by two pipes: one holds its standard input
 * open, the other brings back the port it prints. start() spawns the child, gives the process and
 * the input pipe to a LoopbackServer, and then waits for the port. stop() closes that pipe first
 * and turns to signals only if the child stays. Moving a server hands over both, so one object at
 * a time is responsible for ending the child.
 */
#include "loopback_server.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vexa::test {

namespace {

// Waits up to `timeout` for the child to end; answers whether it did.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error other than an interruption, such as no such child, also counts as ended, since
    // there is nothing left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<LoopbackServer> LoopbackServer::start(std::string_view script, std::vector<std::string> args) {
  std::string path(script);
  if (path.empty() || path.front() != '/') path = std::string(VEXA_TEST_SERVERS_DIR) + "/" + path;

  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would stop
  // it from seeing end of file when the parent closes its end. The dup2 copies below do not carry
  // the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);

  // -u turns off Python's output buffering, so the port line reaches the pipe at once.
  std::vector<std::string> argv_text = {"python3", "-u", path};
  for (std::string& a : args) argv_text.push_back(std::move(a));
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_text, so they are taken after its last push_back;
  // growth could move the strings.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // posix_spawnp returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return fail(std::string("cannot start python3: ") + std::strerror(rc));
  }

  // From here the object owns the child, so a failing return below stops it through the
  // destructor.
  LoopbackServer server;
  server.pid_ = pid;
  server.stdin_fd_ = in_pipe[1];

  // Read the first line: the port.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The line may arrive in pieces. The time left is worked out again on each round, so
  // interruptions do not extend the 10 s.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out_pipe[0], POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    char buf[64];
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int port = 0;
  // Digits are read up to the first other character: "8123\n" gives 8, 81, 812, 8123. No leading
  // digit leaves 0, which is refused below.
  for (char c : line) {
    if (c < '0' || c > '9') break;
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return fail("loopback server " + path + " did not announce a port");
  server.port_ = port;
  return server;
}

LoopbackServer::LoopbackServer(LoopbackServer&& other) noexcept
    : pid_(other.pid_), stdin_fd_(other.stdin_fd_), port_(other.port_) {
  // The emptied source has nothing to stop, so its destructor leaves the child running.
  other.pid_ = -1;
  other.stdin_fd_ = -1;
}

LoopbackServer& LoopbackServer::operator=(LoopbackServer&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    stdin_fd_ = other.stdin_fd_;
    port_ = other.port_;
    other.pid_ = -1;
    other.stdin_fd_ = -1;
  }
  return *this;
}

LoopbackServer::~LoopbackServer() { stop(); }

// Each of the three stages waits up to 2 s. Resetting both fields makes a second call do nothing.
void LoopbackServer::stop() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    if (!reap(pid_, std::chrono::seconds(2))) {
      ::kill(pid_, SIGTERM);
      if (!reap(pid_, std::chrono::seconds(2))) {
        ::kill(pid_, SIGKILL);
        reap(pid_, std::chrono::seconds(2));
      }
    }
    pid_ = -1;
  }
}

std::string LoopbackServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::vector<std::uint8_t> pattern_bytes(std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  // The pattern repeats after 251 bytes: offset 250 and length 3 give 250, 0, 1.
  for (std::size_t i = 0; i < length; ++i) out[i] = pattern_byte(offset + i);
  return out;
}

}  // namespace vexa::test
