#pragma once
// Shared pieces of the updater tests: temporary folders, files, minisign keys
// made with the real tool, archives written entry by entry, and the loopback
// update service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_server.hpp"
#include "support/json/json.hpp"
#include "support/result/result.hpp"

namespace vexa::test {

// A fresh folder below $TMPDIR (or /tmp), removed with its contents at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view content, bool executable = false);
std::string read_file(const std::string& path);
std::vector<std::uint8_t> read_bytes(const std::string& path);
bool exists(const std::string& path);  // lstat: links count, even dangling ones
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);
std::string base64(std::string_view bytes);
std::string sh_quote(std::string_view text);
// Runs a shell command line; answers its exit status (-1 when it did not exit).
int run_shell(const std::string& command);

// A minisign key pair made with `minisign -G -W` (no password).
struct MinisignKey {
  std::string public_file;   // path of the .pub file
  std::string secret_file;   // path of the .key file
  std::string public_base64;  // Base64 of the .pub file, as the configuration holds it
};
Result<MinisignKey> make_minisign_key(const std::string& folder, const std::string& name);
// Signs with `minisign -S` (legacy: -l) and answers the Base64 of the .minisig file.
Result<std::string> minisign_sign(const MinisignKey& key, const std::string& file, const std::string& comment,
                                  bool legacy = false);

// One entry of a test archive.
struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  Kind kind = Kind::File;
  std::string path;
  std::string content;  // File: the bytes; Symlink/Hardlink: the target
  bool executable = false;
};
// A gzip-compressed tar archive of the entries, written with libarchive.
std::vector<std::uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries);

// tests/servers/update_server.py with its own state folder.
class UpdateService {
 public:
  static Result<UpdateService*> start();
  ~UpdateService();

  std::string url(std::string_view path_and_query) const { return server_.url(path_and_query); }
  // How /<name> is answered (see update_server.py).
  void answer(const std::string& name, const Json& spec) const;
  void answer_json(const std::string& name, int status, const std::string& body) const;
  // The requests received since the last clear(), oldest first.
  std::vector<Json> requests() const;
  void clear() const;

 private:
  UpdateService(LoopbackServer server, std::string state) : server_(std::move(server)), state_(std::move(state)) {}
  LoopbackServer server_;
  std::string state_;
};

// The value of the first header of that name (ASCII case-insensitive) in a recorded request.
std::optional<std::string> header_of(const Json& request, std::string_view name);

}  // namespace vexa::test
