/*
 * Asks the user's login shell for its environment and copies the PATH from it into this process.
 * import_login_shell_path starts the shell with its output on a pipe, collects the text until end
 * of file or a deadline, and passes it to path_from_shell_output, which strips escape sequences
 * and searches between two markers. It blocks its caller for the whole exchange. Since it walks
 * environ and calls setenv, it must run while no other thread uses the environment.
 */
#include "lib/login_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace vexa::app {

namespace {

// The lead byte gives the sequence length, and each following byte must have the form 10xxxxxx.
// For C3 A9, C3 >> 5 is 6, so two bytes are expected, and A9 >> 6 is 2, which fits. A9 on its own
// matches no lead form and is refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

// How long the login shell may take before it is given up on.
constexpr int kShellTimeoutMs = 5000;

// The monotonic clock does not jump when the system time is set, so the deadline holds.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// Each branch leaves i on the last byte of the sequence and the loop's ++i steps past it. In ESC
// "[31mPATH" the scan stops at "m", index 4, and copying resumes at "P". A sequence that never
// ends swallows the rest of the text.
std::string strip_escape_sequences(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\x1b') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= in.size()) break;
    char k = in[i + 1];
    if (k == '[') {  // CSI: parameters and intermediates, then one final byte 0x40-0x7e
      std::size_t j = i + 2;
      while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7e)) ++j;
      i = j;
    } else if (k == ']') {  // OSC: up to BEL or ESC backslash
      std::size_t j = i + 2;
      while (j < in.size() && in[j] != '\x07' && !(in[j] == '\x1b' && j + 1 < in.size() && in[j + 1] == '\\')) ++j;
      i = (j < in.size() && in[j] == '\x1b') ? j + 1 : j;
    } else {
      i += 1;  // two-byte form such as ESC = or ESC (B's first byte
      if ((k == '(' || k == ')') && i + 1 < in.size()) i += 1;
    }
  }
  return out;
}

// Startup files may print text of their own, so only what lies between the markers counts. Escape
// sequences go first, because one in front of "PATH=" would hide the line. If several lines match,
// the last one wins; an empty value counts as none.
std::optional<std::string> path_from_shell_output(std::string_view raw) {
  std::string text = strip_escape_sequences(raw);
  std::string_view s(text);
  auto begin = s.find(kEnvBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  s = s.substr(begin + kEnvBegin.size());
  auto end = s.find(kEnvEnd);
  if (end == std::string_view::npos) return std::nullopt;
  s = s.substr(0, end);
  std::optional<std::string> path;
  std::size_t pos = 0;
  // pos may equal s.size() after a final newline; the search then finds nothing and the loop ends
  // on an empty line.
  while (pos <= s.size()) {
    auto nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 5) == "PATH=") path = std::string(line.substr(5));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (path && path->empty()) return std::nullopt;
  return path;
}

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && *shell && valid_utf8(shell)) return shell;
  return "/bin/zsh";
}

void import_login_shell_path() {
  std::string shell = login_shell();
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }

  int out[2];
  // Close-on-exec keeps both pipe ends out of the shell; the duplicate made on standard output
  // below does not inherit the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!home.empty()) posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a timeout can end it and whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what lets kill(-pid) reach it
  // later.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    // Leaves out an inherited entry so that the one added below is the only one.
    if (std::strncmp(*e, "DISABLE_AUTO_UPDATE=", 20) != 0) env_store.emplace_back(*e);
  }
  env_store.emplace_back("DISABLE_AUTO_UPDATE=true");
  std::vector<char*> envp;
  // The pointers refer into env_store, so it must be complete before they are taken; growing it
  // afterwards could move the strings. The same goes for arg_store below.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string script = "echo " + std::string(kEnvBegin) + "; env; echo " + std::string(kEnvEnd);
  std::vector<std::string> arg_store = {shell, "-ilc", script};
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, shell.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // As long as this process held the write end, read would never report end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return;
  }

  std::string output;
  char buf[4096];
  long long deadline = now_ms() + kShellTimeoutMs;
  bool timed_out = false;
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Waits only for the time left, so a shell that prints slowly cannot stretch the total beyond
    // the limit.
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    output.append(buf, static_cast<std::size_t>(r));
    if (output.size() > (1u << 22)) break;  // an environment is never this large
  }
  // Closed before the wait below, so that a shell still writing gets an error instead of blocking
  // on a full pipe.
  close(out[0]);
  // Must come before waitpid, which would otherwise wait for as long as the shell keeps running.
  if (timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output from a shell that ran out of time is dropped, even if it already held a PATH.
  if (timed_out) return;
  if (auto path = path_from_shell_output(output)) setenv("PATH", path->c_str(), 1);
}

}  // namespace vexa::app
