// Globs and path scopes. The first byte picks the mode:
//   'G' "<glob>\n<text>": a label glob; for patterns without classes the
//       result is compared with a dynamic-programming matcher;
//   'P' "<path pattern>\n<path>": a path glob, compared with a matcher over
//       components; also the data-directory scope, which must never admit a
//       normalised path outside the directory;
//   otherwise a path is normalised inside a small sandbox of links (loops,
//       absolute, dangling, dot-dot): the result is absolute, has no "." or
//       ".." component, and normalising it again changes nothing.
// Run with a time bound per input (-timeout).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "support/json/json.hpp"
#include "support/patterns/glob.hpp"
#include "support/patterns/path_scope.hpp"

using vexa::patterns::Glob;
using vexa::patterns::PathGlob;

namespace {

std::string g_sandbox;  // normalised
std::string g_data;     // "$APPDATA": <sandbox>/data

void make_sandbox() {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vexa-fuzz-paths-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "data" / "sub", ec);
  fs::create_directories(root / "other", ec);
  fs::create_symlink("..", root / "data" / "up", ec);
  fs::create_symlink("/", root / "data" / "rootlink", ec);
  fs::create_symlink("loop", root / "data" / "loop", ec);
  fs::create_symlink("missing/x", root / "data" / "dangling", ec);
  fs::create_symlink("../other", root / "data" / "sideways", ec);
  fs::create_symlink("sub", root / "data" / "inside", ec);
  fs::create_symlink(root / "data", root / "other" / "back", ec);
  g_sandbox = fs::canonical(root).string();
  g_data = g_sandbox + "/data";
  if (::chdir(g_data.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_sandbox, ignored);
  });
}

vexa::patterns::DirectoryResolver resolver() {
  return [](std::string_view v) -> std::optional<std::string> {
    if (v == "$APPDATA") return g_data;
    if (v == "$HOME") return g_sandbox;
    return std::nullopt;
  };
}

// Classic DP over '*', '?' and literal bytes.
bool reference_glob(std::string_view p, std::string_view t) {
  std::vector<char> row(t.size() + 1, 0), next(t.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= t.size(); ++j) row[j] = 0;
  for (char c : p) {
    std::fill(next.begin(), next.end(), 0);
    if (c == '*') {
      next[0] = row[0];
      for (std::size_t j = 1; j <= t.size(); ++j) next[j] = row[j] || next[j - 1];
    } else {
      for (std::size_t j = 1; j <= t.size(); ++j) next[j] = row[j - 1] && (c == '?' || c == t[j - 1]);
    }
    row.swap(next);
  }
  return row[t.size()] != 0;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto part : vexa::fuzz::split(path, "/", path.size() + 1))
    if (!part.empty()) out.push_back(part);
  return out;
}

void glob_mode(std::string_view rest) {
  auto parts = vexa::fuzz::split(rest, "\n", 2);
  if (parts.size() < 2) parts.emplace_back();
  auto g = Glob::compile(parts[0]);
  if (!g) {
    FUZZ_CHECK(parts[0].find('[') != std::string_view::npos, "refused without a class:", std::string(parts[0]));
    return;
  }
  const bool got = g->matches(parts[1]);
  if (parts[0].find('[') == std::string_view::npos)
    FUZZ_CHECK(got == reference_glob(parts[0], parts[1]), "glob differs from the reference:", std::string(parts[0]),
               std::string(parts[1]));
  FUZZ_CHECK(Glob::literal(parts[1]).matches(parts[1]));
  // Where the pattern has no '?', only '*' is special either way.
  if (parts[0].find('?') == std::string_view::npos && parts[0].find('[') == std::string_view::npos)
    FUZZ_CHECK(Glob::stars_only(parts[0]).matches(parts[1]) == got, "stars-only glob differs:", std::string(parts[0]));
  if (g->is_literal()) FUZZ_CHECK(got == (parts[0] == parts[1]), std::string(parts[0]));
}

// Components of a pattern without variables and without "." / "..":
// "**" spans any number of components, a trailing "**" at least one.
bool reference_path(const std::vector<std::string_view>& pat, std::size_t i, const std::vector<std::string_view>& path,
                    std::size_t j, std::vector<std::vector<signed char>>& memo) {
  signed char& m = memo[i][j];
  if (m >= 0) return m != 0;
  bool r;
  if (i == pat.size()) {
    r = j == path.size();
  } else if (pat[i] == "**") {
    const bool last = i + 1 == pat.size() || [&] {
      for (std::size_t k = i + 1; k < pat.size(); ++k)
        if (pat[k] != "**") return false;
      return true;
    }();
    r = false;
    for (std::size_t k = j + (last ? 1 : 0); k <= path.size() && !r; ++k) r = reference_path(pat, i + 1, path, k, memo);
  } else {
    auto g = Glob::compile(pat[i]);
    r = g && j < path.size() && g->matches(path[j]) && reference_path(pat, i + 1, path, j + 1, memo);
  }
  m = r ? 1 : 0;
  return r;
}

void path_mode(std::string_view rest) {
  auto parts = vexa::fuzz::split(rest, "\n", 2);
  if (parts.size() < 2) parts.emplace_back();
  auto g = PathGlob::compile(parts[0], resolver());
  if (g && parts[0].starts_with('/')) {
    auto pat = components(parts[0]);
    bool plain = true;
    for (auto c : pat) plain = plain && c != "." && c != "..";
    // Collapse runs of "**" as the compiler does.
    std::vector<std::string_view> collapsed;
    for (auto c : pat)
      if (!(c == "**" && !collapsed.empty() && collapsed.back() == "**")) collapsed.push_back(c);
    if (plain && parts[1].starts_with('/')) {
      auto path = components(parts[1]);
      std::vector<std::vector<signed char>> memo(collapsed.size() + 1, std::vector<signed char>(path.size() + 1, -1));
      FUZZ_CHECK(g->matches(parts[1]) == reference_path(collapsed, 0, path, 0, memo),
                 "path glob differs from the reference:", std::string(parts[0]), std::string(parts[1]));
    }
  } else if (g) {
    (void)g->matches(parts[1]);
  }

  // The data-directory scope admits only the directory and what lies below it.
  static const vexa::patterns::PathScope scope({vexa::Json{{"path", "$APPDATA"}}, vexa::Json{{"path", "$APPDATA/**"}}},
                                               {}, resolver());
  auto admitted = scope.check(parts[1]);
  if (admitted) {
    FUZZ_CHECK(*admitted == g_data || admitted->starts_with(g_data + "/"), "escaped the data directory:",
               std::string(parts[1]), *admitted);
    auto again = vexa::patterns::normalize_path(*admitted);
    FUZZ_CHECK(again && *again == *admitted, "admitted path is not normal:", *admitted);
  }
}

void normalize_mode(std::string_view path) {
  auto n = vexa::patterns::normalize_path(path);
  if (!n) return;
  FUZZ_CHECK(n->starts_with('/'), *n);
  for (auto c : components(*n)) FUZZ_CHECK(c != "." && c != "..", "dot component left:", *n);
  FUZZ_CHECK(*n == "/" || !n->ends_with('/'), *n);
  auto again = vexa::patterns::normalize_path(*n);
  FUZZ_CHECK(again && *again == *n, "normalising twice changed it:", std::string(path), *n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = vexa::fuzz::as_text(data + 1, size - 1);
  switch (data[0]) {
    case 'G':
      glob_mode(rest);
      break;
    case 'P':
      path_mode(rest);
      break;
    default:
      normalize_mode(rest);
  }
  return 0;
}
