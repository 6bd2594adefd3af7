#pragma once
// The file side of the downloads: the check of a cache file name, the cache
// folder, and files written under a temporary name beside their target.
//
// A download never writes at its target path directly. Its body goes into a
// fresh file ".<name>.part-<random>" in the same folder (created exclusively,
// so two downloads of one name never share a file), which is renamed onto the
// target once it is complete. The page takes any file at the target path for
// a complete copy; with this scheme a crash, a cancel, a read failure or a
// second download of the same name can leave at most a temporary file behind,
// never a partial one at the target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/platform.hpp"
#include "support/result/result.hpp"

namespace vexa::app {

// Why a file name is refused.
enum class FileNameProblem {
  NoComponent,  // "Invalid filename: cannot extract file name component"
  NotUtf8,      // "Invalid filename: contains non-UTF8 characters"
  Traversal,    // "Invalid filename: potential path traversal detected"
};
std::string file_name_problem_text(FileNameProblem problem);

// The last normal component of `name` read as a path with "/" as separator,
// after dropping empty and "." components; none when there is no component
// or the last one is "..".
std::optional<std::string_view> file_name_component(std::string_view name);

// The checks a cache file name passes, in order: it has a file-name component,
// that component is UTF-8, and the component is the whole name, which holds
// no ".." anywhere and does not begin with "/" or "\".
std::optional<FileNameProblem> check_download_filename(std::string_view name);

// "<application data directory>/folioport", created with its missing parents
// (mode 0777 before the umask).
Result<std::string> make_cache_folder(const shell::platform::Directories& dirs);

// The file-name checks, then the cache folder: the target path of a download,
// or the failure text.
Result<std::string> resolve_download_path(const shell::platform::Directories& dirs, std::string_view filename);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
bool is_utf8(std::string_view text);

// A file being written under a temporary name in its target's folder. commit()
// moves it onto the target; dropping it uncommitted deletes it. Failure texts
// are the system's description of the error.
class PartialFile {
 public:
  // Creates ".<name>.part-<random>" beside `target` (exclusively, mode 0666
  // before the umask). `target` is "<folder>/<name>".
  static Result<PartialFile> create(std::string target);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Writes all `n` bytes.
  Result<void> write(const std::uint8_t* data, std::size_t n);
  // Closes the file and renames it onto the target; on failure the temporary
  // file is deleted.
  Result<void> commit();
  // Closes and deletes the temporary file (a failure to delete is ignored).
  void discard();

  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

 private:
  PartialFile(int fd, std::string temp, std::string target) : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

// The temporary name used for `name`: ".<name>.part-" and `suffix`, the name
// shortened (at a UTF-8 boundary) so the whole fits a 255-byte file name.
std::string partial_file_name(std::string_view name, std::string_view suffix);

}  // namespace vexa::app
