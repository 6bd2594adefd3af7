#pragma once
// The asset protocol's decisions, apart from the web view: which file an
// asset URL names, whether the configured scope admits it, and which bytes of
// it a Range header asks for.
//
// The page names a file by its absolute path, URI-encoded as one path
// segment: asset://localhost/<encodeURIComponent(path)>. Files outside the
// scope are refused (403) whether or not they exist; admitted paths that are
// not regular files are not found (404).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/platform.hpp"

namespace vexa::shell::asset {

// The absolute path an asset URL names, from the URL's path ("/%2Fa%2Fb" or
// "/a/b"); percent-escapes are decoded once.
std::string path_of_url_path(std::string_view url_path);
// The same from a whole URL ("asset://localhost/%2Fa%2Fb?x"): the query and
// fragment are not part of the path.
std::string path_of_url(std::string_view url);

struct Target {
  int status = 404;   // 200, 403 or 404
  std::string path;   // the normalised path, for 200
  std::uint64_t size = 0;
};

// Decides a request for `path` with the scope's path patterns ("$APPDATA/**").
Target locate(std::string_view path, const std::vector<std::string>& scope, const platform::Directories& dirs);

// The bytes first..last (inclusive) of a file.
struct ByteRange {
  std::uint64_t first = 0, last = 0;
  std::uint64_t length() const { return last - first + 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RangeAnswer {
  enum class Kind {
    Whole,          // 200 with the whole file: no Range header, another unit, or several ranges
    Partial,        // 206 with `range`
    Unsatisfiable,  // 416: a malformed byte range, or none inside the file
  } kind = Kind::Whole;
  ByteRange range;
};

// Reads one Range header ("bytes=a-b", "bytes=a-", "bytes=-n") for a file of `size` bytes.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

// "bytes a-b/size" for a 206, "bytes */size" for a 416.
std::string content_range(const RangeAnswer& answer, std::uint64_t size);

}  // namespace vexa::shell::asset
