#pragma once
// Template bodies of siphash.hpp; include that header, not this one.

#include <bit>
#include <cstring>

namespace vexa::siphash {
namespace detail {

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  State(std::uint64_t k0, std::uint64_t k1) noexcept
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int C>
  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  }

  template <int D>
  std::uint64_t finish(std::uint64_t marker) noexcept {
    v2 ^= marker;
    for (int i = 0; i < D; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

  // Every full 8-byte block, then the last block: the remaining 0..7 bytes
  // with the input length (mod 256) in its top byte.
  template <int C>
  void absorb(const void* data, std::size_t len) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t full = len & ~std::size_t{7};
    for (std::size_t i = 0; i < full; i += 8) compress<C>(load_le64(p + i));
    std::uint64_t last = static_cast<std::uint64_t>(len) << 56;
    const unsigned char* tail = p + full;
    switch (len & 7) {
      case 7: last |= static_cast<std::uint64_t>(tail[6]) << 48; [[fallthrough]];
      case 6: last |= static_cast<std::uint64_t>(tail[5]) << 40; [[fallthrough]];
      case 5: last |= static_cast<std::uint64_t>(tail[4]) << 32; [[fallthrough]];
      case 4: last |= static_cast<std::uint64_t>(tail[3]) << 24; [[fallthrough]];
      case 3: last |= static_cast<std::uint64_t>(tail[2]) << 16; [[fallthrough]];
      case 2: last |= static_cast<std::uint64_t>(tail[1]) << 8; [[fallthrough]];
      case 1: last |= static_cast<std::uint64_t>(tail[0]); break;
      default: break;
    }
    compress<C>(last);
  }
};

}  // namespace detail

template <int C, int D>
std::uint64_t siphash_64(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept {
  detail::State s(k0, k1);
  s.absorb<C>(data, len);
  return s.finish<D>(0xff);
}

// The 128-bit variant differs in three places: v1 is marked with 0xee at the
// start, the first finalisation marks v2 with 0xee rather than 0xff, and a
// second finalisation after marking v1 with 0xdd gives the second word.
template <int C, int D>
std::pair<std::uint64_t, std::uint64_t> siphash_128(std::uint64_t k0, std::uint64_t k1, const void* data,
                                                    std::size_t len) noexcept {
  detail::State s(k0, k1);
  s.v1 ^= 0xee;
  s.absorb<C>(data, len);
  const std::uint64_t h1 = s.finish<D>(0xee);
  s.v1 ^= 0xdd;
  const std::uint64_t h2 = s.finish<D>(0);
  return {h1, h2};
}

}  // namespace vexa::siphash
