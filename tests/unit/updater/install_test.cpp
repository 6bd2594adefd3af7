// Installing packages into a temporary bundle: a good package replaces it,
// unsafe ones are refused with the installed bundle untouched, refused moves
// take the administrator route, and the whole command runs against the
// loopback service with a package made by scripts/package-update.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "updater/commands.hpp"
#include "updater/install.hpp"

namespace {

using namespace vexa;
using namespace vexa::test;
using namespace vexa::updater;
using Kind = ArchiveEntry::Kind;

// Everything below a folder: relative path -> "file:<content>", "dir", "link:<target>".
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are relative, so trees at different places can be compared with `==` whatever order the
  // folder was read in. Permissions are not recorded; tests that care check them separately.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    // Links must be recognised first, since `is_directory` follows them: `bin/data -> ../share`
    // would otherwise be recorded as a plain folder. The iterator does not descend into linked
    // folders, so their contents are not listed twice.
    if (it->is_symlink()) {
      out[rel] = "link:" + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + read_file(it->path().string());
    }
  }
  return out;
}

// `share/old.txt` has no counterpart in the new package, so it shows whether a bundle was replaced
// or merely written over.
void make_old_bundle(const std::string& bundle) {
  write_file(bundle + "/bin/vexa-vuvivi", "#!/bin/sh\necho old\n", true);
  write_file(bundle + "/share/old.txt", "old");
}

// The mixture is deliberate input for the unpacker: names with and without `./`, a link that
// climbs one level yet stays inside, and a hard link to an earlier entry. `share` has no entry of
// its own, so it has to be created for the first file in it.
std::vector<ArchiveEntry> good_entries() {
  return {
      {Kind::Dir, "./"},
      {Kind::Dir, "./bin"},
      {Kind::File, "./bin/vexa-vuvivi", "#!/bin/sh\necho new\n", true},
      {Kind::Dir, "lib"},
      {Kind::File, "lib/libx.so.1", "ELF"},
      {Kind::Symlink, "lib/libx.so", "libx.so.1"},
      {Kind::Symlink, "bin/data", "../share"},
      {Kind::File, "share/new.txt", "new"},
      {Kind::Hardlink, "share/copy.txt", "share/new.txt"},
  };
}

// What `snapshot` must give for `good_entries()`. The hard link shows up as a second file with the
// same content, and the `./` prefixes are gone.
const std::map<std::string, std::string> kNewBundle = {
    {"bin", "dir"},
    {"bin/vexa-vuvivi", "file:#!/bin/sh\necho new\n"},
    {"bin/data", "link:../share"},
    {"lib", "dir"},
    {"lib/libx.so.1", "file:ELF"},
    {"lib/libx.so", "link:libx.so.1"},
    {"share", "dir"},
    {"share/new.txt", "file:new"},
    {"share/copy.txt", "file:new"},
};

TEST(Install, GoodPackageReplacesTheBundle) {
  TempFolder t;
  const std::string bundle = t / "Vexa vUvivi";
  make_old_bundle(bundle);
  auto r = install_package(make_tar_gz(good_entries()), bundle);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(bundle), kNewBundle);
  // The snapshot knows nothing of modes, so the executable bit from the archive is checked here.
  EXPECT_EQ(::access((bundle + "/bin/vexa-vuvivi").c_str(), X_OK), 0);
  // The temporary folders are gone, the old bundle with them.
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"Vexa vUvivi"});
}

// The canary lies beside the bundle, where `../evil` would land if unpacked from any folder
// directly below `t`. Each refusal must also leave no temporary folder behind.
TEST(Install, UnsafePackagesAreRefusedAndTheBundleIsUntouched) {
  TempFolder t;
  const std::string bundle = t / "app";
  const std::string canary = t / "evil";
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* error_part;
  };
  // Depth decides: in `bin/../../evil` the first `..` cancels `bin` and the second leaves the
  // root. For a link the count starts at its own folder, so `../../evil` in `bin` gets out while
  // `../share` there is fine. The first case puts a good entry before the bad one, so the refusal
  // has to hold with another entry ahead of it. Writing to `d/x` through a link is refused even
  // though `sub` lies inside.
  const std::vector<Case> cases = {
      {"parent component", {{Kind::File, "bin/x"}, {Kind::File, "../evil", "x"}}, "unsafe entry `../evil`"},
      {"parent component inside the path", {{Kind::File, "bin/../../evil", "x"}}, "unsafe entry `bin/../../evil`"},
      {"absolute path", {{Kind::File, canary, "x"}}, "absolute path"},
      {"link climbing out", {{Kind::Symlink, "bin/link", "../../evil"}}, "link leading outside the bundle"},
      {"absolute link", {{Kind::Symlink, "etc", "/etc"}}, "link leading outside the bundle"},
      // Inside as written, outside once "a" is followed: a -> ".", so a/.. is the parent.
      {"link through another link", {{Kind::Symlink, "a", "."}, {Kind::Symlink, "b", "a/.."}},
       "link leading outside the bundle"},
      {"hard link out", {{Kind::Hardlink, "h", "../evil"}}, "unsafe entry `h`"},
      {"named pipe", {{Kind::Fifo, "pipe"}}, "not a file, folder or link"},
      {"device node", {{Kind::CharDevice, "null"}}, "not a file, folder or link"},
      {"writing through a link", {{Kind::Dir, "sub"}, {Kind::Symlink, "d", "sub"}, {Kind::File, "d/x", "x"}},
       "cannot unpack the update package"},
      {"empty archive", {}, "the archive is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bundle for each case keeps the damage of one from carrying over into the snapshot
    // the next is compared with.
    std::filesystem::remove_all(bundle);
    make_old_bundle(bundle);
    const auto before = snapshot(bundle);
    auto r = install_package(make_tar_gz(c.entries), bundle);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_FALSE(exists(canary));
    EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"app"});
  }
  // Bytes that are not a gzip tar archive.
  auto r = install_package(std::vector<std::uint8_t>(1000, 0x42), bundle);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a gzip-compressed tar archive"), std::string::npos) << r.error();
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"app"});
}

// The package itself is a good one, so the target path alone must cause the refusal. `/opt/`
// covers a path spelled with a trailing slash.
TEST(Install, SystemPrefixesAreNotReplaced) {
  for (const char* path : {"/usr", "/usr/local", "/opt/", "/"}) {
    SCOPED_TRACE(path);
    auto r = install_package(make_tar_gz(good_entries()), path);
    ASSERT_FALSE(r);
  }
}

// The rename as the kernel would judge it for a user without rights to the
// folder: tests run as root in CI, where a read-only folder stops nothing.
int rename_refused_in_read_only_folders(const std::string& from, const std::string& to) {
  // A rename changes the folder it takes from and the one it puts into, so both parents need write
  // permission. With mode 0555 the owner's write bit is clear and the answer is EACCES, returned
  // as a value rather than through `errno`.
  for (const std::string& p : {from, to}) {
    struct stat st {};
    std::string parent = std::filesystem::path(p).parent_path().string();
    if (::stat(parent.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) return EACCES;
  }
  return InstallOps::system_rename(from, to);
}

// The bundle's parent is read-only and unpacking is pointed at a second folder, so the install
// gets as far as the move and then needs the administrator command, which is made to fail.
TEST(Install, ReadOnlyFolderTakesTheAdministratorRoute) {
  TempFolder t, staging;
  const std::string bundle = t / "app";
  make_old_bundle(bundle);
  const auto before = snapshot(bundle);
  // This has to follow the creation of the bundle and the first snapshot, since from here on an
  // ordinary user can add nothing to the folder.
  ASSERT_EQ(::chmod(t.path().c_str(), 0555), 0);

  std::vector<std::vector<std::string>> commands;
  std::map<std::string, std::string> staged;
  InstallOps ops;
  ops.rename = rename_refused_in_read_only_folders;
  ops.temp_dir = staging.path();
  ops.run = [&](const std::vector<std::string>& argv) -> Result<void> {
    commands.push_back(argv);
    // What the command would move: the command text names it second.
    const std::string& cmd = argv.at(3);
    // The marker ends with the opening quote, so the text up to the next quote is the source path.
    // This works as long as the staging path contains no single quote itself.
    const std::string marker = "if mv -T '";
    if (auto at = cmd.find(marker); at != std::string::npos) {
      std::string rest = cmd.substr(at + marker.size());
      staged = snapshot(rest.substr(0, rest.find('\'')));
    }
    return fail("pkexec ended with status 127");  // what pkexec does without an agent
  };
  auto r = install_package(make_tar_gz(good_entries()), bundle, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to move the new app into place: pkexec ended with status 127");
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_EQ(commands[0].size(), 4u);
  EXPECT_EQ(commands[0][0], "pkexec");
  EXPECT_EQ(commands[0][1], "/bin/sh");
  EXPECT_EQ(commands[0][2], "-c");
  // The old bundle is moved aside, not removed, before the new one goes into place.
  EXPECT_NE(commands[0][3].find("mv -T " + sh_quote(bundle) + " \"$aside\""), std::string::npos) << commands[0][3];
  EXPECT_EQ(staged, kNewBundle);  // the unpacked package was in place for the command

  ::chmod(t.path().c_str(), 0755);
  // Since the command only pretended to run, the old bundle must still be in its place, and both
  // the parent and the staging folder must hold no leftovers.
  EXPECT_EQ(snapshot(bundle), before);
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"app"});
  EXPECT_TRUE(list_dir(staging.path()).empty());
}

// The folder name combines a single quote, double quotes, spaces and `$HOME`. If the script left
// any of it open to the shell, the words would split or the variable would expand and the moves
// would miss the bundle.
TEST(Install, AdministratorCommandQuotesThePaths) {
  TempFolder t;
  const std::string bundle = t / "it's a \"bundle\" $HOME";
  make_old_bundle(bundle);
  InstallOps ops;
  // Only moving the installed bundle away is refused, which is enough to send the install to the
  // administrator command; other renames are really carried out.
  ops.rename = [&](const std::string& from, const std::string& to) {
    return from == bundle ? EPERM : InstallOps::system_rename(from, to);
  };
  // Runs what pkexec would run, without pkexec.
  ops.run = [](const std::vector<std::string>& argv) {
    // Dropping the first argument, `pkexec`, leaves `/bin/sh -c <script>`, so the real script runs
    // with the rights of the test.
    return InstallOps::run_command(std::vector<std::string>(argv.begin() + 1, argv.end()));
  };
  auto r = install_package(make_tar_gz(good_entries()), bundle, ops);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(bundle), kNewBundle);
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"it's a \"bundle\" $HOME"});
}

// Three renames are expected: the old bundle aside, the new one into place, and after that fails
// the old one back.
TEST(Install, FailedMoveIntoPlacePutsTheOldBundleBack) {
  TempFolder t;
  const std::string bundle = t / "app";
  make_old_bundle(bundle);
  const auto before = snapshot(bundle);
  int calls = 0;
  InstallOps ops;
  ops.rename = [&](const std::string& from, const std::string& to) {
    ++calls;
    // EIO is not a matter of permission, so the administrator command must not be tried. If it
    // were, its "not expected" text would replace the system's message in the error compared
    // below.
    if (calls == 2) return EIO;  // the new bundle into place
    return InstallOps::system_rename(from, to);
  };
  ops.run = [](const std::vector<std::string>&) -> Result<void> { return fail("not expected"); };
  auto r = install_package(make_tar_gz(good_entries()), bundle, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to move the new app into place: " + std::string(std::strerror(EIO)));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(snapshot(bundle), before);
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"app"});
}

TEST(Restart, SpawnsTheNewBundleInItsOwnSession) {
  TempFolder t;
  // The script leaves its arguments, one per line, and its own process entry next to itself. `$$`
  // is the shell's process id, so the entry read is that of the spawned process and not of `cat`.
  write_file(t / "bin/vexa-vuvivi",
             "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\ncat /proc/$$/stat > \"$d/stat\"\n",
             true);
  // The first element is the path the old process was started with and is dropped: the program
  // comes from the bundle folder and the name instead. `a b` must arrive as one argument, which
  // shows that no shell splits it.
  RestartCommand cmd = restart_command(t.path(), "vexa-vuvivi", {"/old/place/bin/vexa-vuvivi", "a b", "vexa://x?y=1"});
  EXPECT_EQ(cmd.program, t / "bin/vexa-vuvivi");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"a b", "vexa://x?y=1"}));
  auto pid = spawn_detached(cmd);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  // Waiting works only because the spawned process is a direct child of the test. It also makes
  // sure that both files are complete before they are read.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(read_file(t / "bin/args"), "a b\nvexa://x?y=1\n");
  // /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."
  std::string stat = read_file(t / "bin/stat");
  // The name in parentheses may itself contain spaces or parentheses, so parsing starts after the
  // last `)`; adding 2 skips it and the space that follows.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  // A process whose session id equals its own process id leads that session, so it does not belong
  // to the session of the test that started it.
  EXPECT_EQ(session, *pid);

  // A program that cannot be started must be reported to the caller as a failed result instead of
  // a process id.
  auto missing = spawn_detached(restart_command(t / "nowhere", "vexa-vuvivi", {}));
  EXPECT_FALSE(missing);
}

// The whole command against the loopback service.
class DownloadAndInstall : public testing::Test {
 protected:
  // One server process serves all tests of the suite. It is shared state, so `SetUp` clears the
  // request log and sets both replies anew for each test.
  static void SetUpTestSuite() {
    auto s = UpdateService::start();
    ASSERT_TRUE(s) << s.error();
    service_ = *s;
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    service_->clear();
    // Two independent pairs: `release` signs the package and is the key in the configuration,
    // `other` serves to make a valid signature by the wrong key.
    auto key = make_minisign_key(keys_.path(), "release");
    auto other = make_minisign_key(keys_.path(), "other");
    ASSERT_TRUE(key && other) << "minisign is needed for these tests";
    key_ = *key;
    other_ = *other;

    bundle_ = work_ / "installed";
    make_old_bundle(bundle_);
    // The new release, packaged as releases are.
    const std::string fresh = work_ / "fresh";
    write_file(fresh + "/bin/vexa-vuvivi", "#!/bin/sh\necho new\n", true);
    write_file(fresh + "/share/notes.txt", std::string(300'000, 'n'));
    ASSERT_EQ(::symlink("../share/notes.txt", (fresh + "/bin/notes").c_str()), 0);
    const std::string out = keys_ / "out";
    // The package address given to the script is the loopback service's own, so the update.json it
    // writes sends the download back to this service. Paths and address are quoted because the
    // line goes through a shell.
    const std::string cmd = std::string(VEXA_SOURCE_DIR) + "/scripts/package-update --bundle " + sh_quote(fresh) +
                            " --version 1.1.0 --key " + sh_quote(key_.secret_file) + " --url " +
                            sh_quote(service_->url("/package")) +
                            " --notes 'Better reading.' --pub-date 2025-03-04T09:05:00Z --out " + sh_quote(out) +
                            " >/dev/null 2>&1";
    ASSERT_EQ(run_shell(cmd), 0) << cmd;
    package_ = out + "/vexa-vuvivi-1.1.0-linux-x86_64.tar.gz";
    reply_ = out + "/update.json";
    // With the source tree gone, `work_` holds nothing but `installed`, which lets the tests find
    // leftovers by listing the folder.
    std::filesystem::remove_all(fresh);
    // The replies name files by path, one for the check and one for the package, so a test can
    // swap either of them without touching the other.
    service_->answer("check", Json{{"file", reply_}, {"content_type", "application/json"}});
    service_->answer("package", Json{{"file", package_}, {"chunk", 32768}});
  }

  Config config() const {
    return Config{{service_->url("/check?target={{target}}-{{arch}}&currentVersion={{current_version}}")},
                  key_.public_base64};
  }
  // The service speaks plain http, which the client accepts only with this option.
  static ClientOptions options() {
    ClientOptions o;
    o.allow_insecure = true;
    return o;
  }
  // The bundle follows from `executable`, while the first process argument points elsewhere on
  // purpose: a restart built from that argument would show the wrong program. Restarts are
  // recorded and reported as successful, and no process is started. The callbacks refer to the
  // fixture, so progress and restarts of several runs in one test add up.
  InstallEnvironment environment() {
    InstallEnvironment env;
    env.executable = bundle_ + "/bin/vexa-vuvivi";
    env.process_args = {"/somewhere/else/vexa-vuvivi", "--hidden", "vexa://read?book=1"};
    env.emit_progress = [this](const Json& p) { progress_.push_back(p); };
    env.restart = [this](const RestartCommand& c) -> Result<void> {
      restarts_.push_back(c);
      return {};
    };
    return env;
  }
  // Without an argument a token is sent; `std::nullopt` stands for a call without one. Each run
  // gets a new environment, so changes a test made to an earlier one do not carry over.
  Result<void> run(const std::optional<std::string>& token = std::string("tok-1")) {
    return download_and_install_command(config(), *semver::parse("1.0.0"), token, options(), environment());
  }

  static UpdateService* service_;
  TempFolder keys_, work_;
  MinisignKey key_, other_;
  std::string bundle_, package_, reply_;
  std::vector<Json> progress_;
  std::vector<RestartCommand> restarts_;
};
UpdateService* DownloadAndInstall::service_ = nullptr;

TEST_F(DownloadAndInstall, ReplyOfThePackagingScript) {
  auto reply = parse_json(read_file(reply_));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["version"], "1.1.0");
  EXPECT_EQ((*reply)["notes"], "Better reading.");
  EXPECT_EQ((*reply)["pub_date"], "2025-03-04T09:05:00Z");
  EXPECT_EQ((*reply)["platforms"]["linux-x86_64"]["url"], service_->url("/package"));
  EXPECT_EQ((*reply)["platforms"]["linux-x86_64"]["signature"], base64(read_file(package_ + ".minisig")));
  // Top-level entries are the bundle's contents.
  auto listing = run_shell("tar -tzf " + sh_quote(package_) + " | grep -qx './bin/vexa-vuvivi'");
  // The status of a pipeline is that of its last command, so 0 means `grep` found the whole line
  // `./bin/vexa-vuvivi`, with no enclosing folder in front of it.
  EXPECT_EQ(listing, 0);
}

TEST_F(DownloadAndInstall, InstallsAndRestarts) {
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(bundle_ + "/bin/vexa-vuvivi"), "#!/bin/sh\necho new\n");
  EXPECT_FALSE(exists(bundle_ + "/share/old.txt"));
  // `bin/notes` is a link, so reading it also shows that the link survived packaging and points at
  // the new file.
  EXPECT_EQ(read_file(bundle_ + "/bin/notes"), std::string(300'000, 'n'));
  EXPECT_EQ(list_dir(work_.path()), std::vector<std::string>{"installed"});

  ASSERT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(restarts_[0].program, bundle_ + "/bin/vexa-vuvivi");
  EXPECT_EQ(restarts_[0].args, (std::vector<std::string>{"--hidden", "vexa://read?book=1"}));

  const auto size = static_cast<std::uint64_t>(read_file(package_).size());
  ASSERT_FALSE(progress_.empty());
  std::uint64_t last = 0;
  // Starting from 0 and strictly growing, the counts allow neither an empty nor a repeated report,
  // and the last one must equal the package size.
  for (const Json& p : progress_) {
    EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
    last = p["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(p["total"], size);
  }
  EXPECT_EQ(last, size);
  EXPECT_EQ(progress_.back()["percentage"], 100.0);

  auto requests = service_->requests();
  // One check and one download, in that order. The placeholders `{{target}}-{{arch}}` have become
  // `linux-x86_64`, and the token goes along with both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/check?target=linux-x86_64&currentVersion=1.0.0");
  EXPECT_EQ(header_of(requests[0], "accept"), "application/json");
  EXPECT_EQ(requests[1]["path"], "/package");
  EXPECT_EQ(header_of(requests[1], "accept"), "application/octet-stream");
  for (const Json& req : requests) EXPECT_EQ(header_of(req, "authorization"), "Bearer tok-1");
}

TEST_F(DownloadAndInstall, WithoutLengthProgressHasNoTotal) {
  // Only the package reply is replaced, now without a stated length. The total is then unknown, so
  // it is null and the percentage stays at 0 while the byte count still runs up to the full size.
  service_->answer("package", Json{{"file", package_}, {"chunk", 32768}, {"length", "none"}});
  auto r = run(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(progress_.empty());
  for (const Json& p : progress_) {
    EXPECT_TRUE(p["total"].is_null());
    EXPECT_EQ(p["percentage"], 0.0);
  }
  EXPECT_EQ(progress_.back()["downloaded"], read_file(package_).size());
  for (const Json& req : service_->requests()) EXPECT_FALSE(header_of(req, "authorization"));
}

TEST_F(DownloadAndInstall, FailuresLeaveTheBundleAlone) {
  const std::string altered = keys_ / "altered.tar.gz";
  std::string bytes = read_file(package_);
  // Flipping one bit in the middle keeps the size the same but always changes the content, so the
  // signature no longer fits.
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(altered, bytes);
  const std::string other_signed = keys_ / "other-signed.tar.gz";
  // The bytes are those of the genuine package and the second signature is valid in itself. Only
  // the signer differs, which separates this case from an altered package.
  write_file(other_signed, read_file(package_));
  auto other_signature = minisign_sign(other_, other_signed, "by another key");
  ASSERT_TRUE(other_signature);
  Json reply_other = *parse_json(read_file(reply_));
  reply_other["platforms"]["linux-x86_64"]["signature"] = *other_signature;

  struct Case {
    const char* name;
    Json check;
    Json package;
    const char* error;
  };
  // The expected texts show the stages: no prefix when there is no update, `Update check failed: `
  // for a check reply that lacks its `url`, and `Update install failed: ` for everything after a
  // good check, from the missing download to the signature.
  const std::vector<Case> cases = {
      {"no update", Json{{"status", 204}}, Json{{"file", package_}}, "No update available"},
      {"check fails", Json{{"status", 200}, {"body", R"({"version":"2.0.0"})"}}, Json{{"file", package_}},
       "Update check failed: the `url` field was not set on the updater response"},
      {"package missing", Json{{"file", reply_}}, Json{{"status", 404}, {"body", "gone"}},
       "Update install failed: Download request failed with status: 404 Not Found"},
      {"package altered", Json{{"file", reply_}}, Json{{"file", altered}},
       "Update install failed: The signature verification failed"},
      {"signed by another key", Json{{"status", 200}, {"body", dump_json(reply_other)}}, Json{{"file", package_}},
       "Update install failed: The signature was created with a different key than the one provided"},
  };
  // One snapshot serves all cases and the bundle is not rebuilt between them, so a change made by
  // any case shows up at once.
  const auto before = snapshot(bundle_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->answer("check", c.check);
    service_->answer("package", c.package);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(snapshot(bundle_), before);
    EXPECT_EQ(list_dir(work_.path()), std::vector<std::string>{"installed"});
    EXPECT_TRUE(restarts_.empty());
  }
}

TEST_F(DownloadAndInstall, RefusedMoveReportsTheAdministratorFailure) {
  InstallEnvironment env = environment();
  // Everything up to the move succeeds, including download and signature check; only taking the
  // installed bundle away is refused, so the administrator command is asked and its failure ends
  // the install.
  env.ops.rename = [this](const std::string& from, const std::string& to) {
    return from == bundle_ ? EACCES : InstallOps::system_rename(from, to);
  };
  env.ops.run = [](const std::vector<std::string>&) -> Result<void> {
    return fail("pkexec ended with status 126");  // the password prompt was dismissed
  };
  const auto before = snapshot(bundle_);
  auto r = download_and_install_command(config(), *semver::parse("1.0.0"), std::nullopt, options(), env);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Failed to move the new app into place"), std::string::npos) << r.error();
  EXPECT_TRUE(r.error().starts_with("Update install failed: ")) << r.error();
  EXPECT_EQ(snapshot(bundle_), before);
  EXPECT_TRUE(restarts_.empty());
  // Trying again starts over with a new check and download.
  service_->clear();
  // `run()` builds a new environment with the default operations, so the move is no longer
  // refused. The two requests counted afterwards show that nothing from the failed attempt was
  // reused.
  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(service_->requests().size(), 2u);
}

}  // namespace

TEST(Install, AdministratorCommandPutsTheOldBundleBackWhenTheMoveFails) {
  TempFolder t;
  const std::string bundle = t / "app";
  make_old_bundle(bundle);
  const auto before = snapshot(bundle);
  // The new bundle does not exist, so the script's second move has to fail after the old one was
  // set aside. As in the quoting test, `pkexec` is dropped and the rest is run directly.
  auto argv = admin_move_command(bundle, t / "missing-new-bundle");
  auto r = InstallOps::run_command(std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_FALSE(r);
  EXPECT_EQ(snapshot(bundle), before);
  // The old bundle must be back under its own name, with nothing left at the place it was set
  // aside to.
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"app"});
}
