#pragma once
// File-system scopes: path globs with base-directory variables, matched
// against absolute, normalised paths.
//
// A path pattern is absolute ("/srv/**") or begins with a base-directory
// variable ("$APPDATA/**"). Components are separated by "/"; in a component
// "*", "?" and "[...]" work as in Glob and never cross a "/". A component
// that is exactly "**" spans any number of components, with one exception
// at the end of a pattern: a trailing "/**" needs at least one component, so
// "$APPDATA/**" admits everything below the data directory but not the
// directory itself ("$APPDATA" alone admits that). A name's leading "." is
// not special.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"
#include "support/patterns/glob.hpp"
#include "support/result/result.hpp"

namespace vexa::patterns {

// Resolves a base-directory variable, given with its "$" ("$APPDATA"), to a
// directory; none when the directory cannot be determined.
using DirectoryResolver = std::function<std::optional<std::string>(std::string_view variable)>;

// The variables a path pattern may begin with, "$APPDATA" and so on.
std::span<const std::string_view> base_directory_variables();

// The absolute, normalised form of `path`, the form scopes are matched on:
// a relative path is taken from the current directory; empty and "."
// components are dropped; every symbolic link met in the part of the path
// that exists is replaced by its target (dangling links included, so a link
// can never lead a path out of a directory unseen); ".." removes the
// component before it, after links are resolved. Fails for an empty path,
// a NUL byte or too many levels of links.
Result<std::string> normalize_path(std::string_view path);

class PathGlob {
 public:
  // The variable is resolved and its directory normalised now; its bytes
  // count literally. Fails for an unknown or unresolvable variable, a
  // relative pattern, a ".." component or an invalid component glob.
  static Result<PathGlob> compile(std::string_view pattern, const DirectoryResolver& resolve);

  // `path` must already be normalised (normalize_path).
  bool matches(std::string_view path) const;
  const std::string& text() const { return text_; }

 private:
  struct Element {
    bool globstar = false;
    Glob component;
  };
  std::string text_;
  std::vector<Element> elements_;
};

// The allow and deny entries of a file-system scope: JSON objects whose
// "path" member is a path pattern.
class PathScope {
 public:
  // Entries that are not objects with a text "path", or whose pattern does
  // not compile, admit nothing when they are allow entries; such a deny
  // entry makes the scope refuse every path, since what it was meant to
  // keep out is unknown.
  PathScope(const std::vector<Json>& allow, const std::vector<Json>& deny, const DirectoryResolver& resolve);

  // The normalised path when it matches an allow entry and no deny entry;
  // otherwise "forbidden path: <path as given>". The caller works on the
  // returned path, never on the one it was given.
  Result<std::string> check(std::string_view path) const;

 private:
  std::vector<PathGlob> allow_, deny_;
  bool deny_unreadable_ = false;
};

}  // namespace vexa::patterns
