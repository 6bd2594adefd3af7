/*
 * Decides whether a file path falls inside a scope by bringing patterns and paths to the same form
 * and comparing them component by component. Normalising walks a path from the root, consulting
 * the file system to replace links. Pattern compilation normalises the base directory the same
 * way, then appends the rest of the pattern as globs. A scope compiles its entries once, at
 * construction; each check normalises the given path, then asks the deny patterns before the allow
 * patterns.
 */
#include "support/patterns/path_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>

namespace vexa::patterns {

namespace {

// Compilation reads a variable as "$" followed by A to Z only, so a name with a digit or an
// underscore added here would not be recognised.
constexpr std::array<std::string_view, 24> kVariables = {
    "$APPDATA", "$APPLOCALDATA", "$APPCONFIG", "$APPCACHE", "$APPLOG",  "$AUDIO",
    "$CACHE",   "$CONFIG",       "$DATA",      "$DESKTOP",  "$DOCUMENT", "$DOWNLOAD",
    "$EXE",     "$FONT",         "$HOME",      "$LOCALDATA", "$LOG",     "$PICTURE",
    "$PUBLIC",  "$RESOURCE",     "$RUNTIME",   "$TEMP",     "$TEMPLATE", "$VIDEO",
};

// Linux gives up after 40 links; so do we.
constexpr int kMaxLinks = 40;

// Empty components vanish, so "/a//b/" gives "a" and "b". With `front` the parts go ahead of what
// is queued, in their own order.
void split_into(std::deque<std::string>& out, std::string_view path, bool front) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (front)
    out.insert(out.begin(), parts.begin(), parts.end());
  else
    out.insert(out.end(), parts.begin(), parts.end());
}

std::string join(const std::vector<std::string>& parts) {
  // The root has no components and would otherwise come out as an empty string.
  if (parts.empty()) return "/";
  std::string s;
  for (const auto& p : parts) {
    s += '/';
    s += p;
  }
  return s;
}

Result<std::string> current_directory() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Only ERANGE means the buffer was too small; any other error ends the attempt, as does a
    // buffer already above 1 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return fail("invalid path: no current directory");
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

Result<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail("invalid path: unreadable link");
    // readlink cuts a long target without an error and adds no terminator. A result that fills the
    // buffer may therefore be cut, and is read again with twice the room.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() > (1u << 16)) return fail("invalid path: link target too long");
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::span<const std::string_view> base_directory_variables() { return kVariables; }

Result<std::string> normalize_path(std::string_view path) {
  if (path.empty()) return fail("invalid path: empty");
  // The system calls stop at a NUL, so they would look at a shorter path than the one being
  // compared.
  if (path.find('\0') != std::string_view::npos) return fail("invalid path: NUL byte");
  std::deque<std::string> pending;
  if (path.front() != '/') {
    auto cwd = current_directory();
    if (!cwd) return fail(cwd.error());
    split_into(pending, *cwd, false);
  }
  split_into(pending, path, false);

  // `resolved` is the real path of what has been walked so far, as long as
  // it exists; past the first missing component it continues lexically.
  std::vector<std::string> resolved;
  int links = 0;
  // If "/srv/link" points to "/data/d", then "/srv/link/../x" gives "/data/x": the link is
  // replaced before ".." is applied. Dropping ".." from the text beforehand would give "/srv/x", a
  // different file.
  while (!pending.empty()) {
    std::string comp = std::move(pending.front());
    pending.pop_front();
    if (comp == ".") continue;
    if (comp == "..") {
      // At the root ".." has nothing to remove and stays there, as it does in the file system.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(comp));
    const std::string candidate = join(resolved);
    struct stat st {};
    // Later components are still looked up, so a ".." that leads back into an existing directory
    // resumes link resolution.
    if (::lstat(candidate.c_str(), &st) != 0) continue;  // not there (yet): keep it as written
    if (!S_ISLNK(st.st_mode)) continue;
    // The count covers the whole walk, not one component, so links that point at each other end
    // here instead of looping for ever.
    if (++links > kMaxLinks) return fail("invalid path: too many levels of symbolic links");
    auto target = read_link(candidate);
    if (!target) return fail(target.error());
    // A relative target starts in the directory that holds the link, so the link's own name goes
    // first; an absolute target also discards that directory.
    resolved.pop_back();
    if (target->empty()) return fail("invalid path: empty link target");
    if (target->front() == '/') resolved.clear();
    // The target goes ahead of the components still waiting and is walked like them, so links
    // inside it are resolved as well.
    split_into(pending, *target, true);
  }
  return join(resolved);
}

Result<PathGlob> PathGlob::compile(std::string_view pattern, const DirectoryResolver& resolve) {
  PathGlob g;
  g.text_ = std::string(pattern);
  std::string_view rest = pattern;
  if (!rest.empty() && rest.front() == '$') {
    std::size_t end = 1;
    while (end < rest.size() && rest[end] >= 'A' && rest[end] <= 'Z') ++end;
    std::string_view variable = rest.substr(0, end);
    bool known = false;
    for (auto v : kVariables) known = known || v == variable;
    if (!known) return fail("invalid path pattern: unknown variable " + std::string(variable));
    rest.remove_prefix(end);
    // The name must end at a "/" or at the end of the pattern: "$HOMEx" reads as the known "$HOME"
    // followed by "x", and is refused.
    if (!rest.empty() && rest.front() != '/')
      return fail("invalid path pattern: unknown variable " + std::string(pattern.substr(0, end + 1)));
    std::optional<std::string> dir = resolve ? resolve(variable) : std::nullopt;
    if (!dir || dir->empty() || dir->front() != '/')
      return fail("invalid path pattern: " + std::string(variable) + " is not available");
    // Paths are matched after their links are resolved, so a base directory reached through a link
    // has to be resolved too or it would match nothing.
    auto base = normalize_path(*dir);
    if (!base) return fail(base.error());
    std::deque<std::string> parts;
    split_into(parts, *base, false);
    // Literal, so a directory really named "a*b" does not act as a wildcard.
    for (const auto& p : parts) g.elements_.push_back({false, Glob::literal(p)});
  } else if (rest.empty() || rest.front() != '/') {
    return fail("invalid path pattern: not absolute");
  }

  std::deque<std::string> parts;
  split_into(parts, rest, false);
  for (const auto& p : parts) {
    if (p == ".") continue;
    // A normalised path holds no "..", so such an element could not match as a parent step.
    if (p == "..") return fail("invalid path pattern: \"..\" component");
    if (p == "**") {
      if (g.elements_.empty() || !g.elements_.back().globstar) g.elements_.push_back({true, Glob::literal("")});
      continue;
    }
    auto c = Glob::compile(p);
    if (!c) return fail("invalid path pattern: " + c.error());
    g.elements_.push_back({false, std::move(*c)});
  }
  // A trailing "**" stands for one component or more: the directory's contents, not itself.
  if (!g.elements_.empty() && g.elements_.back().globstar) {
    g.elements_.insert(g.elements_.end() - 1, Element{false, Glob::stars_only("*")});
  }
  return g;
}

bool PathGlob::matches(std::string_view path) const {
  if (path.empty() || path.front() != '/') return false;
  std::vector<std::string_view> comps;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) comps.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  // The two-pointer algorithm one level up: "**" is the star, every other
  // element takes exactly one component.
  const std::size_t m = elements_.size();
  const std::size_t n = comps.size();
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t p = 0, t = 0, star_p = none, star_t = 0;
  while (t < n) {
    if (p < m && elements_[p].globstar) {
      star_p = p++;
      star_t = t;
    } else if (p < m && elements_[p].component.matches(comps[t])) {
      ++p;
      ++t;
    } else if (star_p != none) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < m && elements_[p].globstar) ++p;
  return p == m;
}

namespace {

// The pointer refers to the string inside the entry, so it is usable only while that entry lives
// unchanged.
const std::string* path_of(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("path");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

PathScope::PathScope(const std::vector<Json>& allow, const std::vector<Json>& deny, const DirectoryResolver& resolve) {
  for (const auto& e : allow) {
    const std::string* p = path_of(e);
    if (!p) continue;
    // Variables are resolved here, once; a directory that changes later does not alter an existing
    // scope.
    if (auto g = PathGlob::compile(*p, resolve)) allow_.push_back(std::move(*g));
  }
  for (const auto& e : deny) {
    const std::string* p = path_of(e);
    // A missing path is turned into a failure so that it shares the branch for patterns that do
    // not compile.
    auto g = p ? PathGlob::compile(*p, resolve) : Result<PathGlob>(fail("invalid path scope entry"));
    if (g)
      deny_.push_back(std::move(*g));
    else
      deny_unreadable_ = true;
  }
}

Result<std::string> PathScope::check(std::string_view path) const {
  auto forbidden = [&] { return fail("forbidden path: " + std::string(path)); };
  if (deny_unreadable_) return forbidden();
  auto norm = normalize_path(path);
  // A path that cannot be normalised gets the same text as a refused one, so the caller does not
  // learn the cause.
  if (!norm) return forbidden();
  for (const auto& g : deny_)
    if (g.matches(*norm)) return forbidden();
  for (const auto& g : allow_)
    if (g.matches(*norm)) return std::move(*norm);
  // Reached when no allow pattern matches, so a scope without allow entries refuses every path.
  return forbidden();
}

}  // namespace vexa::patterns
