// SipHash against the published vectors in the shared test data.

#include "support/siphash/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace {

using vexa::siphash::siphash13_128;
using vexa::siphash::siphash13_64;
using vexa::siphash::siphash24_128;
using vexa::siphash::siphash24_64;

// Checks the four SipHash functions against known answers and for two properties of their input
// handling. For the vectors, the JSON file is parsed, hex keys and messages become bytes, le64
// makes the two key words, and hash_hex picks the function and writes its result as hex to compare
// with the expected text. The alignment and trailing-zero tests build their own input and need no
// file.
vexa::Json load_vectors() {
  std::ifstream in(VEXA_TESTDATA_DIR "/siphash/siphash_vectors.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = vexa::parse_json(text.str());
  // ADD_FAILURE does not stop the test; the caller's ASSERT on "sets" does that when an empty
  // value comes back.
  if (!parsed) ADD_FAILURE() << "siphash_vectors.json: " << parsed.error();
  return parsed ? *parsed : vexa::Json();
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out;
  // Takes two digits at a time, so an empty string gives no bytes and an odd last digit is
  // dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Needs eight readable bytes. The loop starts at the last one, so p[0] ends up lowest: 01 followed
// by seven zero bytes gives 1.
std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string hex_le64(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Writes the lowest byte first but each byte's high digit first: 0x1234 becomes
  // "3412000000000000".
  for (int i = 0; i < 8; ++i, v >>= 8) {
    out += digits[(v >> 4) & 0xf];
    out += digits[v & 0xf];
  }
  return out;
}

// The output of one parameter set as the byte string the vectors hold.
std::string hash_hex(const std::string& algorithm, int bits, std::uint64_t k0, std::uint64_t k1,
                     const unsigned char* data, std::size_t len) {
  if (bits == 64) {
    if (algorithm == "SipHash-1-3") return hex_le64(siphash13_64(k0, k1, data, len));
    if (algorithm == "SipHash-2-4") return hex_le64(siphash24_64(k0, k1, data, len));
  } else if (bits == 128) {
    std::pair<std::uint64_t, std::uint64_t> h{};
    if (algorithm == "SipHash-1-3") {
      h = siphash13_128(k0, k1, data, len);
    } else if (algorithm == "SipHash-2-4") {
      h = siphash24_128(k0, k1, data, len);
    } else {
      // This text can never equal a hex digest, so a set with an unknown name fails instead of
      // being skipped.
      return "unknown algorithm";
    }
    return hex_le64(h.first) + hex_le64(h.second);
  }
  return "unknown algorithm";
}

TEST(SipHash, PublishedVectors) {
  const vexa::Json data = load_vectors();
  ASSERT_TRUE(data.contains("sets"));
  std::size_t checked = 0;
  for (const auto& set : data["sets"]) {
    const std::string algorithm = set["algorithm"].get<std::string>();
    const int bits = set["output_bits"].get<int>();
    // Catches a vector list that was cut short.
    ASSERT_EQ(set["vectors"].size(), set["count"].get<std::size_t>()) << algorithm << "/" << bits;
    for (const auto& v : set["vectors"]) {
      const auto key = from_hex(v["key"].get<std::string>());
      const auto message = from_hex(v["message"].get<std::string>());
      // Must stop the test here, because le64 reads bytes 0 to 15 of the key.
      ASSERT_EQ(key.size(), 16u);
      const std::uint64_t k0 = le64(key.data());
      const std::uint64_t k1 = le64(key.data() + 8);
      EXPECT_EQ(hash_hex(algorithm, bits, k0, k1, message.data(), message.size()),
                v["expected"].get<std::string>())
          << algorithm << "/" << bits << " message length " << message.size();
      ++checked;
    }
  }
  // 64 + 64 + 64 + 1 vectors in the four sets.
  EXPECT_EQ(checked, 193u);
}

// The index hashes keys straight out of its table, at any byte offset.
TEST(SipHash, InputAlignmentDoesNotMatter) {
  std::vector<unsigned char> message(70);
  // The cast keeps the low eight bits: i = 7 gives 270, stored as 14.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 37 + 11);
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  // The spare bytes leave room for the largest shift, 7.
  std::vector<unsigned char> shifted(message.size() + 8);
  for (std::size_t offset = 1; offset < 8; ++offset) {
    std::copy(message.begin(), message.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
    const unsigned char* p = shifted.data() + offset;
    // The lengths sit on and around the 8-byte block size; 70 is eight blocks and six bytes left
    // over.
    for (std::size_t len : {0u, 7u, 8u, 9u, 15u, 16u, 63u, 70u}) {
      EXPECT_EQ(siphash13_64(k0, k1, p, len), siphash13_64(k0, k1, message.data(), len));
      EXPECT_EQ(siphash13_128(k0, k1, p, len), siphash13_128(k0, k1, message.data(), len));
      EXPECT_EQ(siphash24_64(k0, k1, p, len), siphash24_64(k0, k1, message.data(), len));
      EXPECT_EQ(siphash24_128(k0, k1, p, len), siphash24_128(k0, k1, message.data(), len));
    }
  }
}

// The length byte in the final block separates inputs that differ only by
// trailing zero bytes.
TEST(SipHash, TrailingZeroBytesChangeTheHash) {
  const unsigned char zeros[16] = {};
  // len stops at 15 because the second call reads len + 1 bytes of a 16-byte array.
  for (std::size_t len = 0; len < 16; ++len) {
    EXPECT_NE(siphash13_128(0, 42, zeros, len), siphash13_128(0, 42, zeros, len + 1)) << len;
  }
}

}  // namespace
