#pragma once
// SipHash keyed hashing with 64- and 128-bit output.
//
// SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds) is what the perfect-hash file index uses; SipHash-2-4 is the
// original parameter set, kept for checking against the published vectors.
//
// The key is given as two 64-bit words: k0 is key bytes 0..7 and k1 key
// bytes 8..15, each read little-endian. The 128-bit output is returned as its
// two words h1 and h2; as bytes it is LE64(h1) followed by LE64(h2).
//
// None of these allocate; they read the input a word at a time and accept
// any alignment.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vexa::siphash {

// The general form: `c` compression rounds per block, `d` finalisation rounds.
template <int C, int D>
std::uint64_t siphash_64(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept;
template <int C, int D>
std::pair<std::uint64_t, std::uint64_t> siphash_128(std::uint64_t k0, std::uint64_t k1, const void* data,
                                                    std::size_t len) noexcept;

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept;
std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1, const void* data,
                                                      std::size_t len) noexcept;
std::uint64_t siphash24_64(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept;
std::pair<std::uint64_t, std::uint64_t> siphash24_128(std::uint64_t k0, std::uint64_t k1, const void* data,
                                                      std::size_t len) noexcept;

}  // namespace vexa::siphash

#include "support/siphash/siphash_impl.hpp"
