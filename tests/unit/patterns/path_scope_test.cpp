/*
 * Checks which file paths a scope of allow and deny patterns admits, on a real temporary tree with
 * symbolic links, because normalisation follows links on disk. The fixture tests build a scope
 * from JSON entries and a resolver that turns variables such as $APPDATA into folders, then ask it
 * about paths. A path is normalised before it is matched, and an admitted path comes back in its
 * normalised form. The pattern tests need no folders on disk, and the normaliser is also tried
 * under a root that does not exist.
 */
#include "support/patterns/path_scope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using vexa::Json;
using vexa::patterns::DirectoryResolver;
using vexa::patterns::normalize_path;
using vexa::patterns::PathGlob;
using vexa::patterns::PathScope;

namespace fs = std::filesystem;

// The returned function owns the map, so it stays usable after the caller's argument is gone. A
// name that is not in the map gives nullopt, which makes a pattern using that variable fail to
// compile.
DirectoryResolver resolver_of(std::map<std::string, std::string> dirs) {
  return [dirs = std::move(dirs)](std::string_view v) -> std::optional<std::string> {
    auto it = dirs.find(std::string(v));
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  };
}

// A temporary tree: root/appdata (with links inside), root/local, root/outside.
class PathScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    // Afterwards tmpl holds the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "vexa-scope-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary folder may itself sit behind a link; compare in real terms.
    root_ = fs::canonical(tmpl).string();
    appdata_ = root_ + "/appdata";
    local_ = root_ + "/local";
    outside_ = root_ + "/outside";
    fs::create_directories(appdata_ + "/folioport");
    fs::create_directories(appdata_ + "/sub");
    fs::create_directories(local_);
    fs::create_directories(outside_);
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // link to it is used.
    std::ofstream(outside_ + "/secret") << "x";
    std::ofstream(appdata_ + "/folioport/book.epub") << "x";
    // The links cover different ways out of or around the folder: one to a folder outside, one to
    // a file that does not exist yet, one with a relative target that is read from the link's own
    // folder, one that stays inside and one that points to itself.
    fs::create_directory_symlink(outside_, appdata_ + "/out");
    fs::create_symlink(outside_ + "/new-file", appdata_ + "/dangling");
    fs::create_symlink("../outside/secret", appdata_ + "/relative-out");
    fs::create_directory_symlink("sub", appdata_ + "/in");
    fs::create_symlink(appdata_ + "/loop", appdata_ + "/loop");
    fs::create_directory_symlink(appdata_, root_ + "/linked-appdata");
    fs::create_directories(root_ + "/appdata2");
  }
  void TearDown() override {
    // The error code overload keeps a failed cleanup from throwing. remove_all deletes the links
    // themselves and does not follow them.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  DirectoryResolver resolver() const { return resolver_of({{"$APPDATA", appdata_}, {"$APPLOCALDATA", local_}}); }

  // The global file-system scope the page is given.
  std::vector<Json> page_allow() const {
    return {Json{{"path", "$APPDATA/**"}}, Json{{"path", "$APPLOCALDATA/**"}}, Json{{"path", "$APPDATA"}},
            Json{{"path", "$APPDATA/**"}}, Json{{"path", "$APPDATA"}},        Json{{"path", "$APPDATA/**"}}};
  }

  std::string root_, appdata_, local_, outside_;
};

TEST_F(PathScopeTest, NormalisesBeforeMatching) {
  PathScope scope(page_allow(), {}, resolver());
  // Components are resolved from left to right. "missing/.." cancels out although the folder does
  // not exist, while "out/../appdata/x" first becomes root/outside, then its parent root, and ends
  // at root/appdata/x, which is in scope.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {appdata_ + "/folioport/book.epub", true},
      {appdata_ + "/folioport/not-yet-there.epub", true},
      {appdata_ + "/new/deeper/file", true},
      {appdata_, true},
      {appdata_ + "/", true},
      {appdata_ + "/.", true},
      {appdata_ + "/./folioport", true},
      {appdata_ + "//folioport//book.epub", true},
      {local_ + "/x", true},
      {local_, false},  // only its contents are in scope
      {appdata_ + "/in/file", true},  // a link that stays inside
      {root_ + "/linked-appdata/folioport/book.epub", true},
      {appdata_ + "/missing/../folioport", true},
      // Leading out.
      {appdata_ + "/..", false},
      {appdata_ + "/../x", false},
      {appdata_ + "/folioport/../../outside/secret", false},
      {appdata_ + "/..//..//etc/passwd", false},
      {appdata_ + "//..//outside", false},
      {appdata_ + "/missing/../../outside/secret", false},
      {"//etc/passwd", false},
      {"/etc/passwd", false},
      {appdata_ + "/out", false},
      {appdata_ + "/out/secret", false},
      // ".." after a link is the target's parent: lexically this would be appdata/outside/secret.
      {appdata_ + "/out/../outside/secret", false},
      {appdata_ + "/out/../appdata/x", true},
      {appdata_ + "/dangling", false},
      {appdata_ + "/relative-out", false},
      {appdata_ + "/loop", false},
      {root_ + "/appdata2/x", false},  // a sibling with the same prefix
      {root_ + "/appdata2", false},
      {root_, false},
      {"/", false},
      {"", false},
      {appdata_ + std::string("/a\0b", 4), false},
  };
  for (const auto& c : cases) {
    auto r = scope.check(c.path);
    EXPECT_EQ(r.has_value(), c.allowed) << c.path;
    // The message repeats the path as the caller wrote it, not the normalised form.
    if (!r) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
    }
  }
}

TEST_F(PathScopeTest, AnswersTheNormalisedPath) {
  PathScope scope(page_allow(), {}, resolver());
  // "linked-appdata" becomes appdata, "in" becomes sub, "." is dropped and "x/.." cancels out,
  // which leaves appdata/sub/book. The last component need not exist.
  auto r = scope.check(root_ + "/linked-appdata//in/./x/../book");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, appdata_ + "/sub/book");
}

TEST_F(PathScopeTest, RelativePathsStartAtTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early, and before TearDown removes the folder.
  const auto before = fs::current_path();
  fs::current_path(appdata_ + "/folioport");
  PathScope scope(page_allow(), {}, resolver());
  auto inside = scope.check("book.epub");
  auto outside = scope.check("../../outside/secret");
  fs::current_path(before);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, appdata_ + "/folioport/book.epub");
  EXPECT_FALSE(outside);
}

TEST_F(PathScopeTest, VariableBehindALink) {
  // The data directory is reached through a link: both spellings of a path inside it pass, and the
  // link's own folder does not.
  PathScope scope(page_allow(), {}, resolver_of({{"$APPDATA", root_ + "/linked-appdata"}, {"$APPLOCALDATA", local_}}));
  EXPECT_TRUE(scope.check(appdata_ + "/folioport/book.epub"));
  EXPECT_TRUE(scope.check(root_ + "/linked-appdata/folioport/book.epub"));
  EXPECT_FALSE(scope.check(root_ + "/linked-appdata/../outside/secret"));
  EXPECT_FALSE(scope.check(root_ + "/x"));
}

TEST_F(PathScopeTest, DenyEntriesWin) {
  PathScope scope(page_allow(), {Json{{"path", "$APPDATA/folioport/**"}}}, resolver());
  // The deny pattern covers the contents of folioport but not the folder, which therefore stays
  // admitted. The second path reaches folioport through "sub/..", so it is only caught because
  // normalisation comes before the deny check.
  EXPECT_FALSE(scope.check(appdata_ + "/folioport/book.epub"));
  EXPECT_FALSE(scope.check(appdata_ + "/sub/../folioport/x"));
  EXPECT_TRUE(scope.check(appdata_ + "/folioport"));
  EXPECT_TRUE(scope.check(appdata_ + "/sub/x"));
}

TEST_F(PathScopeTest, UnreadableEntries) {
  // An allow entry that cannot be read admits nothing; the others still work.
  PathScope allow_only({Json{{"path", "$NOPE/**"}}, Json("x"), Json{{"path", 5}}, Json{{"path", "$APPDATA/**"}}}, {},
                       resolver());
  EXPECT_TRUE(allow_only.check(appdata_ + "/x"));
  // A deny entry that cannot be read refuses everything.
  for (const Json& bad : {Json{{"path", "$HOME/**"}}, Json{{"path", "relative/**"}}, Json("$APPDATA/**")}) {
    // $HOME is unreadable here because this resolver knows only two variables. The others fail for
    // a relative pattern and for an entry that is a bare string instead of an object with "path".
    PathScope scope(page_allow(), {bad}, resolver());
    EXPECT_FALSE(scope.check(appdata_ + "/x")) << bad.dump();
  }
  // Without allow entries nothing is admitted, even when nothing is denied.
  PathScope empty({}, {}, resolver());
  EXPECT_FALSE(empty.check(appdata_ + "/x"));
}

TEST(PathGlob, Table) {
  auto none = resolver_of({});
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/a/**", "/a", false},
      {"/a/**", "/a/b", true},
      {"/a/**", "/a/b/c/d", true},
      {"/a/*", "/a", false},
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},
      {"/a/**/c", "/a/c", true},
      {"/a/**/c", "/a/b/c", true},
      {"/a/**/c", "/a/b/x/c", true},
      {"/a/**/c", "/a/b/x/d", false},
      {"/a/**/**/c", "/a/c", true},
      {"/a/*.txt", "/a/.hidden.txt", true},
      {"/a/*.txt", "/a/b/x.txt", false},
      {"/a/x*", "/a/x/y", false},
      {"/a/[bc]", "/a/c", true},
      {"/a/b?", "/a/b/", false},
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/bc", false},
      {"/a/b", "/a", false},
      {"/a//b/./", "/a/b", true},
      {"/**", "/", false},
      {"/**", "/x", true},
      {"/", "/", true},
      {"/", "/x", false},
  };
  for (const auto& c : cases) {
    auto g = PathGlob::compile(c.pattern, none);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

TEST(PathGlob, Variables) {
  // The manifest tests count the same 24 variables in the file-system scopes.
  EXPECT_EQ(vexa::patterns::base_directory_variables().size(), 24u);
  // One ordinary folder, one relative folder that must make its patterns fail, and one whose name
  // contains wildcard characters.
  auto r = resolver_of({{"$APPDATA", "/data/app"}, {"$HOME", "relative/home"}, {"$TEMP", "/tmp/we[ir]d*"}});
  auto a = PathGlob::compile("$APPDATA/**", r);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->matches("/data/app/x"));
  EXPECT_FALSE(a->matches("/data/apps/x"));
  EXPECT_FALSE(a->matches("/data/app"));
  // A directory's bytes count literally, wildcard characters included.
  auto t = PathGlob::compile("$TEMP/*", r);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->matches("/tmp/we[ir]d*/f"));
  // This would match if the brackets in the folder name were read as a class and its star as a
  // wildcard.
  EXPECT_FALSE(t->matches("/tmp/weid/f"));
  EXPECT_FALSE(t->matches("/tmp/weird-and-more/f"));
  // A variable name has to end at a slash or at the end of the pattern, so "$APPDATAX" is not
  // $APPDATA followed by text. A pattern with ".." is refused as well, although paths may contain
  // it.
  for (const char* bad : {"$APPDATAX/x", "$APPDATAx", "$NOPE/x", "$CACHE/x", "$HOME/x", "$APPDATA/../x",
                          "relative/x", "", "/a/[b"}) {
    EXPECT_FALSE(PathGlob::compile(bad, r)) << bad;
  }
}

TEST(PathGlob, ManyGlobstarsDoNotBlowUp) {
  auto none = resolver_of({});
  std::string pattern;
  // Each of the 100 segments can match any component of the path, so trying all placements would
  // never finish. Without a "b" at the end the matcher has to rule them all out.
  for (int i = 0; i < 100; ++i) pattern += "/**/a*a*a*a";
  pattern += "/**/b";
  std::string path;
  for (int i = 0; i < 3000; ++i) path += "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  auto g = PathGlob::compile(pattern, none);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->matches(path));
  EXPECT_TRUE(g->matches(path + "/b"));
}

TEST(NormalizePath, Lexical) {
  // Under a folder that does not exist, nothing can be a link.
  const std::string base = "/nonexistent-vexa-root";
  // ".." at the root stays at the root: base is one component, so the three steps up in the fifth
  // row still give "/". Repeated and trailing slashes disappear.
  struct Case {
    std::string in, out;
  } cases[] = {
      {base + "/a/b", base + "/a/b"},
      {base + "//a///b//", base + "/a/b"},
      {base + "/a/./b/.", base + "/a/b"},
      {base + "/a/../b", base + "/b"},
      {base + "/../../..", "/"},
      {"/..", "/"},
      {"//", "/"},
  };
  for (const auto& c : cases) {
    auto r = normalize_path(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
  EXPECT_FALSE(normalize_path(""));
  // The explicit length keeps the zero byte in the string. Without it the literal would end after
  // "/a" and be a valid path.
  EXPECT_FALSE(normalize_path(std::string("/a\0b", 4)));
}

}  // namespace
