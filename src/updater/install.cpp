/*
 * Replaces an installed application bundle with the content of a gzip-compressed tar package.
 * install_package creates a staging folder, unpack_package fills it and then checks the symbolic
 * links on disk, and after that the bundles are swapped, by two renames or, where permissions
 * forbid those, by a shell script run through pkexec. Temporary folders belong to TempDir holders,
 * so an early return also clears them away. Renames, the command run and the fallback temp folder
 * come from the InstallOps passed in.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vexa::updater {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// These two values send install_package down the pkexec route; another error, such as a full disk,
// ends the install.
bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

// A folder that is removed with everything in it when the holder goes away.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The source is cleared by hand because a moved-from string may still hold its text, and two
  // holders of one path would delete a folder still in use.
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept {
    // Without this test, assigning a holder to itself would delete its own folder.
    if (this != &other) {
      remove();
      path_ = std::move(other.path_);
      other.path_.clear();
    }
    return *this;
  }
  ~TempDir() { remove(); }

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  // Gives up ownership without touching the disk, so the folder outlives the holder.
  void keep() { path_.clear(); }

 private:
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form reports a failed removal through `ec` instead of throwing, which matters
    // because the destructor runs this.
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  std::string path_;
};

// mkdtemp(prefix + "XXXXXX"); answers the folder, or the errno value.
struct MadeDir {
  TempDir dir;
  int error = 0;
};
MadeDir make_temp_dir(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  // mkdtemp overwrites the six X in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return MadeDir{TempDir{}, errno};
  return MadeDir{TempDir(pattern), 0};
}

// Splits at each slash and keeps empty parts, which callers must skip: "a//b" gives "a", "", "b".
// A trailing slash adds nothing, and an empty path gives an empty list.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

tl::unexpected<std::string> unsafe_entry(std::string_view name, std::string_view why) {
  return fail("the update package holds an unsafe entry `" + std::string(name) + "`: " + std::string(why));
}

// The entry's path relative to the bundle, "./" and empty components dropped;
// empty for the bundle's own folder.
Result<std::string> clean_entry_path(const char* raw) {
  if (raw == nullptr) return fail("the update package holds an entry whose name cannot be read");
  std::string_view name(raw);
  if (!name.empty() && name.front() == '/') return unsafe_entry(name, "absolute path");
  std::string out;
  for (const std::string& part : components(name)) {
    // "./app//bin/" comes out as "app/bin", and "./" as the empty string.
    if (part.empty() || part == ".") continue;
    // Refused even where it would cancel out, as in "a/../b", so a cleaned path holds nothing but
    // real names.
    if (part == "..") return unsafe_entry(name, "`..` in its path");
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Whether a link at `link_path` (relative to the bundle) with this target
// stays inside the bundle when its components are read as written.
bool target_stays_inside_lexically(const std::string& link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto dir = components(link_path);
  dir.pop_back();  // the link itself
  // `depth` counts the folders between the bundle root and the current position. For a link at
  // bin/x it starts at 1: target "../lib/y" goes 0, 1, 2 and passes, while "../../y" needs a
  // second step up at 0 and fails.
  std::size_t depth = 0;
  for (const auto& part : dir)
    if (!part.empty()) ++depth;
  for (const std::string& part : components(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

Result<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return fail("readlink: " + errno_text(errno));
  // readlink adds no terminator, so the returned count sets the length.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Resolves the symbolic link at `link` (relative to root) the way the system
// would, following links inside the bundle, and answers whether every step
// stays inside root. Parts that do not exist are taken as written.
bool link_stays_inside(const std::string& root, const std::string& link) {
  auto target = read_link(root + "/" + link);
  if (!target || target->empty() || target->front() == '/') return false;
  // `current` is the resolved position below root and `pending` the parts still to walk. Reading
  // the text alone is not enough: if d links to a/b, then "d/../x" leads to a/x, not to x.
  std::vector<std::string> current = components(link);
  current.pop_back();
  std::deque<std::string> pending;
  for (auto& part : components(*target)) pending.push_back(std::move(part));
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (current.empty()) return false;
      current.pop_back();
      continue;
    }
    current.push_back(part);
    std::string path = root;
    for (const auto& c : current) path += "/" + c;
    struct stat st {};
    // A missing part or one that is no link stays in `current` as pushed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // After the starting link, 40 more may be followed and the 41st is refused, so a link that
    // leads back to itself cannot keep the walk going.
    if (++hops > 40) return false;  // a loop
    auto next = read_link(path);
    if (!next || next->empty() || next->front() == '/') return false;
    // A target is relative to the folder holding the link, so the link's name is dropped and the
    // target's parts go ahead of the rest. With `current` a/l, l linking to "../c" and "x"
    // pending, the walk goes on from a with "..", "c", "x" and ends at c/x.
    current.pop_back();
    auto parts = components(*next);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

// Every symbolic link below root must resolve inside it.
Result<void> check_links(const std::string& root) {
  std::error_code ec;
  // By default this iterator does not descend through links to folders, so links are judged but
  // not entered.
  std::filesystem::recursive_directory_iterator it(root, ec), end;
  if (ec) return fail("cannot read the unpacked update: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("cannot read the unpacked update: " + ec.message());
    if (!it->is_symlink(ec)) continue;
    std::string rel = it->path().lexically_relative(root).string();
    if (!link_stays_inside(root, rel)) return unsafe_entry(rel, "link leading outside the bundle");
  }
  return {};
}

std::string archive_text(archive* a, std::string_view what) {
  // libarchive may have no text for the error; the message then ends after `what`.
  const char* e = archive_error_string(a);
  return "cannot unpack the update package: " + std::string(what) + (e ? std::string(": ") + e : std::string());
}

// Frees both handles on each way out of unpack_here, including the returns in the middle of an
// entry.
struct ArchiveHandles {
  archive* in = archive_read_new();
  archive* out = archive_write_disk_new();
  ~ArchiveHandles() {
    archive_read_free(in);
    archive_write_free(out);
  }
};

// Runs in a thread of its own whose working folder is `dest`, so that entry
// names stay relative and libarchive's checks apply to them as they are.
Result<void> unpack_here(std::span<const std::uint8_t> package) {
  ArchiveHandles h;
  if (h.in == nullptr || h.out == nullptr) return fail("cannot unpack the update package: out of memory");
  // Tar is the one format enabled and gzip the one compression, so libarchive does not try its
  // other readers on the package.
  archive_read_support_filter_gzip(h.in);
  archive_read_support_format_tar(h.in);
  if (archive_read_open_memory(h.in, package.data(), package.size()) != ARCHIVE_OK)
    return fail(archive_text(h.in, "not a gzip-compressed tar archive"));
  // The SECURE flags make libarchive itself refuse to write through symbolic links, `..` or
  // absolute paths, beneath the name checks in the loop. ARCHIVE_EXTRACT_PERM is not set, so file
  // modes pass through the umask.
  archive_write_disk_set_options(h.out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(h.in, &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes grow more negative with severity: a warning passes here, while
    // ARCHIVE_FAILED and ARCHIVE_FATAL end the unpacking.
    if (r < ARCHIVE_WARN) return fail(archive_text(h.in, "damaged archive"));

    auto name = clean_entry_path(archive_entry_pathname(entry));
    if (!name) return fail(name.error());
    if (name->empty()) continue;  // the bundle's own folder: already there

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      // A hard link names another entry by its path from the archive root, not from the link's
      // folder, so it gets the same cleaning as an entry name. An empty result would be the bundle
      // folder itself.
      auto target = clean_entry_path(hardlink);
      if (!target || target->empty()) return unsafe_entry(*name, "hard link leading outside the bundle");
      archive_entry_set_hardlink(entry, target->c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(entry);
          if (target == nullptr || !target_stays_inside_lexically(*name, target))
            return unsafe_entry(*name, "link leading outside the bundle");
          break;
        }
        default: return unsafe_entry(*name, "not a file, folder or link");
      }
    }
    // The path written is the cleaned one that was checked, not the raw name from the archive.
    archive_entry_set_pathname(entry, name->c_str());

    if (archive_write_header(h.out, entry) < ARCHIVE_WARN) return fail(archive_text(h.out, *name));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      r = archive_read_data_block(h.in, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(archive_text(h.in, *name));
      // The offset is passed along because blocks of a sparse file can leave gaps between them.
      if (archive_write_data_block(h.out, block, size, offset) < ARCHIVE_WARN)
        return fail(archive_text(h.out, *name));
    }
    if (archive_write_finish_entry(h.out) < ARCHIVE_WARN) return fail(archive_text(h.out, *name));
    // Entries for the bundle's own folder never get here, so an archive holding just "./" counts
    // as empty.
    any = true;
  }
  // Closing applies work that libarchive puts off, such as folder times, so it can still fail
  // after the last entry.
  if (archive_write_close(h.out) < ARCHIVE_WARN) return fail(archive_text(h.out, "finishing"));
  if (!any) return fail("cannot unpack the update package: the archive is empty");
  return {};
}

}  // namespace

int InstallOps::system_rename(const std::string& from, const std::string& to) {
  // Answers the bare errno value, 0 for success, so that install_package can tell a permission
  // error from the rest.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<void> InstallOps::run_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no command");
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers; they point into `argv`, which outlives the call. No
  // shell is involved, so arguments need no quoting here.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail("cannot start " + argv[0] + ": " + errno_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child is still running, so EINTR means wait again.
    if (errno != EINTR) return fail("waiting for " + argv[0] + ": " + errno_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return fail(argv[0] + " ended with status " + std::to_string(WEXITSTATUS(status)));
  return fail(argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

std::string InstallOps::system_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, since its meaning would shift with the working folder.
  if (t != nullptr && t[0] == '/') return t;
  return "/tmp";
}

Result<void> unpack_package(std::span<const std::uint8_t> package, const std::string& dest) {
  // Starts as a failure and is overwritten by the worker; join() makes that write visible before
  // it is read below.
  Result<void> result = fail("cannot unpack the update package: the unpacking thread did not run");
  try {
    std::thread worker([&] {
      // The working folder is per process; this thread takes a copy of its own first.
      if (::unshare(CLONE_FS) != 0) {
        result = fail("cannot unpack the update package: unshare: " + errno_text(errno));
      } else if (::chdir(dest.c_str()) != 0) {
        result = fail("cannot unpack the update package: " + errno_text(errno));
      } else {
        result = unpack_here(package);
      }
    });
    worker.join();
  } catch (const std::exception& e) {
    return fail(std::string("cannot unpack the update package: ") + e.what());
  }
  if (!result) return result;
  // Has to wait until the whole package is on disk, because a link may pass through another link
  // unpacked after it.
  return check_links(dest);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new quote opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::vector<std::string> admin_move_command(const std::string& bundle, const std::string& new_bundle) {
  // The installed bundle is moved aside first and removed only once the new
  // one is in place; when that move fails the old bundle goes back, so the
  // application is never left half replaced (or missing).
  const std::size_t slash = bundle.rfind('/');
  const std::string parent = slash == 0 ? "" : bundle.substr(0, slash);
  // Beside the bundle, so moving it aside stays a rename: /opt/app gives /opt/.app.old-XXXXXX.
  const std::string aside_template = parent + "/." + bundle.substr(slash + 1) + ".old-XXXXXX";
  const std::string b = shell_quote(bundle);
  // mktemp reserves a unique name and rmdir frees it for the bundle; mv -T takes the destination
  // as the final name, not as a folder to move into. If the second move fails, rm clears a partly
  // copied bundle before the old one returns, and exit 1 still reports the failure.
  const std::string script = "aside=$(mktemp -d " + shell_quote(aside_template) + ") && rmdir \"$aside\" && mv -T " + b +
                             " \"$aside\" && if mv -T " + shell_quote(new_bundle) + " " + b +
                             "; then rm -rf \"$aside\"; else rm -rf " + b + "; mv -T \"$aside\" " + b +
                             "; exit 1; fi";
  return {"pkexec", "/bin/sh", "-c", script};
}

Result<void> install_package(std::span<const std::uint8_t> package, const std::string& bundle_path,
                             const InstallOps& ops) {
  // Trailing slashes would leave `name` empty: "/opt/app/" becomes "/opt/app", giving parent
  // "/opt", name "app" and prefix "/opt/.app".
  std::string bundle = bundle_path;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  if (bundle.empty() || bundle.front() != '/' || bundle == "/")
    return fail("the installed bundle's path is not usable: " + bundle_path);
  const std::size_t slash = bundle.rfind('/');
  const std::string parent = slash == 0 ? "/" : bundle.substr(0, slash);
  const std::string name = bundle.substr(slash + 1);
  const std::string parent_prefix = (parent == "/" ? "" : parent) + "/." + name;
  // An executable in /usr/bin or /usr/local/bin makes a system prefix look
  // like the bundle; replacing that would take the system's programs with it.
  if (parent == "/" || bundle == "/usr/local")
    return fail("the application is installed in a system folder (" + bundle +
                "), which the updater does not replace");

  // Stage beside the bundle, so that the moves are renames on one file system.
  bool needs_admin = false;
  // Doubles as the test for write access to the parent folder.
  MadeDir staging = make_temp_dir(parent_prefix + ".update-");
  if (staging.error != 0) {
    if (!is_permission_error(staging.error))
      return fail("cannot create a folder for the update: " + errno_text(staging.error));
    needs_admin = true;
    // The staging folder may now be on another file system, where the script's mv copies instead
    // of renaming.
    staging = make_temp_dir(ops.temp_dir + "/." + name + ".update-");
    if (staging.error != 0) return fail("cannot create a folder for the update: " + errno_text(staging.error));
  }
  // The bundle gets a subfolder of its own because mkdtemp creates folders with mode 0700, which
  // the installed application would otherwise inherit.
  const std::string new_bundle = staging.dir.path() + "/" + name;
  if (::mkdir(new_bundle.c_str(), 0755) != 0)
    return fail("cannot create a folder for the update: " + errno_text(errno));
  if (auto r = unpack_package(package, new_bundle); !r) return r;

  MadeDir aside;
  if (!needs_admin) {
    aside = make_temp_dir(parent_prefix + ".old-");
    if (aside.error != 0) {
      if (!is_permission_error(aside.error))
        return fail("cannot create a folder for the installed app: " + errno_text(aside.error));
      needs_admin = true;
    }
  }
  if (!needs_admin) {
    const std::string old_place = aside.dir.path() + "/" + name;
    if (int rc = ops.rename(bundle, old_place); rc != 0) {
      if (!is_permission_error(rc)) return fail("Failed to move the installed app aside: " + errno_text(rc));
      // Nothing has moved yet at this point, so the admin script starts from the untouched bundle.
      needs_admin = true;
    } else if (int rc2 = ops.rename(new_bundle, bundle); rc2 != 0) {
      // Never leave the application half replaced: put the old bundle back.
      if (int rc3 = ops.rename(old_place, bundle); rc3 != 0) {
        // The aside folder now holds the old application; without this call its holder would
        // delete it on return.
        aside.dir.keep();
        return fail("Failed to move the new app into place: " + errno_text(rc2) +
                    "; the installed app could not be moved back (" + errno_text(rc3) + ") and is kept at " +
                    old_place);
      }
      return fail("Failed to move the new app into place: " + errno_text(rc2));
    }
  }
  if (needs_admin) {
    // The script makes its own aside folder; one made above is still empty and goes away with its
    // holder.
    if (auto r = ops.run(admin_move_command(bundle, new_bundle)); !r)
      return fail("Failed to move the new app into place: " + r.error());
  }

  // A new modification time lets the desktop notice the new bundle; failing that is harmless.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  // On return the holders remove the staging folder and, after the plain renames, the old bundle
  // set aside.
  return {};
}

}  // namespace vexa::updater
