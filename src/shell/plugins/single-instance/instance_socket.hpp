#pragma once
// The local socket through which a later launch of the program hands its
// arguments to the process that is already running.
//
// The socket "<identifier>_si.sock" lives in a per-user folder
// ($XDG_RUNTIME_DIR, else /tmp/vexa-vuvivi-<uid>, created 0700 and checked to
// belong to this user) and is made 0600. Whoever binds it first owns it; a
// socket file left behind by an owner that crashed refuses connections and is
// replaced. Claims are serialised by an advisory lock on "<socket>.lock", so a
// second process recovering a stale socket never removes a live one.
//
// Wire format, all integers 32-bit big-endian:
//   frame := "VXS1" body-length body
//   body  := argument-count cwd-length cwd { arg-length arg }
// The owner answers a complete frame from a peer of the same user with one
// byte 'K' and closes; a peer of another user is closed unread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "shell/core/platform.hpp"
#include "support/result/result.hpp"

namespace vexa::shell::single_instance {

struct Launch {
  std::vector<std::string> args;  // in command-line order, the program path first
  std::string cwd;
};

// Upper bound of a frame's body; a longer announced body is refused.
inline constexpr std::size_t kMaxBody = 4u * 1024u * 1024u;

std::string encode_launch(const Launch& launch);
// Decodes a body (the part after magic and length).
Result<Launch> decode_launch(std::string_view body);

// The per-user folder that holds the socket: $XDG_RUNTIME_DIR when it is set
// to an absolute path, else "<tmp_root>/vexa-vuvivi-<uid>".
Result<std::string> socket_folder(const platform::Getenv& env, std::string_view tmp_root = "/tmp");
std::string socket_path(std::string_view folder, std::string_view identifier);

// The listening end, owned by the first process.
class Owner {
 public:
  using Receiver = std::function<void(Launch)>;

  Owner(int listen_fd, std::string path, ino_t inode, dev_t device);
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Accepts launches on a thread of its own and hands each decoded one to
  // the receiver, on that thread, one after another.
  void start(Receiver receiver);
  // Stops listening and removes the socket file if it is still this owner's.
  void stop();

  const std::string& path() const { return path_; }

 private:
  void serve(int fd);
  void accept_loop();

  int listen_fd_;
  std::string path_;
  ino_t inode_;
  dev_t device_;
  int wake_[2] = {-1, -1};
  Receiver receiver_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// The outcome of a claim: either this process owns the socket, or another
// process does and client_fd is connected to it.
struct Claim {
  std::unique_ptr<Owner> owner;
  int client_fd = -1;
};

Result<Claim> claim(const std::string& path);

// Sends a launch over a connected socket and waits (up to timeout_ms) for the
// owner's receipt. Closes the socket.
Result<void> hand_over(int fd, const Launch& launch, int timeout_ms = 5000);

}  // namespace vexa::shell::single_instance
