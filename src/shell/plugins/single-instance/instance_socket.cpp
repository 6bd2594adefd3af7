/*
 * Decides which process owns a per-user Unix socket and carries a later launch's arguments to that
 * owner. A caller goes from socket_folder to socket_path to claim, which yields either a listening
 * Owner or a connected descriptor for hand_over. The owner's thread polls, accepts and serves one
 * peer at a time, decoding what encode_launch wrote. The lock file taken in claim and again in
 * Owner::stop keeps two processes from interleaving their steps of making, replacing and removing
 * the socket file.
 */
#include "shell/plugins/single-instance/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace vexa::shell::single_instance {

namespace {

constexpr char kMagic[4] = {'V', 'X', 'S', '1'};
constexpr char kReceipt = 'K';
// How long the owner waits for a connected peer to send its frame.
constexpr int kServeTimeoutMs = 2000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Most significant byte first, whatever the host's byte order: 258 is 0x00000102 and becomes 00 00
// 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::uint32_t get_u32(const char* p) {
  // The step through unsigned char matters where char is signed: a byte 0xFF would otherwise widen
  // to 0xFFFFFFFF and spoil the bits of its neighbours.
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the caller must close the descriptor, and the destructor then finds -1 and
  // does nothing.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Holds an exclusive advisory lock on the claim lock file while alive.
class ClaimLock {
 public:
  explicit ClaimLock(const std::string& socket) {
    fd_.reset(::open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.get() < 0) return;
    // flock blocks until the other holder lets go; a signal may interrupt the wait, which is then
    // taken up again. Any other error leaves fd_ at -1, which held() reports as false.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_.reset();
        return;
      }
    }
  }
  bool held() const { return fd_.get() >= 0; }

 private:
  Fd fd_;  // closing it releases the lock
};

Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused too, so that the zeroed array keeps a terminating null: with the 108 bytes
  // Linux gives sun_path, the longest path is 107 bytes.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("the socket path is too long");
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Waits until fd is ready for the given events; false on timeout or error.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Collects exactly n bytes, since a stream socket may deliver a frame in pieces. The timeout
// applies to each wait and starts afresh after every piece. A peer that closes early gives false;
// n of 0 gives true without touching the socket.
bool read_exact(int fd, char* out, std::size_t n, int timeout_ms) {
  std::size_t got = 0;
  while (got < n) {
    if (!wait_ready(fd, POLLIN, timeout_ms)) return false;
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      return false;
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t n, int timeout_ms) {
  std::size_t sent = 0;
  while (sent < n) {
    if (!wait_ready(fd, POLLOUT, timeout_ms)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process. A short write just moves sent forward, and the loop sends the rest.
    ssize_t w = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, as they were when the connection was made, so they do
  // not depend on what the peer sends.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

// Builds the body first because its length goes ahead of it. With cwd "/" and args "a" and "bc"
// the body is 4 + 4 + 1 + (4 + 1) + (4 + 2) = 20 bytes, and the frame 28 with magic and length.
std::string encode_launch(const Launch& launch) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(launch.args.size()));
  put_u32(body, static_cast<std::uint32_t>(launch.cwd.size()));
  body += launch.cwd;
  for (const auto& a : launch.args) {
    put_u32(body, static_cast<std::uint32_t>(a.size()));
    body += a;
  }
  std::string frame(kMagic, sizeof kMagic);
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  return frame;
}

Result<Launch> decode_launch(std::string_view body) {
  std::size_t at = 0;
  auto take_u32 = [&]() -> std::optional<std::uint32_t> {
    // at never passes body.size(), so the subtraction cannot wrap around; comparing at + 4 or at +
    // n with the size instead could overflow where size_t is 32 bits.
    if (body.size() - at < 4) return std::nullopt;
    std::uint32_t v = get_u32(body.data() + at);
    at += 4;
    return v;
  };
  auto take_text = [&]() -> std::optional<std::string> {
    auto n = take_u32();
    if (!n || body.size() - at < *n) return std::nullopt;
    std::string s(body.substr(at, *n));
    at += *n;
    return s;
  };
  auto count = take_u32();
  if (!count) return fail("launch message: truncated");
  // Every argument takes at least its four length bytes.
  if (*count > body.size() / 4) return fail("launch message: bad argument count");
  Launch launch;
  auto cwd = take_text();
  if (!cwd) return fail("launch message: truncated");
  launch.cwd = std::move(*cwd);
  // The count comes from the peer, so it is bounded before memory is reserved: a 20-byte body can
  // announce at most 5 arguments.
  launch.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = take_text();
    if (!arg) return fail("launch message: truncated");
    launch.args.push_back(std::move(*arg));
  }
  if (at != body.size()) return fail("launch message: trailing bytes");
  return launch;
}

Result<std::string> socket_folder(const platform::Getenv& env, std::string_view tmp_root) {
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    return *runtime;
  }
  // No runtime folder: a folder of this user's own below /tmp, which nobody
  // else may have made or may enter.
  std::string folder = std::string(tmp_root) + "/vexa-vuvivi-" + std::to_string(::geteuid());
  // EEXIST is normal, as the folder stays from an earlier run. It also means someone else may have
  // made it, hence the checks that follow.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create the socket folder"));
  // The checks and the mode change work on this open descriptor, not on the name, so they all
  // concern the same folder. O_NOFOLLOW makes a symbolic link at that name fail.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno_text("cannot open the socket folder"));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return fail(errno_text("cannot inspect the socket folder"));
  if (!S_ISDIR(st.st_mode)) return fail("the socket folder is not a directory");
  if (st.st_uid != ::geteuid()) return fail("the socket folder belongs to another user");
  // Tests the group and other bits: 0755 & 0077 is 0055, so such a folder is narrowed to 0700,
  // while 0700 gives 0 and is left as it is.
  if ((st.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return fail(errno_text("cannot restrict the socket folder"));
  }
  return folder;
}

std::string socket_path(std::string_view folder, std::string_view identifier) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(identifier);
  out.append("_si.sock");
  return out;
}

Result<Claim> claim(const std::string& path) {
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  // Held until claim returns. Between bind and listen a socket refuses connections just as a stale
  // one does, so without the lock a second process could unlink a socket that is about to go live.
  ClaimLock lock(path);
  if (!lock.held()) return fail(errno_text("cannot lock the socket"));

  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(errno_text("cannot create a socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      // The folder is private already; the socket itself is made 0600 before
      // it accepts anything.
      if (::chmod(path.c_str(), 0600) != 0) return fail(errno_text("cannot restrict the socket"));
      if (::listen(fd.get(), 64) != 0) return fail(errno_text("cannot listen on the socket"));
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return fail(errno_text("cannot inspect the socket"));
      Claim c;
      // The inode and device identify the file just bound, so that Owner::stop can tell it from a
      // later file at the same path. The Owner takes over the descriptor.
      c.owner = std::make_unique<Owner>(fd.release(), path, st.st_ino, st.st_dev);
      return c;
    }
    if (errno != EADDRINUSE) return fail(errno_text("cannot bind the socket"));

    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) return fail(errno_text("cannot create a socket"));
    // Success needs no accept yet: the connection waits in the owner's listen queue until its loop
    // gets to it.
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      Claim c;
      c.client_fd = client.release();
      return c;
    }
    if (errno == ECONNREFUSED) {
      // Left by an owner that is gone (or not a socket at all): replace it.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text("cannot remove a stale socket"));
      continue;
    }
    if (errno == ENOENT) continue;  // removed meanwhile
    return fail(errno_text("cannot connect to the socket"));
  }
  return fail("cannot claim the socket");
}

Result<void> hand_over(int raw_fd, const Launch& launch, int timeout_ms) {
  Fd fd(raw_fd);
  std::string frame = encode_launch(launch);
  // The 8 bytes taken off are magic and length, because the limit is on the body. The owner drops
  // a longer body without a receipt, so it is refused here with a clearer message.
  if (frame.size() - 8 > kMaxBody) return fail("the launch is too large to hand over");
  if (!write_all(fd.get(), frame.data(), frame.size(), timeout_ms)) return fail("the running program did not take the launch");
  char receipt = 0;
  if (!read_exact(fd.get(), &receipt, 1, timeout_ms) || receipt != kReceipt) {
    return fail("the running program did not confirm the launch");
  }
  return {};
}

Owner::Owner(int listen_fd, std::string path, ino_t inode, dev_t device)
    : listen_fd_(listen_fd), path_(std::move(path)), inode_(inode), device_(device) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

Owner::~Owner() {
  stop();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void Owner::start(Receiver receiver) {
  // A second start, or one after stop, does nothing. receiver_ is set before the thread exists, so
  // the thread reads it without a lock.
  if (thread_.joinable() || stopped_) return;
  receiver_ = std::move(receiver);
  thread_ = std::thread([this] { accept_loop(); });
}

void Owner::stop() {
  // The exchange lets one caller through; the destructor's call after an explicit stop returns
  // here.
  if (stopped_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  // The thread must end before listen_fd_ is closed, as it still polls and accepts on it. This
  // waits for a receiver call in progress, so the receiver must not call stop itself.
  if (thread_.joinable()) thread_.join();
  ClaimLock lock(path_);
  // Only this owner's own socket file is removed; a newer owner's stays.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_dev == device_) ::unlink(path_.c_str());
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void Owner::accept_loop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (!stopped_) {
    // Cleared by hand because poll leaves the second entry untouched when it is given just one.
    fds[0].revents = fds[1].revents = 0;
    int rc = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The byte written by stop is never read; its arrival alone ends the loop, ahead of any
    // connection still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EBADF || errno == EINVAL) return;
      continue;
    }
    serve(fd);
  }
}

void Owner::serve(int raw_fd) {
  Fd fd(raw_fd);
  if (!peer_is_this_user(fd.get())) return;
  char head[8];
  if (!read_exact(fd.get(), head, sizeof head, kServeTimeoutMs)) return;
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return;
  std::uint32_t length = get_u32(head + 4);
  // Checked before the body is allocated, so the announced length cannot ask for more than
  // kMaxBody. Each early return here closes the connection without a receipt, which hand_over
  // reports as not confirmed.
  if (length > kMaxBody) return;
  std::string body(length, '\0');
  if (!read_exact(fd.get(), body.data(), body.size(), kServeTimeoutMs)) return;
  auto launch = decode_launch(body);
  if (!launch) return;
  (void)write_all(fd.get(), &kReceipt, 1, kServeTimeoutMs);
  // The receipt means decoded, not handled: the peer is released before the receiver runs and need
  // not wait for it. A failed receipt does not hold the launch back.
  fd.reset();
  if (receiver_) receiver_(std::move(*launch));
}

}  // namespace vexa::shell::single_instance
