// Fault injection for the update client (check, download, verify, install)
// through the fault server: the release reply and the package broken in
// transit, a package changed after it was signed, signed packages that are
// damaged or try to write outside the bundle, and moves that fail half way.
//
// Every case must end with the command's documented text, the installed
// bundle byte for byte as it was (or, on success, exactly the new package),
// no staging folder left beside it, nothing written outside it, and a
// restart requested only after a complete install.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.hpp"
#include "loopback_server.hpp"
#include "updater/commands.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::Json;
using vexa::faults::pick;

// --- packages and signatures ------------------------------------------------

struct Entry {
  // The kind decides how content is used: bytes for File, the target for the two link kinds, and
  // nothing for Dir.
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string path;
  std::string content;  // file bytes, or the link target
};

// Builds the archive in memory and returns its bytes. Entries are written in the order given,
// which matters for the package that first adds a link and then a file below it.
std::vector<std::uint8_t> tar_gz(const std::vector<Entry>& entries) {
  // The archive has to fit in this 1 MiB buffer. The largest content planned is 60000 bytes of
  // noise plus some short texts; raising data_size a lot means raising this too.
  std::vector<std::uint8_t> out(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) std::abort();
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_mtime(ae, 1700000000, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_perm(ae, 0755);
        // The tar header carries the length, so it has to be set before the header is written and
        // must match the data that follows.
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        archive_entry_set_perm(ae, 0755);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_perm(ae, 0777);
        archive_entry_set_symlink(ae, e.content.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_perm(ae, 0644);
        archive_entry_set_hardlink(ae, e.content.c_str());
        break;
    }
    archive_write_header(a, ae);
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Trimmed after the close, because closing flushes the compressor and writes the last bytes,
  // which move `used` forward.
  out.resize(used);
  return out;
}

// The encoded length reported by libsodium includes the terminating zero, so the last character is
// dropped. Three input bytes give a length of 5 and a result of 4 characters.
std::string base64(const void* data, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}
std::string base64(const std::string& s) { return base64(s.data(), s.size()); }

// A minisign key made in the test: the public-key file and the signer.
class SigningKey {
 public:
  SigningKey() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_, sk_);
    // The random id is written into both the public key and the signatures, which is how minisign
    // matches the two.
    randombytes_buf(id_, sizeof id_);
  }
  // Base64 of the public-key file, as the configuration holds it.
  std::string public_base64() const {
    // The binary key is 2 + 8 + 32 = 42 bytes: algorithm, key id and Ed25519 public key. It is
    // encoded once for the key line and then again together with the comment line.
    std::string bin = "Ed" + std::string(reinterpret_cast<const char*>(id_), 8) +
                      std::string(reinterpret_cast<const char*>(pk_), sizeof pk_);
    return base64("untrusted comment: minisign public key\n" + base64(bin) + "\n");
  }
  // Base64 of a prehashed signature file over `data`, as the service sends it.
  std::string sign_base64(const std::vector<std::uint8_t>& data) const {
    unsigned char digest[64], sig[64], global[64];
    // The signature covers the 64-byte BLAKE2b hash, not the data itself; the tag "ED" below,
    // unlike "Ed", marks that prehashed form.
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk_);
    const std::string comment = "timestamp:1700000000\tfile:package.tar.gz";
    // The second signature covers the first one followed by the comment text without its "trusted
    // comment: " label. Changing the order or including the label would make it fail verification.
    std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
    global_input += comment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_);
    std::string bin = "ED" + std::string(reinterpret_cast<const char*>(id_), 8) +
                      std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    return base64("untrusted comment: signature\n" + base64(bin) + "\ntrusted comment: " + comment + "\n" +
                  base64(global, sizeof global) + "\n");
  }

 private:
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  unsigned char id_[8];
};

// Bytes that do not compress, so a package is as long as its content.
std::string noise(std::size_t n, std::uint64_t seed) {
  // The same size and seed give the same bytes, so a case run again alone builds the same content.
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& ch : out) ch = static_cast<char>(rng());
  return out;
}

// --- trees ----------------------------------------------------------------

// Every entry below `root` with its type and content (files) or target (links).
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  // Directory links are not followed by default, so a link out of the bundle is recorded as a link
  // and its target is not walked.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    const std::string rel = p.lexically_relative(root).string();  // (relative() would follow links)
    auto st = fs::symlink_status(p, ec);
    if (fs::is_symlink(st)) {
      // The leading word keeps types apart: a file holding "data.bin" is "file data.bin", a link
      // to it "link data.bin".
      out[rel] = "link " + fs::read_symlink(p, ec).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "dir";
    } else {
      std::ifstream in(p, std::ios::binary);
      out[rel] = "file " + std::string((std::istreambuf_iterator<char>(in)), {});
    }
  }
  return out;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the text is on file when the
  // function returns.
  std::ofstream(p, std::ios::binary) << text;
}

// --- cases ------------------------------------------------------------------

enum class Phase { Check, Package, Install };

struct Case {
  int index = 0;
  std::string kind;
  Phase phase = Phase::Package;
  // May contain the placeholder {at}, which run_case replaces when the length of the reply or
  // package is known.
  std::string fault_query;      // applied to the release reply or to the package
  std::string expect_prefix;    // the failure text begins with this; empty: success
  std::string expect_contains;  // and contains this
  bool fault = true;
  // Package shape.
  enum class Pack { Good, Truncated, Escaping } pack = Pack::Good;
  // Upper limit for the kept length; run_case also caps it one byte below the package's real size,
  // so something is missing in any case.
  std::size_t truncate_at = 0;
  // Selects one of five escape attempts, 0 to 4, in the switch of run_case.
  int escape = 0;
  // Moves that fail: which rename call (1, 2) and how; EACCES leads to the administrator route.
  int failing_rename = 0;
  // The error number that the chosen rename call reports in place of doing the move.
  int rename_errno = 0;
  std::size_t data_size = 1;
  std::uint64_t at_seed = 0;
  // Number of received bytes at which the progress callback cancels the transfer; 0 means that the
  // test does not cancel.
  std::uint64_t stop_after = 0;
  // A separate updater_check against the same reply with a fault of its own.
  std::string check_kind;
  std::string check_query;
  enum class CheckExpect { Available, NoUpdate, Failed, NoValidReply } check_expect = CheckExpect::Failed;  // cancel the transfer once this much has arrived

  std::string describe() const { return "case " + std::to_string(index) + " (" + kind + " " + fault_query + ")"; }
};

// Plans two independent things: a fault for a lone updater_check and one for the full install.
// Both come from the shared generator, so a new pick anywhere shifts the cases after it.
Case make_case(std::mt19937_64& rng, int index) {
  static const char* kKinds[] = {
      "none",        "check-drop",    "check-reset",   "check-stall",    "check-short",  "check-head-drop",
      "check-garbage", "check-redirect-loop", "check-status", "check-chunked-bad", "pkg-drop", "pkg-reset",
      "pkg-stall",   "pkg-short",     "pkg-chunked-bad", "pkg-chunked-drop", "pkg-head-drop", "pkg-head-reset",
      "pkg-head-stall", "pkg-garbage", "pkg-redirect-loop", "pkg-status", "pkg-long", "pkg-long-open",
      "pkg-flip",    "pkg-swap",      "signed-truncated", "signed-escaping", "rename-aside", "rename-into-place",
      "rename-denied", "pkg-drop",    "pkg-reset",     "pkg-flip",       "check-drop",
      "pkg-endless", "pkg-endless-length"};
  Case c;
  c.index = index;
  // Four kinds are listed twice and so come up twice as often: pkg-drop, pkg-reset, pkg-flip and
  // check-drop.
  c.kind = kKinds[pick(rng, 0, std::size(kKinds) - 1)];
  c.data_size = pick(rng, 1, 60000);
  {
    static const char* kCheckKinds[] = {"none", "drop", "reset", "stall", "short", "head-drop", "head-reset",
                                        "head-stall", "garbage", "redirect-loop", "chunked-bad", "chunked-drop",
                                        "long", "long-open", "status-404", "status-500", "status-204", "drop"};
    c.check_kind = kCheckKinds[pick(rng, 0, std::size(kCheckKinds) - 1)];
    const std::string& ck = c.check_kind;
    if (ck == "none" || ck == "long" || ck == "long-open") {
      // Surplus bytes after the announced length must not disturb the check, so these kinds expect
      // the same answer as an unbroken reply.
      c.check_query = ck == "none" ? "" : "fault=" + ck + "&seconds=3&extra=" + std::to_string(pick(rng, 1, 3000));
      c.check_expect = Case::CheckExpect::Available;
    } else if (ck.starts_with("status-")) {
      // Position 7 is just past "status-", so "status-404" sends code=404.
      c.check_query = "fault=status&code=" + ck.substr(7);
      // 204 is a proper answer saying that there is no update, while 404 and 500 must end in the
      // fixed text about a missing valid release JSON.
      c.check_expect = ck == "status-204" ? Case::CheckExpect::NoUpdate : Case::CheckExpect::NoValidReply;
    } else if (ck == "stall" || ck == "head-stall") {
      // The two seconds exceed the 500 ms read timeout set in run_case, so the client should give
      // up first. check_expect keeps its default, Failed, here and in the branch below.
      c.check_query = "fault=" + ck + "&seconds=2&at={at}";
    } else {
      c.check_query = "fault=" + ck + "&chunk=" + std::to_string(pick(rng, 1, 300)) + "&at={at}";
    }
  }
  const std::string& k = c.kind;
  // The offset is taken modulo the body's length once the body exists.
  c.at_seed = pick(rng, 0, 1u << 30);
  // Puts in the placeholder, not a number, because neither the reply nor the package has been
  // built when the plan is drawn.
  auto at = [](std::size_t) { return std::string("&at={at}"); };
  if (k == "none") {
    c.fault = false;
  } else if (k.starts_with("check-")) {
    c.phase = Phase::Check;
    const std::string f = k.substr(6);
    c.expect_prefix = "Update check failed: ";
    if (f == "stall") {
      c.fault_query = "fault=stall&seconds=2" + at(150);
    } else if (f == "drop" || f == "reset" || f == "short" || f == "chunked-bad") {
      c.fault_query = "fault=" + f + at(150);
    } else if (f == "head-drop") {
      c.fault_query = "fault=head-drop" + at(60);
    } else if (f == "status") {
      c.fault_query = "fault=status&code=" + std::to_string(pick(rng, 0, 1) ? 500 : 404);
      c.expect_contains = "Could not fetch a valid release JSON from the remote";
    } else {
      c.fault_query = "fault=" + f;
    }
  } else if (k.starts_with("pkg-")) {
    const std::string f = k.substr(4);
    c.expect_prefix = "Update install failed: ";
    if (f == "endless" || f == "endless-length") {
      // Nothing bounds a package's length, so the test stops the transfer itself.
      c.fault_query = "fault=" + f;
      // A threshold of 1 to 8 MiB, since shifting by 20 multiplies by 1048576. That is beyond the
      // packages built here, so reaching it shows that the endless body was being received.
      c.stop_after = pick(rng, 1, 8) << 20;
    } else if (f == "long" || f == "long-open") {
      c.fault_query = "fault=" + f + "&seconds=3&extra=" + std::to_string(pick(rng, 1, 5000));
      // An empty prefix stands for success: the announced bytes are the intact package, and what
      // follows them must be left out.
      c.expect_prefix.clear();
    } else if (f == "flip") {
      c.fault_query = "fault=flip" + at(100000);
      // The transfer itself completes, so the full signature text is required; the general prefix
      // would also accept a failure for some other reason.
      c.expect_prefix = "Update install failed: The signature verification failed";
    } else if (f == "swap") {
      c.fault_query = "fault=swap";  // &with= is added when the package is written
      c.expect_prefix = "Update install failed: The signature verification failed";
    } else if (f == "stall" || f == "head-stall") {
      c.fault_query = "fault=" + f + "&seconds=2" + at(2000);
    } else if (f == "status") {
      c.fault_query = "fault=status&code=404";
      c.expect_prefix = "Update install failed: Download request failed with status: 404 Not Found";
    } else if (f == "head-drop" || f == "head-reset") {
      c.fault_query = "fault=" + f + at(60);
    } else if (f == "garbage" || f == "redirect-loop") {
      c.fault_query = "fault=" + f;
    } else {
      c.fault_query = "fault=" + f + "&chunk=" + std::to_string(pick(rng, 1, 4000)) + at(2000);
    }
  } else if (k == "signed-truncated") {
    c.phase = Phase::Install;
    c.pack = Case::Pack::Truncated;
    c.truncate_at = pick(rng, 0, 1 << 16);
    c.expect_prefix = "Update install failed: ";
  } else if (k == "signed-escaping") {
    c.phase = Phase::Install;
    c.pack = Case::Pack::Escaping;
    c.escape = static_cast<int>(pick(rng, 0, 4));
    c.expect_prefix = "Update install failed: ";
  } else if (k == "rename-aside" || k == "rename-into-place" || k == "rename-denied") {
    c.phase = Phase::Install;
    // The first rename moves the installed bundle aside and the second puts the new one in its
    // place. Failing the second is the harder case, because the old bundle must then be moved
    // back.
    c.failing_rename = k == "rename-into-place" ? 2 : 1;
    static const int kErrors[] = {EXDEV, EIO, ENOSPC, EBUSY};
    // EACCES is kept for "rename-denied", as it is the error that leads to the administrator
    // route. The other errors must fail without restoring anything wrongly.
    c.rename_errno = k == "rename-denied" ? EACCES : kErrors[pick(rng, 0, 3)];
    c.expect_prefix = "Update install failed: ";
    if (k != "rename-aside") c.expect_contains = "Failed to move the new app into place";
  }
  return c;
}

class UpdateFaults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files. The server gets this folder as its state, so packages written here can be fetched
    // from it.
    state_ = new std::string((fs::temp_directory_path() / ("vexa-update-faults-" + std::to_string(::getpid()))).string());
    fs::create_directories(*state_);
    auto started = vexa::test::LoopbackServer::start("fault_server.py", {"--state", *state_});
    ASSERT_TRUE(started) << started.error();
    server_ = new vexa::test::LoopbackServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    // The server goes first, as it serves files from the folder removed next; the path string is
    // freed last because the removal still needs it.
    delete server_;
    std::error_code ec;
    if (!std::getenv("VEXA_FAULT_KEEP")) fs::remove_all(*state_, ec);
    delete state_;
  }
  static vexa::test::LoopbackServer* server_;
  static std::string* state_;
};
vexa::test::LoopbackServer* UpdateFaults::server_ = nullptr;
std::string* UpdateFaults::state_ = nullptr;

TEST_F(UpdateFaults, EveryFaultEndsWithItsTextAndNoHalfInstalledBundle) {
  const SigningKey key;
  // The offset separates this plan from those of the download tests. Messages print the sum, so
  // the default plan seed 1 appears as 104730.
  const std::uint32_t seed = vexa::faults::plan_seed() + 104729;
  std::mt19937_64 rng(seed);
  std::vector<Case> cases;
  for (int i = 0; i < vexa::faults::case_count(); ++i) cases.push_back(make_case(rng, i));
  if (auto only = vexa::faults::only_case()) cases = {cases.at(static_cast<std::size_t>(*only))};
  // Lower than the 6.2.0 that the release offers, so an undamaged reply leads to an update.
  const auto current = vexa::semver::parse("6.1.14");
  ASSERT_TRUE(current);

  std::mutex mutex;
  std::vector<std::string> failures;
  std::map<std::string, int> per_kind;
  for (const auto& c : cases) ++per_kind[c.kind];
  std::atomic<int> restarts{0}, progress_overshoots{0}, checks{0}, check_faults{0};

  // Builds an installed bundle and a release, runs the lone check, then the install, and inspects
  // what is left on disk. The case has its own folder, files and callbacks, which lets eight run
  // at once.
  auto run_case = [&](const Case& c) {
    const std::string tag = std::to_string(seed) + "-" + std::to_string(c.index);
    const fs::path home = fs::path(*state_) / ("case-" + tag);
    const fs::path bundle = home / "Vexa";
    write_text(bundle / "bin" / "vexa-vuvivi", "#!/bin/sh\necho old " + tag + "\n");
    write_text(bundle / "lib" / "old.txt", "old library " + tag);
    // The old bundle includes a link so that the comparison after a failed install also covers how
    // links are restored.
    std::error_code link_ec;
    fs::create_symlink("old.txt", bundle / "lib" / "current", link_ec);
    const auto before = tree(bundle.string());
    // Not created by the test. Its mere existence at the end shows that an entry got out of the
    // bundle.
    const fs::path outside = home / "outside";

    // The new release: a small bundle, signed with the configured key.
    std::vector<Entry> entries = {{Entry::Dir, "bin", ""},
                                  {Entry::File, "bin/vexa-vuvivi", "#!/bin/sh\necho new " + tag + "\n"},
                                  {Entry::Dir, "share", ""},
                                  {Entry::File, "share/data.bin", noise(c.data_size, static_cast<std::uint64_t>(c.index)) + tag},
                                  {Entry::Symlink, "share/link", "data.bin"}};
    // The five attempts are a path climbing with "..", an absolute path, a climb hidden behind an
    // ordinary folder, a file written through a link that points outside, and a hard link to a
    // path outside.
    if (c.pack == Case::Pack::Escaping) {
      static const char* kEvil[] = {"../../outside/escaped", "", "share/../../../outside/x", "", ""};
      switch (c.escape) {
        case 0:
        case 2:
          entries.push_back({Entry::File, kEvil[c.escape], "escaped"});
          break;
        case 1:
          entries.push_back({Entry::File, (outside / "absolute").string(), "escaped"});
          break;
        case 3:
          entries.push_back({Entry::Symlink, "share/out", "../../../outside"});
          // Has to follow the link entry: its own path looks harmless and leads outside only once
          // "share/out" exists as a link.
          entries.push_back({Entry::File, "share/out/through-link", "escaped"});
          break;
        case 4:
          entries.push_back({Entry::Hardlink, "share/hard", (outside / "target").string()});
          break;
      }
    }
    std::vector<std::uint8_t> package = tar_gz(entries);
    // Cut before signing, so the signature matches the damaged bytes and the failure has to come
    // from unpacking. With 5000 bytes and a limit of 65536, 4999 are kept.
    if (c.pack == Case::Pack::Truncated) package.resize(std::min(package.size() - 1, c.truncate_at));
    const std::string package_name = "package-" + tag + ".tar.gz";
    {
      std::ofstream(fs::path(*state_) / package_name, std::ios::binary)
          .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    }
    // Turns the planned random number into an offset inside the body: 1000 with a length of 300
    // becomes 100. A length of 0 gives 0, which avoids a division by zero, and a query without the
    // placeholder is returned as it is.
    auto with_offset = [&](std::string q, std::size_t length) {
      if (auto p = q.find("{at}"); p != std::string::npos)
        q.replace(p, 4, std::to_string(length == 0 ? 0 : c.at_seed % length));
      return q;
    };
    std::string package_query = c.phase == Phase::Package ? "?" + with_offset(c.fault_query, package.size()) : "";
    if (c.kind == "pkg-swap") {
      // The same bundle built again: another package than the one signed.
      auto other = entries;
      // Index 1 is the program file in the list above. The release still carries the signature of
      // the first package, so a well-formed archive must be refused for its signature alone.
      other[1].content += "# rebuilt\n";
      auto bytes = tar_gz(other);
      const std::string other_name = "other-" + tag + ".tar.gz";
      std::ofstream(fs::path(*state_) / other_name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      package_query += "&with=" + other_name;
    }
    // The version is given with a leading "v", while the check below expects "6.2.0" without it.
    Json release = {{"version", "v6.2.0"},
                    {"notes", "fixes"},
                    {"pub_date", "2025-03-04T09:05:00Z"},
                    {"platforms",
                     {{"linux-x86_64-app",
                       {{"url", server_->url("/file/" + package_name + package_query)},
                        {"signature", key.sign_base64(package)}}}}}};
    const std::string release_name = "release-" + tag + ".json";
    // Dumped once, so that the text served and the length used for fault offsets are the same.
    const std::string release_text = vexa::dump_json(release);
    std::ofstream(fs::path(*state_) / release_name) << release_text;

    vexa::updater::Config config;
    config.endpoints = {server_->url("/text/" + release_name + (c.phase == Phase::Check ? "?" + with_offset(c.fault_query, release_text.size()) : ""))};
    config.pubkey = key.public_base64();
    vexa::updater::ClientOptions options;
    options.allow_insecure = true;
    options.http.read_timeout = std::chrono::milliseconds(500);
    options.http.connect_timeout = std::chrono::milliseconds(2000);
    // Shared with the progress callback further down, which uses it to stop endless packages.
    auto cancel = std::make_shared<vexa::http::CancelSignal>();
    options.http.cancel = cancel;

    // updater_check on its own, with its own fault on the reply.
    {
      // A copy of the configuration with its own endpoint, so the fault on this check does not
      // reach the install that follows.
      vexa::updater::Config check_config = config;
      const std::string q = with_offset(c.check_query, release_text.size());
      check_config.endpoints = {server_->url("/text/" + release_name + (q.empty() ? "" : "?" + q))};
      auto info = vexa::updater::check_command(check_config, *current, std::nullopt, options);
      std::string problem;
      using CE = Case::CheckExpect;
      if (c.check_expect == CE::Available || c.check_expect == CE::NoUpdate) {
        const bool available = c.check_expect == CE::Available;
        if (!info) {
          problem = "failed: " + info.error();
        } else if ((*info)["available"] != available ||
                   (available && (*info)["version"] != "6.2.0") || (*info)["current_version"] != "6.1.14") {
          problem = "answered " + vexa::dump_json(*info);
        }
      } else if (info) {
        problem = "answered " + vexa::dump_json(*info);
      } else if (!info.error().starts_with("Update check failed: ")) {
        problem = "text \"" + info.error() + "\"";
      } else if (c.check_expect == CE::NoValidReply &&
                 info.error() != "Update check failed: Could not fetch a valid release JSON from the remote") {
        problem = "text \"" + info.error() + "\"";
      }
      ++checks;
      if (c.check_kind != "none") ++check_faults;
      if (!problem.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("updater_check, " + c.describe() + " with check fault " + c.check_kind + " " + q + ": " + problem);
      }
    }

    vexa::updater::InstallEnvironment env;
    env.executable = (bundle / "bin" / "vexa-vuvivi").string();
    // The program comes first, as in argv. The restart is expected to pass on what follows it,
    // here just "--flag".
    env.process_args = {*env.executable, "--flag"};
    std::uint64_t last_downloaded = 0;
    bool progress_ok = true;
    env.emit_progress = [&](const Json& p) {
      const auto d = p["downloaded"].get<std::uint64_t>();
      // Checks that the reported count does not fall between events; equal values are accepted.
      if (d < last_downloaded) progress_ok = false;
      last_downloaded = d;
      if (p["total"].is_number() && d > p["total"].get<std::uint64_t>()) ++progress_overshoots;
      if (c.stop_after != 0 && d >= c.stop_after) cancel->cancel();
    };
    int rename_calls = 0;
    env.ops.rename = [&](const std::string& from, const std::string& to) {
      ++rename_calls;
      // Calls are counted from 1, so a failing_rename of 0 matches none. With 2, the first move
      // really happens and the second returns the error without touching the disk.
      if (rename_calls == c.failing_rename) return c.rename_errno;
      return vexa::updater::InstallOps::system_rename(from, to);
    };
    bool admin_asked = false;
    env.ops.run = [&](const std::vector<std::string>&) -> vexa::Result<void> {
      // Refusing the command keeps the test from asking for real rights, and makes the
      // administrator route end in failure with the old bundle expected to survive.
      admin_asked = true;
      return vexa::fail("the password dialog was dismissed");
    };
    // Temporary files go into the case's own folder, where the listing at the end finds anything
    // left over.
    env.ops.temp_dir = home.string();
    bool restarted = false;
    env.restart = [&](const vexa::updater::RestartCommand& cmd) -> vexa::Result<void> {
      // Nothing is launched; the flag becomes true if the program and its arguments are those of
      // the running process.
      restarted = cmd.program == *env.executable && cmd.args == std::vector<std::string>{"--flag"};
      ++restarts;
      return {};
    };

    auto result = vexa::updater::download_and_install_command(config, *current, std::nullopt, options, env);

    std::vector<std::string> problems;
    const bool want_success = c.expect_prefix.empty();
    if (want_success) {
      if (!result) problems.push_back("failed: " + result.error());
      // Built from the same entry list as the package. Hard links need no branch, since they occur
      // in the escaping packages, which are expected to fail.
      std::map<std::string, std::string> want;
      for (const auto& e : entries) {
        if (e.kind == Entry::Dir) want[e.path] = "dir";
        if (e.kind == Entry::File) want[e.path] = "file " + e.content;
        if (e.kind == Entry::Symlink) want[e.path] = "link " + e.content;
      }
      if (result) {
        // Compared in both directions: the first loop finds missing or altered entries, the second
        // finds leftovers such as the old lib/old.txt.
        const auto got = tree(bundle.string());
        for (const auto& [path, what] : want)
          if (!got.count(path) || got.at(path) != what)
            problems.push_back("the new bundle lacks " + path + (got.count(path) ? " (it holds " + std::to_string(got.at(path).size()) + " bytes of description, not " + std::to_string(what.size()) + ")" : ""));
        for (const auto& [path, what] : got)
          if (!want.count(path)) problems.push_back("the new bundle has an extra " + path);
      }
      if (result && !restarted) problems.push_back("no restart with the process's arguments");
    } else {
      if (result) {
        problems.push_back("succeeded");
      } else {
        if (!result.error().starts_with(c.expect_prefix))
          problems.push_back("text \"" + result.error() + "\", expected \"" + c.expect_prefix + "...\"");
        if (!c.expect_contains.empty() && result.error().find(c.expect_contains) == std::string::npos)
          problems.push_back("text \"" + result.error() + "\" lacks \"" + c.expect_contains + "\"");
      }
      if (tree(bundle.string()) != before) problems.push_back("the installed bundle changed");
      if (restarted) problems.push_back("restarted after a failure");
      if (c.kind == "rename-denied" && !admin_asked) problems.push_back("the administrator route was not taken");
    }
    if (!progress_ok) problems.push_back("progress went backwards");
    std::error_code ec;
    if (fs::exists(outside, ec)) problems.push_back("something was written outside the bundle");
    // Besides the bundle, the folder must be empty: a staging folder, an old copy moved aside or a
    // temporary file shows up here by name.
    for (const auto& e : fs::directory_iterator(home, ec)) {
      const std::string name = e.path().filename().string();
      if (name != "Vexa") problems.push_back("left beside the bundle: " + name);
    }
    // Comes after the inspections, since it deletes the evidence they rely on.
    fs::remove_all(home, ec);
    if (!std::getenv("VEXA_FAULT_KEEP")) fs::remove(fs::path(*state_) / package_name, ec);
    fs::remove(fs::path(*state_) / release_name, ec);
    if (!problems.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      std::string all;
      // The problems are joined so that a case adds one entry and the count in the summary is not
      // inflated by side effects.
      for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
      failures.push_back(c.describe() + ": " + all);
    }
  };

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < cases.size();) run_case(cases[i]);
    });
  // Once the workers are joined, failures can be read without the mutex.
  for (auto& t : workers) t.join();

  int faults = 0;
  for (const auto& c : cases) faults += c.fault ? 1 : 0;
  for (const auto& f : failures) ADD_FAILURE() << "updater seed " << seed << ", " << f;
  EXPECT_EQ(progress_overshoots.load(), 0) << "progress beyond the announced length";
  std::string kinds;
  for (const auto& [k, n] : per_kind) kinds += " " + k + "=" + std::to_string(n);
  // One lone check runs per case, next to the install, and failures of both kinds are added up in
  // the number of wrong outcomes.
  std::printf("updater_check: %d cases, %d injected faults; updater_download_and_install: %zu cases, %d injected "
              "faults; %zu wrong outcomes in all, %d restarts; kinds:%s\n",
              checks.load(), check_faults.load(), cases.size(), faults, failures.size(), restarts.load(), kinds.c_str());
}

}  // namespace
