#pragma once
// Verification of minisign signatures, as update packages are signed.
//
// A public-key file is two lines: an untrusted comment, then the Base64 of
// "Ed" + 8-byte key id + 32-byte Ed25519 key. A signature file is four lines:
// an untrusted comment; the Base64 of the algorithm ("ED": the signature is
// over the BLAKE2b-512 hash of the file, "Ed": over the file itself) + key id +
// 64-byte signature; "trusted comment: " and its text; the Base64 of the
// global signature over the signature bytes followed by the trusted comment.
// The update service and the configuration carry each whole file Base64-encoded
// once more.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 (padded, no whitespace). Failures: "Invalid symbol
// <byte>, offset <n>.", "Invalid padding" (missing, misplaced or excess "="),
// "Invalid last symbol <byte>, offset <n>." (bits left over that are not zero).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The text of a public-key or signature file (not Base64-wrapped).
Result<PublicKey> parse_public_key(std::string_view file_text);
Result<Signature> parse_signature(std::string_view file_text);

// Checks the key id, the signature over `data` and the global signature.
Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key);

// The update form: both the signature and the key are Base64 of their files.
Result<void> verify_base64(std::span<const std::uint8_t> data, std::string_view signature_base64,
                           std::string_view public_key_base64);

// Texts of the failures.
inline constexpr std::string_view kInvalidSignature = "The signature verification failed";
inline constexpr std::string_view kUnexpectedKeyId = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

}  // namespace vexa::updater::minisign
