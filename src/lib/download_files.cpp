/*
 * Checks download names, finds the folder they go to, and writes files so that the target name
 * appears only once the content is complete. resolve_download_path() turns an accepted name into a
 * full path. PartialFile::create() opens a hidden temporary file beside the target, write() fills
 * it and commit() renames it into place. A PartialFile destroyed before a successful commit
 * deletes its temporary file.
 */
#include "lib/download_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace vexa::app {

namespace {

constexpr std::size_t kMaxFileName = 255;  // bytes in one file-name component (NAME_MAX)

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// An empty folder yields "/name". create() relies on this: for the target "/a" the part before the
// slash is empty and still means the root.
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// 16 hex digits from the kernel's random source (a seeded generator when it is unavailable).
std::string random_suffix() {
  std::uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    std::random_device rd;
    v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  // Filled from the right, one hex digit per four bits, so leading zeros stay and the length is
  // always 16: 0x2a ends in "2a" after fourteen zeros.
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kHex[v & 0xf];
  return s;
}

// Length of the UTF-8 sequence at `i` when it is well formed, else 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* consumed) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  *consumed = 1;
  if (b < 0x80) return 1;
  std::size_t len = 0;
  // The first byte narrows this range to shut out overlong forms: after 0xE0 the second byte
  // starts at 0xA0, after 0xF0 at 0x90. 0xC0 and 0xC1 are refused as first bytes for the same
  // reason.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of the text is malformed; `consumed` then covers the bytes
    // that were present.
    if (i + k >= s.size()) return 0;
    unsigned char c = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    *consumed = k + 1;  // the maximal well-formed prefix, replaced as one
  }
  return len;
}

}  // namespace

std::string file_name_problem_text(FileNameProblem problem) {
  switch (problem) {
    case FileNameProblem::NoComponent: return "Invalid filename: cannot extract file name component";
    case FileNameProblem::NotUtf8: return "Invalid filename: contains non-UTF8 characters";
    case FileNameProblem::Traversal: return "Invalid filename: potential path traversal detected";
  }
  return "Invalid filename";
}

// Empty parts and "." are skipped, so "a/b/" and "a/b/." both give "b". A last part of ".." gives
// nothing, as does a name without any real part. The result is a view into `name` and lives no
// longer than it.
std::optional<std::string_view> file_name_component(std::string_view name) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<FileNameProblem> check_download_filename(std::string_view name) {
  auto component = file_name_component(name);
  // This must come first: it also catches the empty name, for which name.front() below would be
  // undefined.
  if (!component) return FileNameProblem::NoComponent;
  if (!is_utf8(*component)) return FileNameProblem::NotUtf8;
  // The name has to be its own last component, so "a/b" fails here. Two dots in a row are refused
  // anywhere, even in "a..b". Equality also means that the UTF-8 check above covered the whole of
  // an accepted name.
  if (*component != name || name.find("..") != std::string_view::npos || name.front() == '/' || name.front() == '\\')
    return FileNameProblem::Traversal;
  return std::nullopt;
}

Result<std::string> make_cache_folder(const shell::platform::Directories& dirs) {
  auto data = dirs.app_data();
  if (!data) return fail("Failed to get app data directory: app_data_dir() returned None");
  std::string folder = join(*data, "folioport");
  std::error_code ec;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(folder, ec);  // mkdir with 0777, each missing parent too
  if (ec) return fail("Failed to create directory: " + ec.message());
  return folder;
}

Result<std::string> resolve_download_path(const shell::platform::Directories& dirs, std::string_view filename) {
  // Tested before the folder is made, so a refused name leaves nothing behind on disk.
  if (auto problem = check_download_filename(filename)) return fail(file_name_problem_text(*problem));
  auto folder = make_cache_folder(dirs);
  if (!folder) return fail(folder.error());
  return join(*folder, filename);
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t consumed = 0;
    std::size_t n = utf8_sequence(text, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A broken sequence becomes one U+FFFD for its longest valid beginning: in "a", 0xE2, 0x82, "z"
// the two middle bytes are replaced together and "z" is kept.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t consumed = 0;
    std::size_t n = utf8_sequence(text, i, &consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string partial_file_name(std::string_view name, std::string_view suffix) {
  static constexpr std::string_view kMiddle = ".part-";
  // With a 16-byte suffix, 255 - 1 - 6 - 16 leaves 232 bytes for the name. The suffix may have at
  // most 248 bytes, or this unsigned subtraction wraps.
  std::size_t room = kMaxFileName - 1 - kMiddle.size() - suffix.size();
  std::string_view kept = name;
  if (kept.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a sequence
    // If byte 232 continues a character, the cut has moved back to that character's first byte and
    // the character is dropped whole.
    kept = name.substr(0, cut);
  }
  std::string out = ".";
  out += kept;
  out += kMiddle;
  out += suffix;
  return out;
}

Result<PartialFile> PartialFile::create(std::string target) {
  // A path is handed to the system as a C string: a NUL byte would end it
  // early and the file would be written under another name.
  if (target.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  std::size_t slash = target.rfind('/');
  // The temporary file goes into the target's own folder because rename() cannot cross file
  // systems.
  std::string_view folder = slash == std::string::npos ? std::string_view(".") : std::string_view(target).substr(0, slash);
  std::string_view name = slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1);
  // Starts as EEXIST so that the loop is entered. Just a name collision is retried, with a new
  // suffix and at most 16 times; another error ends the loop at once.
  int err = EEXIST;
  for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
    std::string temp = join(folder, partial_file_name(name, random_suffix()));
    // O_EXCL makes the open fail when the name exists, so another download's partial file is never
    // opened or truncated.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // `folder` and `name` are views into `target`, which is why it is moved only here, after their
    // last use.
    if (fd >= 0) return PartialFile(fd, std::move(temp), std::move(target));
    err = errno;
  }
  return fail(system_text(err));
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
  // A moved-from string may still hold its text, and the old object's destructor would then delete
  // the file the new one owns.
  other.temp_.clear();
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    // Drops the unfinished file held so far. The self-assignment test above keeps an object from
    // deleting its own file here.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    other.temp_.clear();
  }
  return *this;
}

PartialFile::~PartialFile() { discard(); }

Result<void> PartialFile::write(const std::uint8_t* data, std::size_t n) {
  if (fd_ < 0) return fail(system_text(EBADF));
  // write() may take fewer bytes than asked, so the rest is offered again until none is left. On
  // an error the bytes already written stay in the file, which remains open until commit or
  // discard.
  while (n > 0) {
    ssize_t k = ::write(fd_, data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return {};
}

Result<void> PartialFile::commit() {
  if (fd_ < 0) return fail(system_text(EBADF));
  // The descriptor is given up before close(), so discard() cannot close the same number twice,
  // when another thread may already have it. A second commit or a later write gets EBADF.
  int fd = std::exchange(fd_, -1);
  // close() is where a delayed write error (a full disk on some file systems) shows.
  if (::close(fd) != 0 && errno != EINTR) {
    // Saved first, since the unlink in discard() may overwrite errno.
    int err = errno;
    discard();
    return fail(system_text(err));
  }
  // Replaces an existing target in one step: a reader sees the old file or the complete new one.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    return fail(system_text(err));
  }
  // The temporary name is gone now; clearing it leaves the destructor nothing to delete.
  temp_.clear();
  return {};
}

// Can be called repeatedly: the descriptor and the name are each reset once dealt with.
void PartialFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace vexa::app
