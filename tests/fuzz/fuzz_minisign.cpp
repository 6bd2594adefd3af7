// Minisign key and signature files, and verification.
//
// The first byte picks the mode:
//   'S' signs the rest of the input with a fixed key (as the packaging does)
//       and checks that the signature verifies, and that a changed package, a
//       changed trusted comment or another key id does not;
//   'B' decodes the rest as Base64, which must be canonical when accepted;
//   otherwise the rest is "<key file>\0<signature file>\0<data>", parsed and
//       verified as given and in the Base64-wrapped form the update uses.

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "updater/minisign.hpp"

namespace ms = vexa::updater::minisign;

namespace {

// The computed length counts the NUL that sodium_bin2base64 writes, so 3 bytes need a buffer of 5,
// cut back to 4 characters. Empty input gives an empty string.
std::string base64(const std::uint8_t* data, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
std::string base64(std::string_view s) { return base64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

struct KeyPair {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
};

// Built once, on the first call, from a fixed seed and id, so an input gives the same signatures
// in every run. sodium_init has to come before the key is made.
const KeyPair& key_pair() {
  static const KeyPair kp = [] {
    if (sodium_init() < 0) std::abort();
    KeyPair k;
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
    for (std::size_t i = 0; i < k.id.size(); ++i) k.id[i] = static_cast<std::uint8_t>(0xA0 + i);
    return k;
  }();
  return kp;
}

// The encoded line holds 2 tag bytes, 8 id bytes and 32 key bytes, 42 in all. The tag is "Ed"
// whichever way the data is signed.
std::string public_key_file(const KeyPair& k) {
  std::string bin = "Ed";
  bin.append(reinterpret_cast<const char*>(k.id.data()), k.id.size());
  bin.append(reinterpret_cast<const char*>(k.pk.data()), k.pk.size());
  return "untrusted comment: minisign public key\n" + base64(bin) + "\n";
}

// Builds the four lines of a signature file. The comment is written into its line unescaped, so it
// must hold no line break; sign_and_verify filters it first.
std::string signature_file(const KeyPair& k, std::string_view data, std::string_view comment, bool prehashed) {
  std::array<std::uint8_t, 64> sig{};
  if (prehashed) {
    std::array<std::uint8_t, 64> digest{};
    // In this mode the signature covers the 64-byte BLAKE2b hash of the data, not the data itself;
    // the tag "ED" below tells the verifier so.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), k.sk.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         k.sk.data());
  }
  std::string bin = prehashed ? "ED" : "Ed";
  bin.append(reinterpret_cast<const char*>(k.id.data()), k.id.size());
  bin.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  // The second signature covers the 64 bytes of the first, then the comment without its "trusted
  // comment: " label. This ties the comment to this one signature.
  std::string global_input(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_input += comment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_input.data()),
                       global_input.size(), k.sk.data());
  return "untrusted comment: signature\n" + base64(bin) + "\ntrusted comment: " + std::string(comment) + "\n" +
         base64(global.data(), global.size()) + "\n";
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void sign_and_verify(vexa::fuzz::Reader& in) {
  // One byte serves two choices: bit 0 picks hashing, and the top three bits pick the bit to flip
  // later. With 0xA1 the data is hashed, and 0xA1 >> 5 = 5 flips 0x20.
  const std::uint8_t flags = in.byte();
  const bool prehashed = (flags & 1) != 0;
  std::string comment;
  for (char c : in.short_text(64))
    if (c != '\n' && c != '\r' && c != '\0') comment += c;
  const std::uint32_t flip = in.u32();
  const std::string data(in.rest());
  const KeyPair& k = key_pair();
  const std::string pub = base64(public_key_file(k));
  const std::string sig = signature_file(k, data, comment, prehashed);

  auto ok = ms::verify_base64(bytes_of(data), base64(sig), pub);
  FUZZ_CHECK(ok.has_value(), "a good signature was refused:", ok ? "" : ok.error());

  // Empty data has no byte to change, and the modulo would divide by zero.
  if (!data.empty()) {
    std::string changed = data;
    changed[flip % changed.size()] = static_cast<char>(changed[flip % changed.size()] ^ (1 << (flags >> 5)));
    auto bad = ms::verify_base64(bytes_of(changed), base64(sig), pub);
    FUZZ_CHECK(!bad && bad.error() == ms::kInvalidSignature, "a changed package passed");
  }
  std::string other_comment = signature_file(k, data, comment + "x", prehashed);
  // The signature lines of one file with the trusted comment of another.
  auto lines = vexa::fuzz::split(sig, "\n", 5);
  auto other_lines = vexa::fuzz::split(other_comment, "\n", 5);
  const std::string spliced = std::string(lines[0]) + "\n" + std::string(lines[1]) + "\n" + std::string(other_lines[2]) +
                              "\n" + std::string(lines[3]) + "\n";
  auto bad_comment = ms::verify_base64(bytes_of(data), base64(spliced), pub);
  FUZZ_CHECK(!bad_comment && bad_comment.error() == ms::kInvalidSignature, "a changed trusted comment passed");

  // The key bytes stay the same, so the signatures would still hold; only the comparison of ids
  // can refuse this.
  KeyPair other = k;
  other.id[flip % 8] ^= 1;
  auto wrong_id = ms::verify_base64(bytes_of(data), base64(sig), base64(public_key_file(other)));
  FUZZ_CHECK(!wrong_id && wrong_id.error() == ms::kUnexpectedKeyId, "another key id passed");
}

// Encoding the result must give the input back. "QQ==" and "QR==" both carry the byte 'A', but the
// encoder writes only "QQ==", so accepting "QR==" would fail here.
void decode_base64(std::string_view text) {
  auto bin = ms::base64_decode(text);
  if (!bin) {
    FUZZ_CHECK(!bin.error().empty());
    return;
  }
  FUZZ_CHECK(base64(bin->data(), bin->size()) == text, "non-canonical Base64 accepted:", std::string(text));
}

void parse_and_verify(std::string_view rest) {
  // The separator needs its explicit length, since a view built from "\0" alone would be empty.
  // Missing parts become empty texts, and NULs after the second stay in the data.
  auto parts = vexa::fuzz::split(rest, std::string_view("\0", 1), 3);
  while (parts.size() < 3) parts.emplace_back();
  auto key = ms::parse_public_key(parts[0]);
  auto sig = ms::parse_signature(parts[1]);
  if (key && sig) {
    auto r = ms::verify(bytes_of(parts[2]), *sig, *key);
    if (!r)
      FUZZ_CHECK(r.error() == ms::kInvalidSignature || r.error() == ms::kUnexpectedKeyId, r.error());
    else
      FUZZ_CHECK(sig->key_id == key->key_id, "verified under another key id");
  }
  // This runs one way: if the wrapped form verifies, both files must have parsed above. A refusal
  // is not compared.
  auto wrapped = ms::verify_base64(bytes_of(parts[2]), base64(parts[1]), base64(parts[0]));
  if (wrapped) FUZZ_CHECK(key && sig, "the wrapped form verified what the plain form refused");
  // Base64 of garbage as the wrapped texts.
  (void)ms::verify_base64(bytes_of(parts[2]), parts[1], parts[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a mode byte there is nothing to pick, and size - 1 would wrap around.
  if (size == 0) return 0;
  vexa::fuzz::Reader in(data + 1, size - 1);
  switch (data[0]) {
    case 'S':
      sign_and_verify(in);
      break;
    case 'B':
      decode_base64(in.rest());
      break;
    default:
      parse_and_verify(in.rest());
  }
  return 0;
}
