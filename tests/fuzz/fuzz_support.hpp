#pragma once
// Helpers shared by the fuzz harnesses: a check that ends the run with a
// message (so libFuzzer, or the replay runner, records the input), and a
// reader that splits one input into several fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond, ...)                                                          \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
      ::vexa::fuzz::note(__VA_ARGS__);                                                 \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace vexa::fuzz {

inline void note() {}
template <class... Rest>
void note(std::string_view text, const Rest&... rest) {
  std::fprintf(stderr, "  %.*s\n", static_cast<int>(text.size()), text.data());
  note(rest...);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits `text` at every occurrence of `separator`, at most `max_parts` parts
// (the last part keeps the rest, separators included).
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// Byte-wise reader of structured inputs; past the end it yields zeros and
// empty texts, so every input is usable.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // A text of at most `max` bytes, its length taken from one byte.
  std::string_view short_text(std::size_t max = 255) {
    std::size_t n = byte();
    if (n > max) n = max;
    return take(n);
  }
  std::string_view take(std::size_t n) {
    if (n > size_ - pos_) n = size_ - pos_;
    std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return out;
  }
  std::string_view rest() { return take(size_ - pos_); }
  bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace vexa::fuzz
