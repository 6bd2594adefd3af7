// The asset protocol's decisions: the path an asset URL names, the scope, and
// the byte range a Range header asks for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "plugin_caller.hpp"
#include "test_app.hpp"
#include "shell/core/asset.hpp"

namespace vexa {
namespace {

using shell::asset::ByteRange;
using shell::asset::RangeAnswer;
using Kind = shell::asset::RangeAnswer::Kind;

// Ranges are inclusive at both ends, so of 1000 bytes the last is 999: "bytes=-100" gives 900 to
// 999, and "bytes=1000-" starts just past the end. A number too large for 64 bits still counts as
// a large number: as an end it is clamped to 999, as a start it is unsatisfiable. Malformed
// numbers in the bytes unit are unsatisfiable, while another unit or a list of ranges falls back
// to the whole file.
TEST(AssetRange, HeaderTable) {
  constexpr std::uint64_t kSize = 1000;
  struct Case {
    // nullopt stands for a request without a Range header, which is not the same as an empty
    // header text.
    std::optional<std::string> header;
    std::uint64_t size;
    Kind kind;
    ByteRange range;
  } cases[] = {
      {std::nullopt, kSize, Kind::Whole, {}},
      {"bytes=0-99", kSize, Kind::Partial, {0, 99}},
      {"bytes=100-", kSize, Kind::Partial, {100, 999}},
      {"bytes=-100", kSize, Kind::Partial, {900, 999}},
      {"bytes=999-999", kSize, Kind::Partial, {999, 999}},
      {"bytes=500-5000", kSize, Kind::Partial, {500, 999}},       // the end is clamped
      {"bytes=-5000", kSize, Kind::Partial, {0, 999}},            // more than there is: all of it
      {"bytes=0-99999999999999999999999", kSize, Kind::Partial, {0, 999}},
      {"Bytes=0-1", kSize, Kind::Partial, {0, 1}},                // the unit is case-insensitive
      {" bytes= 5 - 9 ", kSize, Kind::Partial, {5, 9}},
      {"bytes=0-", 0, Kind::Unsatisfiable, {}},                  // an empty file has no bytes to give
      {"bytes=1000-", kSize, Kind::Unsatisfiable, {}},
      {"bytes=1000-1001", kSize, Kind::Unsatisfiable, {}},
      {"bytes=-0", kSize, Kind::Unsatisfiable, {}},
      {"bytes=9-5", kSize, Kind::Unsatisfiable, {}},
      {"bytes=abc", kSize, Kind::Unsatisfiable, {}},
      {"bytes=1-x", kSize, Kind::Unsatisfiable, {}},
      {"bytes=-", kSize, Kind::Unsatisfiable, {}},
      {"bytes=+1-2", kSize, Kind::Unsatisfiable, {}},
      {"bytes=99999999999999999999999-", kSize, Kind::Unsatisfiable, {}},
      {"items=0-1", kSize, Kind::Whole, {}},                      // another unit is ignored
      {"bytes=0-1,5-6", kSize, Kind::Whole, {}},                  // several ranges: the whole file
  };
  for (const auto& c : cases) {
    // The view borrows the text held by the table row, which outlives the call.
    auto got = shell::asset::parse_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    std::string label = c.header.value_or("<none>");
    EXPECT_EQ(got.kind, c.kind) << label;
    // The other kinds carry no meaningful range, so their rows leave it empty and it is not
    // compared.
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(got.range, c.range) << label;
    }
  }
}

TEST(AssetRange, ContentRangeTexts) {
  RangeAnswer partial{Kind::Partial, {10, 19}};
  EXPECT_EQ(shell::asset::content_range(partial, 100), "bytes 10-19/100");
  // Both ends count: 19 - 10 + 1 = 10.
  EXPECT_EQ(partial.range.length(), 10u);
  // An unsatisfiable answer puts an asterisk where the range would be and still states the full
  // size.
  EXPECT_EQ(shell::asset::content_range(RangeAnswer{Kind::Unsatisfiable, {}}, 100), "bytes */100");
}

// The result has one leading slash whether the URL escapes the first slash of the path or writes
// it plainly. The query and fragment are dropped. Escapes are decoded in a single pass: %252F
// becomes the text %2F, and a second pass would wrongly turn that into a path separator.
TEST(AssetUrl, PathOfTheUrl) {
  struct Case {
    std::string url;
    std::string path;
  } cases[] = {
      {"asset://localhost/%2Fhome%2Fu%2Fa%20b.mp4", "/home/u/a b.mp4"},
      {"asset://localhost/home/u/a.mp4", "/home/u/a.mp4"},
      {"asset://localhost/%2Fhome%2Fu%2Fa.mp4?t=1#x", "/home/u/a.mp4"},
      {"asset://localhost/%2Fa%2F%C3%A9.txt", "/a/\xC3\xA9.txt"},
      {"asset://localhost/%2Fa%252F", "/a%2F"},  // decoded once
      {"asset://localhost/%2Fa%2", "/a%2"},      // a cut escape stays as written
      {"asset://localhost", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::asset::path_of_url(c.url), c.path) << c.url;
}

// Uses real files, because the decision depends on what is on disk: links are followed, folders
// are told from files, and sizes are read. Status 403 means the path is outside the scope, 404
// that it is inside but no file is there.
TEST(AssetScope, InsideServedOutsideRefused) {
  testing::TestApp app;
  const std::vector<std::string> scope{"$APPDATA/**", "$APPLOCALDATA/**"};
  std::string data = app.app_data();
  test::write_text(data + "/folioport/book.mp4", "0123456789");
  test::write_text(app.home() + "/outside/secret.mp4", "secret");
  // The folder serves the 404 row below. The link made next lies inside the scope but points
  // outside it, so comparing the written path alone would admit it.
  std::filesystem::create_directories(data + "/folioport/sub");
  ::symlink((app.home() + "/outside/secret.mp4").c_str(), (data + "/folioport/link.mp4").c_str());

  // The data folder's path begins with a slash. The second row cuts that slash off with substr(1)
  // because its %2F already supplies one.
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {"asset://localhost/" + data + "/folioport/book.mp4", 200},
      {"asset://localhost/%2F" + data.substr(1) + "%2Ffolioport%2F%2Fbook.mp4", 200},
      {"asset://localhost/" + data + "/folioport/missing.mp4", 404},
      {"asset://localhost/" + data + "/folioport/sub", 404},  // a folder is not a file
      {"asset://localhost/" + data, 403},                     // the folder itself is not below it
      {"asset://localhost/" + data + "/folioport/link.mp4", 403},
      {"asset://localhost/" + data + "/%2E%2E/%2E%2E/outside/secret.mp4", 403},
      {"asset://localhost/" + app.home() + "/outside/secret.mp4", 403},
      {"asset://localhost/" + app.home() + "/outside/nothing.mp4", 403},  // refused before it is looked for
      {"asset://localhost/%2Fetc%2Fpasswd", 403},
      {"asset://localhost/" + data + "/folioport/book.mp4%00.txt", 403},
  };
  for (const auto& c : cases) {
    // The same two steps in sequence: the URL is decoded first, then the plain path is checked, so
    // escaped dots and escaped zero bytes are judged in decoded form.
    auto t = shell::asset::locate(shell::asset::path_of_url(c.url), scope, app.directories());
    EXPECT_EQ(t.status, c.status) << c.url;
    // Both served rows must end at the same path, although the second one writes a double slash
    // before the file name. The size is the ten digits written above.
    if (c.status == 200) {
      EXPECT_EQ(t.path, data + "/folioport/book.mp4");
      EXPECT_EQ(t.size, 10u);
    }
  }
  // An empty scope admits nothing.
  EXPECT_EQ(shell::asset::locate(data + "/folioport/book.mp4", {}, app.directories()).status, 403);
}

}  // namespace
}  // namespace vexa
