/*
 * Provides the files, keys, archives and canned server replies that the updater tests work with.
 * Shell-based helpers build a command line from quoted parts and turn its exit status into a
 * result, while archives are assembled in memory with libarchive. The update service is steered
 * through a state folder shared with a separate server process: replies are written there as JSON
 * files, and the requests it received are read back from a log in the same folder. A reply
 * therefore has to be in place before the request that needs it.
 */
#include "helpers.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <strings.h>

namespace vexa::test {

// `mkdtemp` overwrites the six X characters in place, so the pattern has to be a writable string,
// which then holds the real path. A relative TMPDIR such as `tmp` is passed over in favour of
// `/tmp`.
TempFolder::TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string pattern = std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/vexa-updater-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) vexa::fatal(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Folders a test made read-only must be writable again to be removed.
  std::error_code ec;
  // Removing an entry needs write permission on the folder that holds it. Each folder is changed
  // before `increment` opens it, so one without read permission can be entered too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // `chmod` and `is_directory` both follow links, so a link to a folder must be skipped or the
    // mode of its target, perhaps outside this tree, would change.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, std::string_view content, bool executable) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (executable) ::chmod(path.c_str(), 0755);
}

// A file that cannot be opened reads as empty, the same as an empty file; `requests()` relies on
// this when there is no log yet. Bytes are appended by count, so NUL bytes survive.
std::string read_file(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::string s = read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Directory order is unspecified, so sorting is what lets tests compare against a fixed list. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string base64(std::string_view bytes) {
  // The computed length includes the terminating NUL: 3 bytes need 5, four characters and the NUL.
  // The resize below cuts that off again.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: `it's` becomes `'it'\''s'`.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A command killed by a signal has no exit status and is reported as -1, which no real exit
  // status can equal.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

Result<MinisignKey> make_minisign_key(const std::string& folder, const std::string& name) {
  MinisignKey key;
  key.public_file = folder + "/" + name + ".pub";
  key.secret_file = folder + "/" + name + ".key";
  // With standard input at /dev/null the tool cannot stop the test run by waiting for an answer.
  std::string cmd = "minisign -G -W -p " + sh_quote(key.public_file) + " -s " + sh_quote(key.secret_file) +
                    " >/dev/null 2>&1 </dev/null";
  if (run_shell(cmd) != 0) return fail("minisign -G failed");
  key.public_base64 = base64(read_file(key.public_file));
  return key;
}

Result<std::string> minisign_sign(const MinisignKey& key, const std::string& file, const std::string& comment,
                                  bool legacy) {
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sh_quote(key.secret_file) +
                    " -m " + sh_quote(file) + " -t " + sh_quote(comment) + " >/dev/null 2>&1 </dev/null";
  if (run_shell(cmd) != 0) return fail("minisign -S failed");
  // The tool puts the signature beside the signed file, under the same name with `.minisig` added.
  return base64(read_file(file + ".minisig"));
}

std::vector<std::uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  // The finished, compressed archive has to fit into this 1 MiB buffer; `used` receives the number
  // of bytes really written.
  std::vector<std::uint8_t> out(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Memory output needs its size up front; test archives are small.
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, e.executable ? 0755 : 0644);
        // A tar header carries the size ahead of the data, so it must be set before the header is
        // written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is a regular file entry that names another path and carries no data, so its
      // target should come earlier in the list.
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        archive_entry_set_perm(entry, 0644);
        break;
      case ArchiveEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and completes the archive, so `used` is final only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// The state folder is created first because the server gets it on its command line. The caller
// owns the returned object and must delete it.
Result<UpdateService*> UpdateService::start() {
  const char* t = std::getenv("TMPDIR");
  std::string state = std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/vexa-update-service-XXXXXX";
  if (::mkdtemp(state.data()) == nullptr) return fail("mkdtemp failed");
  auto server = LoopbackServer::start(VEXA_SOURCE_DIR "/tests/servers/update_server.py", {"--state", state});
  if (!server) return fail(server.error());
  return new UpdateService(std::move(*server), state);
}

UpdateService::~UpdateService() {
  std::error_code ec;
  std::filesystem::remove_all(state_, ec);
}

void UpdateService::answer(const std::string& name, const Json& spec) const {
  // The reply is written under a temporary name and then renamed over the real one, so the server
  // process sees either the old reply or the whole new one, never half a file.
  write_file(state_ + "/" + name + ".json.tmp", dump_json(spec));
  std::rename((state_ + "/" + name + ".json.tmp").c_str(), (state_ + "/" + name + ".json").c_str());
}

void UpdateService::answer_json(const std::string& name, int status, const std::string& body) const {
  answer(name, Json{{"status", status}, {"body", body}});
}

std::vector<Json> UpdateService::requests() const {
  std::vector<Json> out;
  // The log holds one JSON document per line. Lines that do not parse are skipped.
  std::istringstream lines(read_file(state_ + "/requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto j = parse_json(line);
    if (j) out.push_back(std::move(*j));
  }
  return out;
}

void UpdateService::clear() const { ::unlink((state_ + "/requests.jsonl").c_str()); }

std::optional<std::string> header_of(const Json& request, std::string_view name) {
  // Headers are recorded as [name, value] pairs. Sizes are compared first because `strncasecmp`
  // looks at only the given number of characters, and `accept` would otherwise match a search for
  // a longer name's beginning.
  for (const Json& h : request["headers"]) {
    const std::string& n = h[0].get_ref<const std::string&>();
    if (n.size() == name.size() && ::strncasecmp(n.c_str(), std::string(name).c_str(), n.size()) == 0)
      return h[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace vexa::test
