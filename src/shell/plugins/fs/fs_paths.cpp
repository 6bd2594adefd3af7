/*
 * Turns the path text a page sends into a normalised path that the scope admits. A file URL is
 * first reduced to a plain path, a relative path is then joined below its base directory, and
 * Scope::check normalises the result and matches it against the compiled globs. The base must be
 * applied before the check, and file work should use the string that check returns, since that is
 * the text the globs were matched against.
 */
#include "shell/plugins/fs/fs_paths.hpp"

#include "support/url/url.hpp"

namespace vexa::plugins::fs_paths {

namespace {

bool ascii_iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The pointer refers into entry and is valid only as long as entry is. An entry that is no object,
// or whose "path" is missing or not a string, gives null.
const std::string* path_member(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("path");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string percent_decode(std::string_view text) { return url::percent_decode(text); }

Result<std::string> path_of(std::string_view text) {
  if (!ascii_iequals_prefix(text, "file://")) return std::string(text);
  std::string_view rest = text.substr(7);
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return fail("invalid file URL: only local files can be reached");
  if (slash == std::string_view::npos) return fail("invalid file URL: no path");
  std::string_view path = rest.substr(slash);
  // A query or fragment is not part of the file's name.
  path = path.substr(0, path.find_first_of("?#"));
  // Decoding comes after the cut at "?" and "#", so an escaped one stays in the name: "/a%3Fb"
  // gives "/a?b".
  return percent_decode(path);
}

Result<std::string> apply_base_directory(std::string_view path, const Json& options, std::string_view key,
                                         const shell::platform::Directories& dirs) {
  auto plain = path_of(path);
  if (!plain) return plain;
  const Json* base = nullptr;
  if (options.is_object()) {
    auto it = options.find(std::string(key));
    if (it != options.end() && !it->is_null()) {
      base = &*it;
    } else if (key != "baseDir") {
      auto b = options.find("baseDir");
      if (b != options.end() && !b->is_null()) base = &*b;
    }
  }
  if (!base) return plain;
  // A non-negative integer passes whether it is stored signed or unsigned; -1, 1.0 and "1" are
  // refused.
  if (!base->is_number_unsigned() && !(base->is_number_integer() && base->get<std::int64_t>() >= 0))
    return fail("unknown base directory " + dump_json(*base));
  auto dir = shell::platform::base_directory_from_number(base->get<std::uint64_t>());
  if (!dir) return fail("unknown base directory " + dump_json(*base));
  auto resolved = dirs.resolve(*dir);
  if (!resolved) return fail("the base directory " + dump_json(*base) + " could not be resolved");
  // An absolute path ignores the base, but only after the base was found valid, so a bad number
  // fails for absolute paths too.
  if (!plain->empty() && plain->front() == '/') return plain;
  std::string out = *resolved;
  // An empty path means the base directory itself; otherwise "/home/u" and "a.txt" give
  // "/home/u/a.txt".
  if (!plain->empty()) {
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += *plain;
  }
  return out;
}

Scope::Scope(const std::vector<Json>& allow, const std::vector<Json>& deny, const shell::platform::Directories& dirs) {
  patterns::DirectoryResolver resolve = [&dirs](std::string_view variable) { return dirs.resolve_variable(variable); };
  for (const Json& e : allow) {
    const std::string* p = path_member(e);
    // Skipping an unreadable allow entry can only narrow the scope, which is why it needs no flag
    // as a deny entry does.
    if (!p) continue;
    if (auto g = patterns::PathGlob::compile(*p, resolve)) allow_.push_back(std::move(*g));
  }
  for (const Json& e : deny) {
    const std::string* p = path_member(e);
    auto g = p ? patterns::PathGlob::compile(*p, resolve) : Result<patterns::PathGlob>(fail("unreadable entry"));
    if (g)
      deny_.push_back(std::move(*g));
    else
      deny_unreadable_ = true;  // what it meant to keep out is unknown: keep out everything
  }
}

// Deny entries win over allow entries, and an empty allow list admits nothing.
bool Scope::admitted(const std::string& normalised) const {
  if (deny_unreadable_) return false;
  for (const auto& g : deny_)
    if (g.matches(normalised)) return false;
  for (const auto& g : allow_)
    if (g.matches(normalised)) return true;
  return false;
}

// With follow_last false only the parent is normalised and the last name is put back as written.
// "/a/link/" is trimmed to "/a/link", "/a" is resolved and "link" appended, so a trailing slash
// does not make the link be followed.
Result<std::string> Scope::check(std::string_view path, bool follow_last) const {
  auto forbidden = [&] { return fail("forbidden path: " + std::string(path)); };
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::size_t slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  Result<std::string> norm;
  // An empty name, "." and ".." name no entry of their own that could be kept unresolved, so the
  // whole path is normalised.
  if (follow_last || last.empty() || last == "." || last == ".." || trimmed == "/") {
    norm = patterns::normalize_path(path);
  } else {
    // A bare "link" has the parent "."; for "/link" the text before the slash is empty and stands
    // for "/".
    std::string_view parent = slash == std::string_view::npos ? std::string_view(".") : trimmed.substr(0, slash);
    if (parent.empty()) parent = "/";
    auto p = patterns::normalize_path(parent);
    if (p) {
      std::string joined = *p;
      if (joined.back() != '/') joined.push_back('/');
      joined.append(last);
      norm = std::move(joined);
    } else {
      norm = fail(p.error());
    }
  }
  // A path that cannot be normalised gets the same answer as one the scope refuses; the underlying
  // error is dropped.
  if (!norm || !admitted(*norm)) return forbidden();
  return norm;
}

}  // namespace vexa::plugins::fs_paths
