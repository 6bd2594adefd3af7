#include "shell/plugins/fs/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/plugins/fs/fs_paths.hpp"

namespace vexa::plugins {

namespace {

using shell::Bytes;
namespace stdfs = std::filesystem;

std::string os_error(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

bool option_flag(const Json& options, const char* key, bool fallback) {
  if (!options.is_object()) return fallback;
  auto it = options.find(key);
  if (it == options.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

mode_t option_mode(const Json& options, mode_t fallback) {
  if (!options.is_object()) return fallback;
  auto it = options.find("mode");
  if (it == options.end() || !it->is_number_unsigned()) return fallback;
  return static_cast<mode_t>(it->get<std::uint64_t>() & 07777);
}

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::int64_t millis(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1000000);
}

Result<Json> stat_json(const std::string& path, bool follow) {
  struct statx st {};
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return fail(os_error("failed to get information about", path, errno));
  Json j = Json::object();
  j["isFile"] = S_ISREG(st.stx_mode);
  j["isDirectory"] = S_ISDIR(st.stx_mode);
  j["isSymlink"] = S_ISLNK(st.stx_mode);
  j["size"] = st.stx_size;
  j["mtime"] = millis(st.stx_mtime);
  j["atime"] = millis(st.stx_atime);
  if (st.stx_mask & STATX_BTIME)
    j["birthtime"] = millis(st.stx_btime);
  else
    j["birthtime"] = nullptr;
  j["readonly"] = (st.stx_mode & 0222) == 0;
  j["fileAttributes"] = nullptr;
  j["dev"] = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  j["ino"] = st.stx_ino;
  j["mode"] = st.stx_mode;
  j["nlink"] = st.stx_nlink;
  j["uid"] = st.stx_uid;
  j["gid"] = st.stx_gid;
  j["rdev"] = (static_cast<std::uint64_t>(st.stx_rdev_major) << 32) | st.stx_rdev_minor;
  j["blksize"] = st.stx_blksize;
  j["blocks"] = st.stx_blocks;
  return j;
}

Result<Bytes> read_whole(const std::string& path) {
  // The path's links were resolved when it was checked; refuse one swapped in since.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) return fail(os_error("failed to open", path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error("failed to read", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error("failed to read", path, EISDIR));
  Bytes out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("failed to read", path, errno));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

Result<void> write_whole(const std::string& path, const Bytes& data, const Json& options) {
  bool append = option_flag(options, "append", false);
  bool create = option_flag(options, "create", true);
  bool create_new = option_flag(options, "createNew", false);
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  if (create || create_new) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  Fd f(::open(path.c_str(), flags, option_mode(options, 0666)));
  if (f.fd < 0) return fail(os_error("failed to open", path, errno));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("failed to write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Json> read_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return fail(os_error("failed to read the directory", path, errno));
  std::vector<Json> entries;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string full = path + (path.back() == '/' ? "" : "/") + name;
    bool known = ::lstat(full.c_str(), &st) == 0;
    Json j = Json::object();
    j["name"] = name;
    j["isDirectory"] = known && S_ISDIR(st.st_mode);
    j["isFile"] = known && S_ISREG(st.st_mode);
    j["isSymlink"] = known && S_ISLNK(st.st_mode);
    entries.push_back(std::move(j));
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(os_error("failed to read the directory", path, err));
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  Json out = Json::array();
  for (auto& e : entries) out.push_back(std::move(e));
  return out;
}

Result<void> remove_path(const std::string& path, bool recursive) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(os_error("failed to remove", path, errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(os_error("failed to remove", path, errno));
    return {};
  }
  if (!recursive) {
    if (::rmdir(path.c_str()) != 0) return fail(os_error("failed to remove", path, errno));
    return {};
  }
  std::error_code ec;
  stdfs::remove_all(path, ec);  // removes links found inside, never what they point to
  if (ec) return fail(os_error("failed to remove", path, ec.value()));
  return {};
}

Result<void> make_dir(const std::string& path, const Json& options) {
  mode_t mode = option_mode(options, 0777);
  if (!option_flag(options, "recursive", false)) {
    if (::mkdir(path.c_str(), mode) != 0) return fail(os_error("failed to create the directory", path, errno));
    return {};
  }
  // Every missing ancestor, from the top down; existing directories are fine.
  std::vector<std::string> missing;
  std::string p = path;
  while (p.size() > 1) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error("failed to create the directory", p, ENOTDIR));
      break;
    }
    missing.push_back(p);
    p = p.substr(0, std::max<std::size_t>(p.rfind('/'), 1));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
      return fail(os_error("failed to create the directory", *it, errno));
  return {};
}

Result<std::uint64_t> total_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error("failed to get the size of", path, errno));
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  std::uint64_t sum = 0;
  std::error_code ec;
  // Links inside are counted as links, not followed.
  for (stdfs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat e {};
    if (::lstat(it->path().c_str(), &e) == 0 && !S_ISDIR(e.st_mode)) sum += static_cast<std::uint64_t>(e.st_size);
  }
  if (ec) return fail(os_error("failed to get the size of", path, ec.value()));
  return sum;
}

Result<void> copy_file(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return fail(os_error("failed to copy", from, errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error("failed to copy", from, EISDIR));
  std::error_code ec;
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return fail("failed to copy " + from + " to " + to + ": " + ec.message() + " (os error " +
                      std::to_string(ec.value()) + ")");
  return {};
}

// One page path argument: its text and the option key of its base directory.
struct PathArg {
  std::string text;
  std::string base_key = "baseDir";
  bool follow_last = true;
};

using Output = std::variant<Json, Bytes>;

struct Request {
  std::string command;
  std::vector<PathArg> paths;
  Json options = Json::object();
  Bytes data;
};

Result<Output> run(const Request& rq, const std::vector<std::string>& p) {
  const std::string& c = rq.command;
  auto done = [](Result<void> r) -> Result<Output> {
    if (!r) return fail(r.error());
    return Output(Json(nullptr));
  };
  auto json = [](Result<Json> r) -> Result<Output> {
    if (!r) return fail(r.error());
    return Output(std::move(*r));
  };
  if (c == "read_file" || c == "read_text_file") {
    auto r = read_whole(p[0]);
    if (!r) return fail(r.error());
    return Output(std::move(*r));
  }
  if (c == "write_file" || c == "write_text_file") return done(write_whole(p[0], rq.data, rq.options));
  if (c == "exists") {
    struct stat st {};
    return Output(Json(::stat(p[0].c_str(), &st) == 0));
  }
  if (c == "stat") return json(stat_json(p[0], true));
  if (c == "lstat") return json(stat_json(p[0], false));
  if (c == "mkdir") return done(make_dir(p[0], rq.options));
  if (c == "read_dir") return json(read_dir(p[0]));
  if (c == "remove") return done(remove_path(p[0], option_flag(rq.options, "recursive", false)));
  if (c == "rename") {
    if (::rename(p[0].c_str(), p[1].c_str()) != 0) return fail(os_error("failed to rename", p[0], errno));
    return Output(Json(nullptr));
  }
  if (c == "copy_file") return done(copy_file(p[0], p[1]));
  if (c == "size") {
    auto r = total_size(p[0]);
    if (!r) return fail(r.error());
    return Output(Json(*r));
  }
  return fail("unknown file-system command " + c);
}

// Which commands see a link itself rather than what it points to.
bool acts_on_name(std::string_view command) { return command == "lstat" || command == "remove" || command == "rename"; }

class FsPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  Result<void> initialize(shell::App& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, shell::Invocation& inv) override {
    static constexpr std::string_view kCommands[] = {"read_file", "read_text_file", "write_file", "write_text_file",
                                                     "exists",    "stat",           "lstat",      "mkdir",
                                                     "read_dir",  "remove",         "rename",     "copy_file",
                                                     "size"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
    auto rq = parse(command, inv);
    if (!rq) {
      inv.responder.reject(rq.error());
      return true;
    }
    shell::App* app = inv.app ? inv.app : app_;
    if (!app) {
      inv.responder.reject("the file-system plugin is not initialised");
      return true;
    }
    const shell::ScopeEntries* scope = inv.scopes ? inv.scopes->global : nullptr;
    app->runtime().spawn_blocking([app, scope, rq = std::move(*rq), responder = inv.responder]() mutable {
      static const std::vector<Json> kNone;
      fs_paths::Scope checker(scope ? scope->allow : kNone, scope ? scope->deny : kNone, app->directories());
      std::vector<std::string> checked;
      for (const auto& p : rq.paths) {
        auto full = fs_paths::apply_base_directory(p.text, rq.options, p.base_key, app->directories());
        if (!full) return responder.reject(full.error());
        auto ok = checker.check(*full, p.follow_last);
        if (!ok) return responder.reject(ok.error());
        checked.push_back(std::move(*ok));
      }
      auto out = run(rq, checked);
      if (!out) return responder.reject(out.error());
      if (auto* bytes = std::get_if<Bytes>(&*out)) return responder.resolve_bytes(std::move(*bytes));
      responder.resolve(std::move(std::get<Json>(*out)));
    });
    return true;
  }

 private:
  static Result<Request> parse(std::string_view command, shell::Invocation& inv) {
    Request rq;
    rq.command = std::string(command);
    bool on_name = acts_on_name(command);
    if (command == "write_file" || command == "write_text_file") {
      Bytes* body = inv.payload.bytes();
      if (!body) return fail("command " + inv.command + " expects the file contents as a raw bytes body");
      const std::string* path = inv.header("path");
      if (!path) return fail("command " + inv.command + " missing the request header path");
      const std::string* options = inv.header("options");
      if (options && !options->empty()) {
        auto o = parse_json(*options);
        if (!o) return fail("command " + inv.command + " has an invalid options header: " + o.error());
        rq.options = std::move(*o);
      }
      rq.paths.push_back({fs_paths::percent_decode(*path), "baseDir", true});
      rq.data = std::move(*body);
      return rq;
    }
    shell::ArgReader args(inv.command, inv.payload);
    auto options = args.optional<Json>("options");
    if (!options) return fail(options.error());
    if (*options) rq.options = std::move(**options);
    auto take = [&](const char* key, const char* base_key) -> Result<void> {
      auto v = args.required<std::string>(key);
      if (!v) return fail(v.error());
      rq.paths.push_back({std::move(*v), base_key, !on_name});
      return {};
    };
    Result<void> r;
    if (command == "rename") {
      r = take("oldPath", "oldPathBaseDir");
      if (r) r = take("newPath", "newPathBaseDir");
    } else if (command == "copy_file") {
      r = take("fromPath", "fromPathBaseDir");
      if (r) r = take("toPath", "toPathBaseDir");
    } else {
      r = take("path", "baseDir");
    }
    if (!r) return fail(r.error());
    return rq;
  }

  shell::App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace vexa::plugins
