#pragma once
// Runs one of the loopback servers of tests/servers as a child process.
//
//   auto server = vexa::test::LoopbackServer::start("http_server.py");
//   ASSERT_TRUE(server) << server.error();
//   std::string url = server->url("/bytes?n=10");
//
// The server binds 127.0.0.1 on a free port and prints it on its first line;
// it stops when its standard input closes, which the destructor does (and
// sends SIGTERM if it has not gone after a short wait).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::test {

class LoopbackServer {
 public:
  // `script` is a file name in tests/servers (or an absolute path); `args`
  // are passed after it. Fails when the server does not announce its port
  // within 10 s.
  static Result<LoopbackServer> start(std::string_view script, std::vector<std::string> args = {});

  LoopbackServer(LoopbackServer&& other) noexcept;
  LoopbackServer& operator=(LoopbackServer&& other) noexcept;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path_and_query` (which starts with "/").
  std::string url(std::string_view path_and_query = "/") const;

 private:
  LoopbackServer() = default;
  void stop();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// The byte at `offset` of the servers' deterministic body pattern.
inline std::uint8_t pattern_byte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset % 251); }

// `length` bytes of the pattern starting at `offset`.
std::vector<std::uint8_t> pattern_bytes(std::uint64_t offset, std::size_t length);

}  // namespace vexa::test
