#pragma once
// Layout of an embedded front-end file table, as the build step writes it and
// FrontEndFiles reads it.
//
// All bytes (keys, compressed streams, policy-hash texts) sit in one blob of
// constant data; the records below refer into it by offset and length. A
// table is plain constant data: it is never copied and needs no start-up work.
//
// Both perfect-hash indexes (files, and the per-page policy table) share the
// seed and the slot formula below.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/siphash/siphash.hpp"

namespace vexa::context {

struct EmbeddedEntry {
  std::uint32_t key_offset, key_length;
  std::uint32_t data_offset, data_length;  // one complete brotli stream
  // The file's length as the build step saw it (0: not recorded). Only a
  // hint for sizing the output buffer; the stream alone decides the content.
  std::uint32_t decompressed_length;
};

struct EmbeddedPair {
  std::uint32_t d1, d2;
};

enum class EmbeddedHashKind : std::uint32_t { Script = 0, Style = 1 };

struct EmbeddedHash {
  std::uint32_t text_offset, text_length;  // "'sha256-...'"
  EmbeddedHashKind kind;
};

// One page of the per-page policy table: its key and a run of page_hashes.
struct EmbeddedPage {
  std::uint32_t key_offset, key_length;
  std::uint32_t first_hash, hash_count;
};

struct EmbeddedTable {
  const std::uint8_t* blob = nullptr;
  std::size_t blob_size = 0;
  std::uint64_t seed = 0;
  // Files in slot order, and their displacement pairs.
  const EmbeddedEntry* files = nullptr;
  std::uint32_t file_count = 0;
  const EmbeddedPair* file_pairs = nullptr;
  std::uint32_t file_pair_count = 0;
  // The hashes of every script, ascending by text; they apply to every page.
  const EmbeddedHash* script_hashes = nullptr;
  std::uint32_t script_hash_count = 0;
  // The per-page table: pages in slot order, their pairs, and their hash lists.
  const EmbeddedPage* pages = nullptr;
  std::uint32_t page_count = 0;
  const EmbeddedPair* page_pairs = nullptr;
  std::uint32_t page_pair_count = 0;
  const EmbeddedHash* page_hashes = nullptr;
  std::uint32_t page_hash_count = 0;
};

// The three numbers the index takes from a key: SipHash-1-3 with 128-bit
// output over the key's bytes, keyed (0, seed). g picks the pair; f1 and f2
// enter the slot formula.
struct EmbeddedKeyHash {
  std::uint32_t g, f1, f2;
};

inline EmbeddedKeyHash embedded_key_hash(std::uint64_t seed, std::string_view key) noexcept {
  const auto [h1, h2] = siphash::siphash13_128(0, seed, key.data(), key.size());
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1),
          static_cast<std::uint32_t>(h2)};
}

// slot = (d1 * f1 + d2 + f2) mod n, the sum and product wrapping at 32 bits.
inline std::uint32_t embedded_slot(EmbeddedPair pair, const EmbeddedKeyHash& h, std::uint32_t n) noexcept {
  const std::uint32_t mixed = pair.d1 * h.f1 + pair.d2 + h.f2;
  return mixed % n;
}

}  // namespace vexa::context
