// File names, the cache folder and temporary files of the downloads, without a server.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_app.hpp"
#include "lib/download_files.hpp"
#include "lib/downloads.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::app::FileNameProblem;
using vexa::testing::TestApp;

// The download commands' application: its own identifier, four workers and
// the "download-progress" payloads recorded.
vexa::testing::TestAppOptions download_app(std::map<std::string, std::string> env = {}) {
  return {.identifier = "com.vexa.test", .env = std::move(env), .workers = 4, .recorded_events = {"download-progress"}};
}
std::string cache_folder(vexa::testing::TestApp& app) { return app.app_data() + "/folioport"; }

// A missing folder gives an empty list instead of an exception, through the error_code. The order
// is whatever the file system returns, so callers here compare only folders with a single entry.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  return out;
}

// An empty problem means that the name is accepted.
struct NameCase {
  std::string name;
  std::optional<FileNameProblem> problem;
};

TEST(DownloadFileNames, Checks) {
  // The order of the checks shows in the results: "a/.." has no usable last component and so
  // reports NoComponent, not Traversal, while "dir/\xFF" reports NotUtf8 although it also has a
  // folder part. The literal for the umlaut name is split because the "c" that follows is a hex
  // digit and would be read as part of the escape.
  const std::vector<NameCase> cases = {
      {"book.pdf", std::nullopt},
      {"a\\b.pdf", std::nullopt},  // a backslash inside is an ordinary character here
      {".hidden", std::nullopt},
      {"b\xC3\xBC" "cher.epub", std::nullopt},
      {"dir/book.pdf", FileNameProblem::Traversal},
      {"book.pdf/", FileNameProblem::Traversal},
      {"../book.pdf", FileNameProblem::Traversal},
      {"a..b.pdf", FileNameProblem::Traversal},
      {"\\book.pdf", FileNameProblem::Traversal},
      {"/book.pdf", FileNameProblem::Traversal},
      {"./book.pdf", FileNameProblem::Traversal},
      {"book.pdf/.", FileNameProblem::Traversal},
      {"..a", FileNameProblem::Traversal},
      {"", FileNameProblem::NoComponent},
      {"..", FileNameProblem::NoComponent},
      {".", FileNameProblem::NoComponent},
      {"/", FileNameProblem::NoComponent},
      {"//./", FileNameProblem::NoComponent},
      {"a/..", FileNameProblem::NoComponent},
      {"a/../.", FileNameProblem::NoComponent},
      {"\xFF.pdf", FileNameProblem::NotUtf8},
      {"\xC0\xAF.pdf", FileNameProblem::NotUtf8},      // overlong "/"
      {"\xED\xA0\x80.pdf", FileNameProblem::NotUtf8},  // a surrogate
      {"dir/\xFF", FileNameProblem::NotUtf8},          // the component is checked before the rest
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vexa::app::check_download_filename(c.name), c.problem) << "name: " << c.name;
  }
}

// Trailing slashes and "." are skipped from the end, so "a//b/./" gives "b". A final ".." yields
// nothing; it does not step back to an earlier component.
TEST(DownloadFileNames, ComponentIsTheLastNormalOne) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b/c", "c"}, {"a/b/", "b"}, {"a//b/./", "b"}, {"./x", "x"}, {"x/.", "x"}, {"a/../b", "b"},
      {"../..", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    auto got = vexa::app::file_name_component(name);
    // The result is turned into an owning string so that both sides have the same optional type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want) << name;
  }
}

TEST(DownloadFileNames, ProblemTexts) {
  EXPECT_EQ(vexa::app::file_name_problem_text(FileNameProblem::NoComponent),
            "Invalid filename: cannot extract file name component");
  EXPECT_EQ(vexa::app::file_name_problem_text(FileNameProblem::NotUtf8),
            "Invalid filename: contains non-UTF8 characters");
  EXPECT_EQ(vexa::app::file_name_problem_text(FileNameProblem::Traversal),
            "Invalid filename: potential path traversal detected");
}

TEST(DownloadFileNames, LossyUtf8) {
  // One replacement stands for the longest valid beginning of a sequence: E2 82 could start a
  // three-byte character and counts once. After F4 only 80 to 8F may follow, so in F4 90 80 80 no
  // two bytes belong together and each is replaced by itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"b\xC3\xBC" "cher", "b\xC3\xBC" "cher"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},           // a truncated sequence is one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vexa::app::lossy_utf8(in), want) << in;
}

TEST(DownloadPaths, ResolveCreatesTheCacheFolderAfterTheNameChecks) {
  TestApp app(download_app());
  auto bad = vexa::app::resolve_download_path(app.directories(), "../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid filename: potential path traversal detected");
  EXPECT_FALSE(fs::exists(cache_folder(app))) << "the folder is created only once the name passed";

  auto good = vexa::app::resolve_download_path(app.directories(), "book.pdf");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, app.home() + "/.local/share/com.vexa.test/folioport/book.pdf");
  EXPECT_TRUE(fs::is_directory(cache_folder(app)));
  // Permission bits 0777 before the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(cache_folder(app).c_str(), &st), 0);
  // The umask can only be read by setting it, hence the pair of calls that puts it straight back.
  // With a umask of 022 the expected mode is 0755.
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
  // An existing folder is fine.
  EXPECT_TRUE(vexa::app::resolve_download_path(app.directories(), "other.pdf"));
}

TEST(DownloadPaths, FolderThatCannotBeCreated) {
  TestApp probe(download_app());
  // A regular file used as the data folder makes creating anything below it fail with ENOTDIR,
  // even for the superuser. probe only lends its temporary home and has to outlive app.
  std::string blocker = probe.home() + "/plain-file";
  { std::ofstream(blocker) << "x"; }
  TestApp app(download_app({{"XDG_DATA_HOME", blocker}}));
  auto r = vexa::app::resolve_download_path(app.directories(), "book.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create directory: Not a directory");
}

// The leading dot, ".part-" and the 16-character suffix add 23 bytes, which leaves 232 of the 255
// for the name. The 250 letters are therefore cut to 232.
TEST(PartialFiles, NameFitsOneComponent) {
  const std::string suffix = "0123456789abcdef";
  EXPECT_EQ(vexa::app::partial_file_name("book.pdf", suffix), ".book.pdf.part-0123456789abcdef");
  std::string long_name(250, 'x');
  EXPECT_EQ(vexa::app::partial_file_name(long_name, suffix).size(), 255u);
  // Shortened at a character boundary: after "a", two-byte characters, so a cut at
  // the byte limit would fall inside one.
  std::string wide = "a";
  for (int i = 0; i < 125; ++i) wide += "\xC3\xBC";
  // wide is 251 bytes long. A cut at 232 would keep "a" and 231 bytes of two-byte characters,
  // splitting the last one, so 231 bytes remain and the total is 254.
  std::string p = vexa::app::partial_file_name(wide, suffix);
  EXPECT_EQ(p.size(), 254u);
  EXPECT_TRUE(vexa::app::is_utf8(p));
}

TEST(PartialFiles, CommitReplacesTheTargetAndDiscardLeavesIt) {
  TestApp app(download_app());
  auto target = vexa::app::resolve_download_path(app.directories(), "t.bin");
  ASSERT_TRUE(target);
  { std::ofstream(*target) << "old copy"; }

  {
    auto f = vexa::app::PartialFile::create(*target);
    ASSERT_TRUE(f) << f.error();
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    ASSERT_TRUE(f->write(bytes, 3));
    EXPECT_TRUE(fs::exists(f->temp_path()));
    // Dropped without commit: the temporary file goes, the old copy stays.
  }
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"t.bin"});

  auto a = vexa::app::PartialFile::create(*target);
  auto b = vexa::app::PartialFile::create(*target);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->temp_path(), b->temp_path()) << "two writers of one name never share a file";
  const std::uint8_t x[] = {'x'};
  ASSERT_TRUE(a->write(x, 1));
  ASSERT_TRUE(a->commit());
  // b is discarded after a has committed, and this must remove only b's own temporary file, not
  // the target that a has just put in place.
  b->discard();
  std::ifstream in(*target);
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "x");
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"t.bin"});

  // Mode 0666 before the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target->c_str(), &st), 0);
  // With a umask of 022 this is 0644; the mode of the temporary file carries over to the target.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(PartialFiles, RenameOntoADirectoryFailsAndCleansUp) {
  TestApp app(download_app());
  auto target = vexa::app::resolve_download_path(app.directories(), "d");
  ASSERT_TRUE(target);
  // A rename cannot put a regular file over a directory, so commit has to report an error.
  fs::create_directories(*target + "/inside");
  auto f = vexa::app::PartialFile::create(*target);
  ASSERT_TRUE(f);
  auto ok = f->commit();
  ASSERT_FALSE(ok);
  EXPECT_FALSE(ok.error().empty());
  // f is still alive here, so the failed commit itself must have removed the temporary file,
  // without waiting for the destructor.
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"d"});
}

TEST(PersistDownload, FailureIsOneLineOnStandardError) {
  TestApp app(download_app());
  auto target = vexa::app::resolve_download_path(app.directories(), "book.pdf");
  ASSERT_TRUE(target);
  fs::create_directories(*target + "/x");  // a non-empty folder in the way
  testing::internal::CaptureStderr();
  // The call returns nothing, so the captured text is the only sign of the failure. The write has
  // finished on return, which is why no waiting is needed before the checks.
  vexa::app::persist_download(*target, vexa::shell::Bytes{1, 2, 3});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[download_file_to_memory] Failed to persist " + *target + ": Is a directory\n");
  EXPECT_EQ(entries(cache_folder(app)), std::vector<std::string>{"book.pdf"});
}

TEST(DownloadProgressPayload, KeysOrderAndFloat) {
  using vexa::app::DownloadProgress;
  // The texts are compared so that key order counts and a whole percentage must keep its ".0".
  // JSON has no NaN or infinity, and both come out as null.
  EXPECT_EQ(vexa::dump_json(vexa::app::download_progress_json(DownloadProgress{5, 10, 50.0})),
            R"({"bytes_received":5,"total_bytes":10,"percentage":50.0})");
  EXPECT_EQ(vexa::dump_json(vexa::app::download_progress_json(DownloadProgress{0, 0, std::nan("")})),
            R"({"bytes_received":0,"total_bytes":0,"percentage":null})");
  EXPECT_EQ(vexa::dump_json(vexa::app::download_progress_json(
                DownloadProgress{1, std::nullopt, std::numeric_limits<double>::infinity()})),
            R"({"bytes_received":1,"total_bytes":null,"percentage":null})");
  // The largest 64-bit value must survive exactly; passing through a double would round it to
  // 2^64.
  EXPECT_EQ(vexa::dump_json(vexa::app::download_progress_json(
                DownloadProgress{18446744073709551615ull, 18446744073709551615ull, 100.0})),
            R"({"bytes_received":18446744073709551615,"total_bytes":18446744073709551615,"percentage":100.0})");
}

TEST(DownloadProgressPayload, WholePercent) {
  // Fractions are cut toward zero, so -1.5 gives -1 and 99.99 gives 99. NaN becomes 0 and values
  // outside the int range stick to its ends, cases in which a plain C++ cast would be undefined.
  const std::vector<std::pair<double, std::int32_t>> cases = {
      {0.0, 0}, {0.3, 0}, {99.99, 99}, {100.0, 100}, {-0.5, 0}, {-1.5, -1},
      {std::nan(""), 0}, {1e12, INT_MAX}, {-1e12, INT_MIN},
      {std::numeric_limits<double>::infinity(), INT_MAX}, {2147483647.5, INT_MAX},
  };
  for (auto [in, want] : cases) EXPECT_EQ(vexa::app::whole_percent(in), want) << in;
}

}  // namespace
