/*
 * Fixes the round counts of the SipHash templates behind plain functions, which pass the key
 * halves and the data on unchanged and return the template's result.
 */
#include "support/siphash/siphash.hpp"

namespace vexa::siphash {

// In SipHash-c-d the first number counts the rounds for each eight-byte word of input and the
// second the final rounds, so here one and three.
std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept {
  return siphash_64<1, 3>(k0, k1, data, len);
}

std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1, const void* data,
                                                      std::size_t len) noexcept {
  return siphash_128<1, 3>(k0, k1, data, len);
}

std::uint64_t siphash24_64(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept {
  return siphash_64<2, 4>(k0, k1, data, len);
}

std::pair<std::uint64_t, std::uint64_t> siphash24_128(std::uint64_t k0, std::uint64_t k1, const void* data,
                                                      std::size_t len) noexcept {
  return siphash_128<2, 4>(k0, k1, data, len);
}

}  // namespace vexa::siphash
