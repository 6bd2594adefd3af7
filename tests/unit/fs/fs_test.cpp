// The file-system plugin through its commands: the scope after normalisation,
// base directories, and round trips of the file operations.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "plugin_caller.hpp"
#include "test_app.hpp"
#include "shell/plugins/fs/fs.hpp"

namespace vexa {
namespace {

namespace stdfs = std::filesystem;
using shell::Bytes;
using shell::Payload;

// Sent as the baseDir option, this number makes a relative path resolve below the data folder, so
// "inside.txt" becomes data_ + "/inside.txt". The option takes the number only: the string
// "AppData" is answered with an unknown base directory error.
constexpr int kAppData = 14;

// Googletest builds a new fixture object for each test, so the application, plugin and scope below
// are not shared between tests. Most tests compare the whole answer as text: "ok: " before a JSON
// value, "bytes: " before raw contents, "error: " before a message.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entries the application grants the page, in their order.
    for (const char* p : {"$APPDATA/**", "$APPLOCALDATA/**", "$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**"})
      entries_.allow.push_back(Json{{"path", p}});
    // caller_ received the address of scopes_ when the fixture was constructed, before this
    // function runs, so the entries reach it through that pointer. Both objects must outlive the
    // calls.
    scopes_.global = &entries_;
    // A fatal assertion in SetUp makes googletest skip the test body, so no command runs on a
    // plugin that failed to start.
    ASSERT_TRUE(plugin_->initialize(app_));
    data_ = app_.app_data();
    stdfs::create_directories(data_);
    outside_ = app_.home() + "/outside";
    stdfs::create_directories(outside_);
    test::write_text(outside_ + "/secret.txt", "secret");
  }

  std::string call(std::string_view command, Json args) { return caller_.text(command, Payload(std::move(args))); }
  // The write commands take the file contents as the raw body, which leaves no room for JSON
  // arguments. The path therefore goes percent-encoded in one header and the options as JSON text
  // in another; by default that text is an empty object.
  std::string write(std::string_view command, const std::string& path, std::string_view body, Json options = Json::object()) {
    return caller_.text(command, Payload(Bytes(body.begin(), body.end())),
                        {{"path", percent_encode(path)}, {"options", dump_json(options)}});
  }
  // Encodes byte by byte, slashes included: "/a b" becomes "%2Fa%20b". A character of several
  // UTF-8 bytes becomes several triples.
  static std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 0x7F held in a signed char would be negative, which
    // std::isalnum does not accept and which would index before the start of hex.
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        // The high four bits come first: '/' is 0x2F, so hex[2] and hex[15] give "2F".
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
    return out;
  }

  testing::TestApp app_;
  std::unique_ptr<shell::Plugin> plugin_ = plugins::make_fs_plugin();
  shell::ScopeEntries entries_;
  shell::CallScopes scopes_;
  // Members are initialised in declaration order, and this one dereferences plugin_, so it must
  // stay below app_, plugin_ and scopes_.
  test::Caller caller_{app_, *plugin_, &scopes_};
  std::string data_, outside_;
};

TEST_F(FsTest, ScopeDecidesOnTheNormalisedPath) {
  test::write_text(data_ + "/inside.txt", "in");
  test::write_text(data_ + "/sub/deep.txt", "deep");
  ::symlink((outside_ + "/secret.txt").c_str(), (data_ + "/link-out").c_str());
  ::symlink((data_ + "/inside.txt").c_str(), (data_ + "/link-in").c_str());
  ::symlink(outside_.c_str(), (data_ + "/dir-out").c_str());
  // A sibling whose name begins with the data folder's name.
  test::write_text(data_ + "-evil/x.txt", "x");

  // A null options value means the call has no options key. The refusals quote the path after base
  // directory and percent decoding but before ".." is folded, so "%2E%2E" shows up as "..". The
  // "-evil" row begins with the same characters as the data folder and catches a plain prefix
  // comparison. The row with an embedded NUL passes its length, 14, because a string built from
  // the bare literal would end after "/inside.txt".
  struct Case {
    std::string path;
    Json options;
    std::string expected;
  } cases[] = {
      {data_ + "/inside.txt", nullptr, "bytes: in"},
      {data_ + "//sub//deep.txt", nullptr, "bytes: deep"},
      {data_ + "/./sub/../inside.txt", nullptr, "bytes: in"},
      {data_ + "/link-in", nullptr, "bytes: in"},
      {"inside.txt", Json{{"baseDir", kAppData}}, "bytes: in"},
      {"sub/deep.txt", Json{{"baseDir", 15}}, "bytes: deep"},
      {"file://" + data_ + "/sub/deep.txt", nullptr, "bytes: deep"},
      {"file://localhost" + data_ + "/in%73ide.txt", nullptr, "bytes: in"},
      {data_ + "/../outside/secret.txt", nullptr, "error: forbidden path: " + data_ + "/../outside/secret.txt"},
      {"../outside/secret.txt", Json{{"baseDir", kAppData}},
       "error: forbidden path: " + data_ + "/../outside/secret.txt"},
      {data_ + "/link-out", nullptr, "error: forbidden path: " + data_ + "/link-out"},
      {data_ + "/dir-out/secret.txt", nullptr, "error: forbidden path: " + data_ + "/dir-out/secret.txt"},
      {data_ + "-evil/x.txt", nullptr, "error: forbidden path: " + data_ + "-evil/x.txt"},
      {"file://" + data_ + "/%2E%2E/outside/secret.txt", nullptr,
       "error: forbidden path: " + data_ + "/../outside/secret.txt"},
      {"/etc/hostname", nullptr, "error: forbidden path: /etc/hostname"},
      {data_ + std::string("/inside.txt\0/x", 14), nullptr,
       "error: forbidden path: " + data_ + std::string("/inside.txt\0/x", 14)},
      {"file://example.org" + data_ + "/inside.txt", nullptr, "error: invalid file URL: only local files can be reached"},
      {"inside.txt", Json{{"baseDir", 99}}, "error: unknown base directory 99"},
      {"inside.txt", Json{{"baseDir", "AppData"}}, "error: unknown base directory \"AppData\""},
  };
  for (const auto& c : cases) {
    Json args{{"path", c.path}};
    if (!c.options.is_null()) args["options"] = c.options;
    // A non-fatal check lets the remaining rows run after a mismatch, and the streamed path tells
    // which row failed.
    EXPECT_EQ(call("read_file", args), c.expected) << c.path;
  }
}

TEST_F(FsTest, TheDataFolderItselfIsAdmittedButNotItsParent) {
  EXPECT_EQ(call("exists", {{"path", data_}}), "ok: true");
  // Inside the scope a missing path is an ordinary false. The parent below does exist, yet it
  // gives an error instead of true, so the answer does not reveal what lies outside.
  EXPECT_EQ(call("exists", {{"path", data_ + "/nothing"}}), "ok: false");
  std::string parent = stdfs::path(data_).parent_path().string();
  EXPECT_EQ(call("exists", {{"path", parent}}), "error: forbidden path: " + parent);
}

TEST_F(FsTest, WithoutScopeEntriesEveryPathIsForbidden) {
  // Same application and plugin, but no scopes at all: the absence of grants must mean refusal,
  // even for the data folder.
  test::Caller bare{app_, *plugin_, nullptr};
  EXPECT_EQ(bare.text("exists", Payload(Json{{"path", data_}})), "error: forbidden path: " + data_);
}

TEST_F(FsTest, WritesAndReadsBack) {
  std::string f = data_ + "/folioport/book.bin";
  stdfs::create_directories(data_ + "/folioport");
  // The explicit length keeps all four bytes; without it the string would stop at the NUL and hold
  // just "a". The 0xFF byte is not valid UTF-8, so any detour through text would show.
  std::string binary("a\0b\xff", 4);
  EXPECT_EQ(write("write_file", f, binary), "ok: null");
  shell::Answer a = caller_.call("read_file", Payload(Json{{"path", f}}));
  // The kind is asserted first because bytes has meaning here only for a raw answer.
  ASSERT_EQ(a.kind, shell::Answer::Kind::Raw);
  EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), binary);

  // Three writes to one file: the second appends, giving "one+two", and the third, without append,
  // replaces the contents with "new".
  EXPECT_EQ(write("write_text_file", "notes.txt", "one", Json{{"baseDir", kAppData}}), "ok: null");
  EXPECT_EQ(write("write_text_file", "notes.txt", "+two", Json{{"baseDir", kAppData}, {"append", true}}), "ok: null");
  EXPECT_EQ(call("read_text_file", {{"path", "notes.txt"}, {"options", {{"baseDir", kAppData}}}}), "bytes: one+two");
  EXPECT_EQ(write("write_text_file", data_ + "/notes.txt", "new"), "ok: null");
  EXPECT_EQ(test::read_text(data_ + "/notes.txt"), "new");

  // createNew refuses an existing file; create=false refuses a missing one.
  EXPECT_NE(write("write_file", data_ + "/notes.txt", "x", Json{{"createNew", true}}).find("error: failed to open"),
            std::string::npos);
  EXPECT_NE(write("write_file", data_ + "/absent", "x", Json{{"create", false}}).find("error: failed to open"),
            std::string::npos);
  EXPECT_FALSE(stdfs::exists(data_ + "/absent"));
  // An empty body writes an empty file.
  EXPECT_EQ(write("write_file", data_ + "/empty", ""), "ok: null");
  EXPECT_EQ(call("read_file", {{"path", data_ + "/empty"}}), "bytes: ");
}

TEST_F(FsTest, WritesRefusedOutsideTheScope) {
  ::symlink((outside_ + "/secret.txt").c_str(), (data_ + "/link-out").c_str());
  EXPECT_EQ(write("write_file", data_ + "/link-out", "pwned"), "error: forbidden path: " + data_ + "/link-out");
  EXPECT_EQ(write("write_file", data_ + "/../outside/new", "x"), "error: forbidden path: " + data_ + "/../outside/new");
  // The error texts alone would not prove that nothing was written, so the link's target and the
  // missing file are checked on disk.
  EXPECT_EQ(test::read_text(outside_ + "/secret.txt"), "secret");
  EXPECT_FALSE(stdfs::exists(outside_ + "/new"));
  // The path travels in a header; without it the call is refused.
  EXPECT_EQ(caller_.text("write_file", Payload(Bytes{1})),
            "error: command plugin:fs|write_file missing the request header path");
  // This call lacks the path header as well, so the message also shows that the body's type is
  // checked before the header.
  EXPECT_EQ(caller_.text("write_file", Payload(Json{{"path", data_ + "/x"}})),
            "error: command plugin:fs|write_file expects the file contents as a raw bytes body");
}

TEST_F(FsTest, StatAndLstat) {
  test::write_text(data_ + "/f.txt", "12345");
  ::symlink((data_ + "/f.txt").c_str(), (data_ + "/link").c_str());
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();

  shell::Answer a = caller_.call("stat", Payload(Json{{"path", data_ + "/link"}}));
  ASSERT_EQ(a.kind, shell::Answer::Kind::Value) << a.error;
  const Json& st = a.json;
  std::vector<std::string> keys;
  for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
  // Comparing vectors checks the order of the keys as well as their presence, so a JSON type that
  // sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"isFile", "isDirectory", "isSymlink", "size", "mtime", "atime",
                                            "birthtime", "readonly", "fileAttributes", "dev", "ino", "mode", "nlink",
                                            "uid", "gid", "rdev", "blksize", "blocks"}));
  EXPECT_TRUE(st["isFile"].get<bool>());
  EXPECT_FALSE(st["isSymlink"].get<bool>());
  EXPECT_EQ(st["size"], 5);
  // The times are milliseconds since the epoch; a value in seconds would be about a thousand times
  // too small. The minute of tolerance absorbs slow runs and coarse file timestamps.
  EXPECT_NEAR(st["mtime"].get<double>(), static_cast<double>(now_ms), 60'000.0);
  EXPECT_FALSE(st["readonly"].get<bool>());
  EXPECT_TRUE(st["fileAttributes"].is_null());
  EXPECT_EQ(st["uid"], ::getuid());
  struct stat native {};
  ::stat((data_ + "/f.txt").c_str(), &native);
  // The native call is made on the file, while the command was given the link, so equal inode
  // numbers prove that stat followed it.
  EXPECT_EQ(st["ino"], native.st_ino);
  EXPECT_EQ(st["mode"], native.st_mode);

  a = caller_.call("lstat", Payload(Json{{"path", data_ + "/link"}}));
  ASSERT_EQ(a.kind, shell::Answer::Kind::Value) << a.error;
  EXPECT_TRUE(a.json["isSymlink"].get<bool>());
  EXPECT_FALSE(a.json["isFile"].get<bool>());

  ::chmod((data_ + "/f.txt").c_str(), 0444);
  a = caller_.call("stat", Payload(Json{{"path", data_ + "/f.txt"}}));
  EXPECT_TRUE(a.json["readonly"].get<bool>());
  a = caller_.call("stat", Payload(Json{{"path", data_}}));
  EXPECT_TRUE(a.json["isDirectory"].get<bool>());
  // Only a part of the message is matched, which leaves the text after the system's reason free.
  EXPECT_NE(call("stat", {{"path", data_ + "/missing"}}).find("error: failed to get information about " + data_ +
                                                              "/missing: No such file or directory"),
            std::string::npos);
}

TEST_F(FsTest, DirectoriesListRemoveAndSize) {
  // With recursive, missing parents are created and an existing directory is accepted. Without it,
  // an existing directory and a missing parent are both errors.
  EXPECT_EQ(call("mkdir", {{"path", "a/b/c"}, {"options", {{"baseDir", kAppData}, {"recursive", true}}}}), "ok: null");
  EXPECT_TRUE(stdfs::is_directory(data_ + "/a/b/c"));
  EXPECT_EQ(call("mkdir", {{"path", data_ + "/a/b/c"}, {"options", {{"recursive", true}}}}), "ok: null");
  EXPECT_NE(call("mkdir", {{"path", data_ + "/a"}}).find("error: failed to create the directory"), std::string::npos);
  EXPECT_NE(call("mkdir", {{"path", data_ + "/x/y"}}).find("No such file or directory"), std::string::npos);

  test::write_text(data_ + "/a/one.txt", "1");
  test::write_text(data_ + "/a/b/two.txt", "22");
  ::symlink((outside_ + "/secret.txt").c_str(), (data_ + "/a/out").c_str());
  // The whole text is compared, so the entries must come sorted by name, although a directory read
  // yields them in no fixed order.
  EXPECT_EQ(call("read_dir", {{"path", data_ + "/a"}}),
            "ok: [{\"name\":\"b\",\"isDirectory\":true,\"isFile\":false,\"isSymlink\":false},"
            "{\"name\":\"one.txt\",\"isDirectory\":false,\"isFile\":true,\"isSymlink\":false},"
            "{\"name\":\"out\",\"isDirectory\":false,\"isFile\":false,\"isSymlink\":true}]");
  // The link counts as a link, not as the file it points to.
  EXPECT_EQ(call("size", {{"path", data_ + "/a/one.txt"}}), "ok: 1");
  // The two files give 1 + 2 = 3 bytes, and a symbolic link's own size is the length of the path
  // it holds. Directories add nothing.
  EXPECT_EQ(call("size", {{"path", data_ + "/a"}}),
            "ok: " + std::to_string(3 + (outside_ + "/secret.txt").size()));

  // Without recursive a directory with contents is refused and stays in place for the next call.
  EXPECT_NE(call("remove", {{"path", data_ + "/a"}}).find("error: failed to remove " + data_ + "/a"),
            std::string::npos);
  EXPECT_EQ(call("remove", {{"path", data_ + "/a"}, {"options", {{"recursive", true}}}}), "ok: null");
  EXPECT_FALSE(stdfs::exists(data_ + "/a"));
  EXPECT_EQ(test::read_text(outside_ + "/secret.txt"), "secret");  // the link went, not its target
  EXPECT_EQ(call("exists", {{"path", data_ + "/a"}}), "ok: false");
}

TEST_F(FsTest, RemoveRenameAndLstatActOnALinkItself) {
  ::symlink((outside_ + "/secret.txt").c_str(), (data_ + "/link-out").c_str());
  // The first 33 characters end just after the isDirectory key; the rest holds values such as
  // inode and times that differ between runs.
  EXPECT_EQ(call("lstat", {{"path", data_ + "/link-out"}}).substr(0, 33), "ok: {\"isFile\":false,\"isDirectory\"");
  EXPECT_EQ(call("rename", {{"oldPath", data_ + "/link-out"}, {"newPath", data_ + "/renamed"}}), "ok: null");
  EXPECT_EQ(call("remove", {{"path", data_ + "/renamed"}}), "ok: null");
  // symlink_status looks at the name itself, whereas a plain exists would follow a link and report
  // on its target.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(data_ + "/renamed")));
  EXPECT_EQ(test::read_text(outside_ + "/secret.txt"), "secret");
  // A link through which the page could leave the scope is still refused where it is followed.
  ::symlink(outside_.c_str(), (data_ + "/dir-out").c_str());
  // Here the link is a parent folder, not the last component, so reaching the file means following
  // it out of the scope.
  EXPECT_EQ(call("remove", {{"path", data_ + "/dir-out/secret.txt"}}),
            "error: forbidden path: " + data_ + "/dir-out/secret.txt");
  EXPECT_TRUE(stdfs::exists(outside_ + "/secret.txt"));
}

TEST_F(FsTest, RenameAndCopy) {
  test::write_text(data_ + "/a.txt", "A");
  // oldPathBaseDir applies to the old path; the new one is absolute and needs no base.
  EXPECT_EQ(call("rename", {{"oldPath", "a.txt"},
                            {"newPath", data_ + "/b.txt"},
                            {"options", {{"oldPathBaseDir", kAppData}}}}),
            "ok: null");
  EXPECT_FALSE(stdfs::exists(data_ + "/a.txt"));
  EXPECT_EQ(call("copy_file", {{"fromPath", "b.txt"}, {"toPath", "c.txt"}, {"options", {{"baseDir", kAppData}}}}),
            "ok: null");
  EXPECT_EQ(test::read_text(data_ + "/c.txt"), "A");
  test::write_text(data_ + "/c.txt", "old and longer");
  // The old contents are longer than the new, so a copy that failed to truncate would leave a tail
  // after "A".
  EXPECT_EQ(call("copy_file", {{"fromPath", data_ + "/b.txt"}, {"toPath", data_ + "/c.txt"}}), "ok: null");
  EXPECT_EQ(test::read_text(data_ + "/c.txt"), "A");

  // Either end outside the scope refuses the call.
  EXPECT_EQ(call("copy_file", {{"fromPath", outside_ + "/secret.txt"}, {"toPath", data_ + "/stolen"}}),
            "error: forbidden path: " + outside_ + "/secret.txt");
  EXPECT_EQ(call("rename", {{"oldPath", data_ + "/b.txt"}, {"newPath", outside_ + "/b.txt"}}),
            "error: forbidden path: " + outside_ + "/b.txt");
  // A refused rename must leave the source where it was.
  EXPECT_TRUE(stdfs::exists(data_ + "/b.txt"));
  EXPECT_EQ(call("rename", {{"oldPath", data_ + "/b.txt"}}), "error: command plugin:fs|rename missing required key newPath");
}

TEST_F(FsTest, UnknownCommandsAreLeftToTheRouter) {
  shell::Invocation inv;
  // False means the plugin did not take the command, which differs from taking it and answering
  // with an error.
  EXPECT_FALSE(plugin_->handle("watch", inv));
  EXPECT_FALSE(plugin_->handle("start_accessing_security_scoped_resource", inv));
}

}  // namespace
}  // namespace vexa
