/*
 * Finds the stored file that answers a request path and names the media type to send with it.
 * serve_path tries a fixed list of keys against the provider and reports the one that matched.
 * That key, rather than the request path, suits media_type_for: a request for /about may be
 * answered by /about.html, and only the latter has an extension to look up.
 */
#include "shell/core/file_provider.hpp"

#include <array>

namespace vexa::shell {

FileProvider::~FileProvider() = default;

// Does nothing by default, so a provider without set-up work need not override it.
void FileProvider::prepare() {}

std::optional<std::vector<std::uint8_t>> serve_path(const FileProvider& files, std::string_view request_path,
                                                    std::string* matched_key) {
  std::string path;
  if (request_path.empty()) {
    path = "index.html";
  } else {
    path = request_path.front() == '/' ? request_path.substr(1) : request_path;
  }
  // The order decides which file wins: docs tries /docs, /docs.html and /docs/index.html. The last
  // entry answers unknown paths with the start page, so the result is empty only when /index.html
  // cannot be had either.
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    // A path can still begin with a slash here, as when //a was requested or when an empty path
    // yields /index.html; it must not get a second one.
    std::string key = candidate.starts_with('/') ? candidate : "/" + candidate;
    if (auto body = files.lookup(key)) {
      if (matched_key) *matched_key = std::move(key);
      return body;
    }
  }
  return std::nullopt;
}

namespace {

struct MediaType {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

constexpr MediaType kMediaTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
};

// Folds only the first argument, so the second must already be lower case, as the table's
// extensions are.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view media_type_for(std::string_view key) {
  // The link-association document of one platform has no extension but is JSON.
  if (key == "/.well-known/apple-app-site-association") return "application/json";
  const std::size_t slash = key.rfind('/');
  // Limits the search to the last segment, so a dot in a folder name, as in /v1.2/readme, is not
  // taken for an extension.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at the very start marks a hidden file, not an extension: /.json gets the fallback type.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot + 1);
    for (const MediaType& m : kMediaTypes)
      if (equals_lower(extension, m.extension)) return m.type;
  }
  return "application/octet-stream";
}

}  // namespace vexa::shell
