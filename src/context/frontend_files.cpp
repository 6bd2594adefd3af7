#include "context/frontend_files.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace vexa::context {

namespace {

std::string_view text_at(const EmbeddedTable& t, std::uint32_t offset, std::uint32_t length) {
  return {reinterpret_cast<const char*>(t.blob) + offset, length};
}

shell::PolicyHash policy_hash_of(const EmbeddedTable& t, const EmbeddedHash& h) {
  return {h.kind == EmbeddedHashKind::Style ? shell::PolicyHash::Kind::Style : shell::PolicyHash::Kind::Script,
          text_at(t, h.text_offset, h.text_length)};
}

// The slot an index with `pairs` gives `key` among `count` entries; absent when
// the index has no pairs.
std::optional<std::uint32_t> slot_of(std::uint64_t seed, const EmbeddedPair* pairs, std::uint32_t pair_count,
                                     std::uint32_t count, std::string_view key) {
  if (pair_count == 0 || count == 0) return std::nullopt;
  const EmbeddedKeyHash h = embedded_key_hash(seed, key);
  return embedded_slot(pairs[h.g % pair_count], h, count);
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The capacity to grow to when `n` more bytes do not fit: the expected size
// when that is enough, so a large file gets one buffer of its own size (as a
// buffer of known size would be), else twice the present capacity.
std::size_t grown_capacity(const std::vector<std::uint8_t>& out, std::size_t n, std::size_t expected_size) {
  const std::size_t needed = out.size() + n;
  if (expected_size >= needed && expected_size > out.capacity()) return expected_size;
  return std::max(out.capacity() * 2, needed);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stream,
                                                           std::size_t expected_size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  // The decoder keeps its output in its own window and hands it out when the
  // window is full or the stream ends; each chunk is appended once, so no byte
  // of the result is written twice (no zero fill). A file smaller than the
  // window arrives as one chunk, and its buffer is allocated at its exact size.
  for (;;) {
    std::size_t available_out = 0;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    bool took = false;
    for (;;) {
      std::size_t n = 0;  // 0: take all that is ready
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &n);
      if (n == 0) break;
      if (out.capacity() - out.size() < n) out.reserve(grown_capacity(out, n, expected_size));
      out.insert(out.end(), chunk, chunk + n);
      took = true;
    }
    // More output is pending only when some was just handed out; anything else
    // would never end.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && took) continue;
    if (r == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    return std::nullopt;  // damaged, truncated, or bytes after the end of the stream
  }
}

std::optional<std::vector<std::uint8_t>> FrontEndFiles::lookup(std::string_view key) const {
  const auto slot = slot_of(table_.seed, table_.file_pairs, table_.file_pair_count, table_.file_count, key);
  if (!slot) return std::nullopt;
  const EmbeddedEntry& e = table_.files[*slot];
  if (e.key_length != key.size() || std::memcmp(table_.blob + e.key_offset, key.data(), key.size()) != 0)
    return std::nullopt;
  return decompress_stream({table_.blob + e.data_offset, e.data_length}, e.decompressed_length);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> FrontEndFiles::entries() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(table_.file_count);
  for (std::uint32_t i = 0; i < table_.file_count; ++i) {
    const EmbeddedEntry& e = table_.files[i];
    out.emplace_back(text_at(table_, e.key_offset, e.key_length),
                     std::span<const std::uint8_t>(table_.blob + e.data_offset, e.data_length));
  }
  return out;
}

std::vector<shell::PolicyHash> FrontEndFiles::policy_hashes(std::string_view page_key) const {
  std::vector<shell::PolicyHash> out;
  out.reserve(table_.script_hash_count);
  for (std::uint32_t i = 0; i < table_.script_hash_count; ++i)
    out.push_back(policy_hash_of(table_, table_.script_hashes[i]));
  const auto slot = slot_of(table_.seed, table_.page_pairs, table_.page_pair_count, table_.page_count, page_key);
  if (!slot) return out;
  const EmbeddedPage& p = table_.pages[*slot];
  if (text_at(table_, p.key_offset, p.key_length) != page_key) return out;
  for (std::uint32_t i = 0; i < p.hash_count; ++i)
    out.push_back(policy_hash_of(table_, table_.page_hashes[p.first_hash + i]));
  return out;
}

}  // namespace vexa::context
