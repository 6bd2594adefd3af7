/*
 * Decodes strict Base64 and checks minisign signatures with libsodium. An update check enters at
 * verify_base64, which unwraps the key text and the signature text, parses each into a struct that
 * owns its bytes, and passes both to verify. Each stage returns the first failure as a Result, so
 * verify sees only fields whose lengths were already checked. The sole shared state is the
 * one-time libsodium start, which the functions that need it trigger themselves.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vexa::updater::minisign {

namespace {

// Concurrent first callers wait here until initialisation has finished. sodium_init answers 1 when
// the library was already started, so only a negative value is fatal.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
  });
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Splits on "\n" and drops one trailing "\r" per line, as text files are read.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final newline adds no empty
  // line: "a\nb\n" gives two lines, and empty text gives none.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Does no bounds check: the caller must already know that `in` holds at least at + N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t at) {
  std::memcpy(out.data(), in.data() + at, N);
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  sodium_ready();
  // The text's size stands for "no padding seen yet"; the first "=" replaces it with its offset.
  std::size_t padding_at = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      if (padding_at == text.size()) padding_at = i;
      continue;
    }
    if (!is_base64_symbol(c))
      return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                  std::to_string(i) + ".");
    if (padding_at != text.size()) return fail("Invalid padding");  // a symbol after "="
  }
  // "QUI=" passes with one "=" and "QQ==" with two; "Q===" has three and fails, as does "QUI",
  // whose length is not a multiple of 4.
  if (text.size() % 4 != 0 || text.size() - padding_at > 2) return fail("Invalid padding");
  // Nothing to decode; libsodium must not be handed the null buffer of an empty vector.
  if (text.empty()) return std::vector<std::uint8_t>{};

  // Upper bound of three bytes per four symbols; "QUI=" reserves 3 and is cut to 2 once the real
  // length is known.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports an early stop through it and not as a failure, so both
  // the result and the pointer are tested.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // Every symbol and the padding are well placed, so what is left is a last
    // symbol whose unused bits are not zero.
    std::size_t last = padding_at - 1;
    // "QR==" ends here: R is 010001, its low four bits are left over and not zero, so the text
    // names symbol 82 at offset 1.
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2) return fail(std::string(kInvalidEncoding));
  auto bin = base64_decode(trim(lines[1]));
  if (!bin) return fail(bin.error());
  // 42 bytes in all: algorithm at 0, key id at 2, key at 10. The exact length makes the indexing
  // and copies below valid.
  if (bin->size() != 2 + 8 + 32) return fail(std::string(kInvalidEncoding));
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return fail(std::string(kUnexpectedAlgorithm));
  PublicKey key;
  copy_into(key.key_id, *bin, 2);
  copy_into(key.key, *bin, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // Four lines are the minimum; further ones are ignored, and so is the content of the first.
  if (lines.size() < 4) return fail(std::string(kInvalidEncoding));
  auto bin = base64_decode(trim(lines[1]));
  if (!bin) return fail(bin.error());
  if (bin->size() != 2 + 8 + 64) return fail(std::string(kInvalidEncoding));
  Signature sig;
  if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  copy_into(sig.key_id, *bin, 2);
  copy_into(sig.signature, *bin, 10);

  constexpr std::string_view kPrefix = "trusted comment: ";
  // Unlike the Base64 lines, this one is not trimmed: verify feeds the comment's exact bytes into
  // the global check, so losing a trailing space would make it fail.
  if (!lines[2].starts_with(kPrefix)) return fail(std::string(kInvalidEncoding));
  sig.trusted_comment = std::string(lines[2].substr(kPrefix.size()));

  auto global = base64_decode(trim(lines[3]));
  if (!global) return fail(global.error());
  if (global->size() != 64) return fail(std::string(kInvalidEncoding));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key) {
  sodium_ready();
  // Compared first so that a wrong key gets its own message; a matching id proves nothing by
  // itself, and both signature checks still follow.
  if (signature.key_id != key.key_id) return fail(std::string(kUnexpectedKeyId));

  int rc;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};  // 64 bytes: BLAKE2b-512
    // The null key of length 0 selects the unkeyed hash.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return fail(std::string(kInvalidSignature));

  // Signing the signature bytes together with the comment ties the two: a comment taken from
  // another signature file fails here. A 10-byte comment gives a 74-byte message.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return fail(std::string(kInvalidSignature));
  return {};
}

Result<void> verify_base64(std::span<const std::uint8_t> data, std::string_view signature_base64,
                           std::string_view public_key_base64) {
  // The outer text is not trimmed, so a trailing newline fails with "Invalid symbol 10". The key
  // is handled before the signature, and its error wins when both are malformed.
  auto key_file = base64_decode(public_key_base64);
  if (!key_file) return fail(key_file.error());
  auto key = parse_public_key(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  if (!key) return fail(key.error());

  auto sig_file = base64_decode(signature_base64);
  if (!sig_file) return fail(sig_file.error());
  auto sig = parse_signature(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
  if (!sig) return fail(sig.error());

  return verify(data, *sig, *key);
}

}  // namespace vexa::updater::minisign
