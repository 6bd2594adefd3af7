// From request path to key. The input's first line is the request path, the
// other lines the keys the provider holds. The answer must be the first of
// the four candidates that exists, every key asked for begins with "/", and a
// provider holding "/index.html" answers every request.

#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "shell/core/file_provider.hpp"

namespace {

class Files final : public vexa::shell::FileProvider {
 public:
  std::set<std::string, std::less<>> keys;
  mutable std::vector<std::string> asked;

  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    asked.emplace_back(key);
    if (!keys.contains(key)) return std::nullopt;
    return std::vector<std::uint8_t>(key.begin(), key.end());
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override { return {}; }
  std::vector<vexa::shell::PolicyHash> policy_hashes(std::string_view) const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto lines = vexa::fuzz::split(vexa::fuzz::as_text(data, size), "\n", 64);
  const std::string_view request = lines[0];
  Files files;
  for (std::size_t i = 1; i < lines.size(); ++i) files.keys.emplace(lines[i]);

  std::string matched;
  auto body = vexa::shell::serve_path(files, request, &matched);
  FUZZ_CHECK(!files.asked.empty() && files.asked.size() <= 4, std::string(request));
  for (const auto& k : files.asked) FUZZ_CHECK(k.starts_with('/'), "asked for a key without '/':", k);
  FUZZ_CHECK(files.asked.back() == "/index.html" || body, std::string(request));
  if (body) {
    FUZZ_CHECK(files.keys.contains(matched) && files.asked.back() == matched, std::string(request), matched);
    FUZZ_CHECK(std::string(body->begin(), body->end()) == matched, matched);
    for (std::size_t i = 0; i + 1 < files.asked.size(); ++i)
      FUZZ_CHECK(!files.keys.contains(files.asked[i]), "skipped an earlier candidate:", files.asked[i]);
  } else {
    FUZZ_CHECK(files.asked.size() == 4, std::string(request));
    for (const auto& k : files.asked) FUZZ_CHECK(!files.keys.contains(k), k);
  }
  // The first candidate is the path without one leading "/" (index.html for no path).
  const std::string_view first = request.empty() ? "index.html" : request.starts_with('/') ? request.substr(1) : request;
  const std::string first_key = first.starts_with('/') ? std::string(first) : "/" + std::string(first);
  FUZZ_CHECK(files.asked.front() == first_key, std::string(request), files.asked.front());

  files.keys.insert("/index.html");
  files.asked.clear();
  FUZZ_CHECK(vexa::shell::serve_path(files, request).has_value(), "no answer with /index.html present");
  (void)vexa::shell::media_type_for(matched);
  return 0;
}
