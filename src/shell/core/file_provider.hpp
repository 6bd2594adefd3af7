#pragma once
// The files the shell serves at the application's own origin, and how a
// request path is turned into a file key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::shell {

// A quoted source expression of a content-security policy, e.g.
// "'sha256-<Base64 of the digest>'".
struct PolicyHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view text;  // a view of constant data

  friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

class FileProvider {
 public:
  virtual ~FileProvider();

  // Readies the provider when the application is set up.
  virtual void prepare();

  // The content of the file whose key equals `key` byte for byte, in a new
  // buffer owned by the caller; absent when there is no such file or it
  // cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;

  // Every (key, stored data) pair in the provider's own order; the data is as
  // stored (for example still compressed).
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const = 0;

  // The policy hashes that apply to the page with this key.
  virtual std::vector<PolicyHash> policy_hashes(std::string_view page_key) const = 0;
};

// Answers a request for `request_path` (the URL's path, "" when it has none):
// tries, in order, the path with one leading "/" removed, then that followed
// by ".html", then by "/index.html", then "index.html"; each candidate is
// looked up with a leading "/". The first file found is the answer, and its
// key is stored in *matched_key (when given).
std::optional<std::vector<std::uint8_t>> serve_path(const FileProvider& files, std::string_view request_path,
                                                    std::string* matched_key = nullptr);

// The media type to answer a file with, from its key's extension
// (ASCII case-insensitive); "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view key);

}  // namespace vexa::shell
