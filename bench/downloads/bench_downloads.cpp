// Throughput and memory of the downloads, against a loopback sender in a
// child process and against `curl -s -o` of the same URL in the same run.
//
//   bench_downloads [--rounds N] [--gib-mib M]
//
// Prints, for download_file of a 1 GiB body, the best time of N rounds beside
// curl's and their throughput ratio; the peak resident memory above the level
// before the download (VmHWM after resetting it through /proc/self/clear_refs)
// for download_file of 1 GiB and 100 MiB; and for download_file_to_memory of
// 256 MiB its peak above the level before, as a multiple of the body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/downloads.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexa::shell::Answer;

constexpr std::uint64_t kMiB = 1024 * 1024;

// ---- the sender (child process) -------------------------------------------

// The pattern of the test servers (byte i is i % 251), in a block that starts
// and ends on its period so slices can be sent back to back.
std::vector<std::uint8_t> make_block() {
  std::vector<std::uint8_t> b(251 * 4096);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// GET /body?n=N: N pattern bytes with a Content-Length, then the connection closes.
void serve_connection(int fd, const std::vector<std::uint8_t>& block) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    request.append(buf, static_cast<std::size_t>(k));
  }
  std::uint64_t n = 0;
  if (auto at = request.find("?n="); at != std::string::npos) n = std::strtoull(request.c_str() + at + 3, nullptr, 10);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) +
                     "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  if (write_all(fd, reinterpret_cast<const std::uint8_t*>(head.data()), head.size())) {
    std::uint64_t offset = 0;
    while (offset < n) {
      std::size_t start = static_cast<std::size_t>(offset % 251);
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - offset, block.size() - start));
      if (!write_all(fd, block.data() + start, k)) break;
      offset += k;
    }
  }
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

[[noreturn]] void run_sender(int listener) {
  auto block = make_block();
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd, &block] { serve_connection(fd, block); }).detach();
  }
}

struct Sender {
  pid_t pid = -1;
  int port = 0;
};

Sender start_sender() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("sender socket");
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  Sender s;
  s.port = ntohs(addr.sin_port);
  s.pid = ::fork();
  if (s.pid == 0) run_sender(listener);
  ::close(listener);
  return s;
}

// ---- measuring ---------------------------------------------------------------

std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

// Resets VmHWM to the current resident size; answers that size in KiB.
std::uint64_t reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS:");
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Answer run(vexa::testing::TestApp& app, bool to_memory, const std::string& url, const std::string& filename) {
  vexa::testing::Call call(app, to_memory ? "download_file_to_memory" : "download_file",
                           vexa::shell::Payload(vexa::Json{{"id", "bench"}, {"url", url}, {"filename", filename}}));
  auto fn = to_memory ? vexa::app::download_file_to_memory : vexa::app::download_file;
  app.runtime().spawn([&app, fn, inv = std::move(call.inv)]() mutable { fn(app, std::move(inv)); });
  return call.future.get();
}

bool ok(const Answer& a) {
  if (a.kind == Answer::Kind::Raw) return true;
  if (a.kind == Answer::Kind::Value && a.json.value("success", false)) return true;
  std::fprintf(stderr, "download failed: %s\n",
               a.kind == Answer::Kind::Error ? a.error.c_str() : vexa::dump_json(a.json).c_str());
  return false;
}

double run_curl(const std::string& url, const std::string& out) {
  auto t = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = seconds_since(t);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    return -1;
  }
  return s;
}

bool wait_for_file(const std::string& path, std::uintmax_t size) {
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) == size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::uint64_t big_mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--gib-mib") == 0) big_mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  Sender sender = start_sender();
  auto url = [&](std::uint64_t n) { return "http://127.0.0.1:" + std::to_string(sender.port) + "/body?n=" + std::to_string(n); };

  int failures = 0;
  {
    // Progress events are counted by a native listener, not kept.
    vexa::testing::TestApp app({.identifier = "com.vexa.test", .workers = 4});
    std::atomic<std::uint64_t> progress_count{0};
    app.events().listen("download-progress", [&progress_count](const vexa::Json&) {
      progress_count.fetch_add(1, std::memory_order_relaxed);
    });
    const std::string folder = app.app_data() + "/folioport";
    const std::string curl_out = app.home() + "/curl.out";

    // Warm up: the client library, the threads and their stacks.
    if (!ok(run(app, false, url(kMiB), "warm.bin")) || !ok(run(app, true, url(kMiB), "warm2.bin"))) return 1;
    wait_for_file(folder + "/warm2.bin", kMiB);
    fs::remove(folder + "/warm.bin");
    fs::remove(folder + "/warm2.bin");

    // 1. download_file of the big body against curl, alternating.
    const std::uint64_t big = big_mib * kMiB;
    double best_ours = 1e9, best_curl = 1e9;
    std::uint64_t peak_big = 0;
    for (int r = 0; r < rounds; ++r) {
      std::uint64_t before = reset_peak();
      auto t = Clock::now();
      Answer a = run(app, false, url(big), "big.bin");
      double s = seconds_since(t);
      std::uint64_t hwm = status_kib("VmHWM:");
      if (!ok(a) || fs::file_size(folder + "/big.bin") != big) ++failures;
      fs::remove(folder + "/big.bin");
      best_ours = std::min(best_ours, s);
      peak_big = std::max(peak_big, hwm > before ? hwm - before : 0);
      double c = run_curl(url(big), curl_out);
      if (c < 0) ++failures;
      else best_curl = std::min(best_curl, c);
      fs::remove(curl_out);
      std::printf("round %d: download_file %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s)\n", r + 1, s,
                  static_cast<double>(big_mib) / s, c, static_cast<double>(big_mib) / c);
    }
    std::printf("download_file %llu MiB: best %.3f s = %.0f MiB/s; curl -s -o best %.3f s = %.0f MiB/s; "
                "throughput ratio %.3f (target >= 0.9)\n",
                static_cast<unsigned long long>(big_mib), best_ours, static_cast<double>(big_mib) / best_ours,
                best_curl, static_cast<double>(big_mib) / best_curl, best_curl / best_ours);
    std::printf("download_file %llu MiB: peak resident memory %.2f MiB above the level before (limit 2 MiB)\n",
                static_cast<unsigned long long>(big_mib), static_cast<double>(peak_big) / 1024.0);

    // 2. download_file of 100 MiB: memory.
    {
      std::uint64_t before = reset_peak();
      Answer a = run(app, false, url(100 * kMiB), "mid.bin");
      std::uint64_t hwm = status_kib("VmHWM:");
      if (!ok(a)) ++failures;
      fs::remove(folder + "/mid.bin");
      std::printf("download_file 100 MiB: peak resident memory %.2f MiB above the level before (limit 2 MiB)\n",
                  static_cast<double>(hwm > before ? hwm - before : 0) / 1024.0);
    }

    // 3. download_file_to_memory of 256 MiB: the body, its copy for the cache writer.
    {
      const std::uint64_t body = 256 * kMiB;
      std::uint64_t before = reset_peak();
      auto t = Clock::now();
      Answer a = run(app, true, url(body), "mem.bin");
      double s = seconds_since(t);
      bool written = wait_for_file(folder + "/mem.bin", body);
      std::uint64_t hwm = status_kib("VmHWM:");
      if (!ok(a) || a.bytes.size() != body || !written) ++failures;
      a = Answer{};
      fs::remove(folder + "/mem.bin");
      double above = static_cast<double>(hwm > before ? hwm - before : 0) * 1024.0;
      std::printf("download_file_to_memory 256 MiB: %.3f s; peak resident memory %.1f MiB above the level before "
                  "= %.3fx the body (limit 2.1x)\n",
                  s, above / static_cast<double>(kMiB), above / static_cast<double>(body));
    }
    std::printf("progress events counted: %llu\n", static_cast<unsigned long long>(progress_count.load()));
  }

  ::kill(sender.pid, SIGTERM);
  ::waitpid(sender.pid, nullptr, 0);
  if (failures) std::printf("%d download(s) failed\n", failures);
  return failures ? 1 : 0;
}
