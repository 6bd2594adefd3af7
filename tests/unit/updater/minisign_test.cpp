// Signature verification against the public minisign fixtures and against
// signatures made here with the real tool, then altered one piece at a time.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace vexa::test;
namespace minisign = vexa::updater::minisign;

// Runs the minisign verifier over good sets of data, signature and public key, then over copies in
// which one part was altered, and compares the exact error text. The helpers split a signature or
// key file into lines and decode one of them, so that a case can change chosen bytes and put the
// file together again. The list of altered cases is shared by the stored fixtures and by
// signatures made during the run with generated keys. The last test covers the Base64 decoder,
// whose strictness the other tests have to respect when they pass text from files.
const std::string kData = VEXA_TESTDATA_DIR "/minisign/";

// The strict decoder refuses a line break as an invalid symbol, so Base64 text read from a file
// must lose its line end first. A CRLF pair or several line ends in a row are all removed, and an
// empty string stays empty.
std::string trim_newline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A final newline does not produce an empty last element: "a\nb\n" gives {"a", "b"}, while
// "a\n\nb" keeps the empty line in the middle.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    // For a last line without a newline the end of the text stands in, and the step past it then
    // ends the loop.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// Every line gets a newline, the last one too, so a file that ended without one gains it on the
// way through split_lines and back.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Decodes the Base64 line `index` of a signature file, lets `edit` change the
// bytes and puts it back.
std::string edit_binary_line(const std::string& sig_file, std::size_t index,
                             const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto lines = split_lines(sig_file);
  // Both kinds of file start with a comment line, so index 1 is the signature or the key. In a
  // signature file, index 2 is the trusted comment and index 3 the global signature. A missing
  // line makes at() throw.
  auto bin = minisign::base64_decode(lines.at(index));
  EXPECT_TRUE(bin) << bin.error();
  edit(*bin);
  lines[index] = base64(text_of(*bin));
  return join_lines(lines);
}

TEST(Minisign, PublicFixturesVerifyInBothAlgorithms) {
  const std::string key = trim_newline(read_file(kData + "base64/keyA.pub.b64"));
  for (const char* name : {"file-prehashed.txt", "file-legacy.txt"}) {
    SCOPED_TRACE(name);
    auto data = read_bytes(kData + name);
    // The .b64 fixture is the whole signature file encoded once more, not the signature line
    // inside it.
    auto sig = trim_newline(read_file(kData + "base64/" + name + ".minisig.b64"));
    auto r = minisign::verify_base64(data, sig, key);
    EXPECT_TRUE(r) << r.error();
    // The plain file forms give the same result as the Base64 forms.
    EXPECT_EQ(base64(read_file(kData + name + std::string(".minisig"))), sig);
  }
  auto prehashed = minisign::parse_signature(read_file(kData + "file-prehashed.txt.minisig"));
  auto legacy = minisign::parse_signature(read_file(kData + "file-legacy.txt.minisig"));
  ASSERT_TRUE(prehashed && legacy);
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_FALSE(legacy->prehashed);
  // The words "trusted comment" here belong to the comment's own text. The parser has already
  // removed the prefix that introduces the line.
  EXPECT_EQ(legacy->trusted_comment, "trusted comment for file two (legacy)");
}

TEST(Minisign, KeyIdIsTheOneTheCommentNames) {
  // The comment prints the id as a little-endian 64-bit number.
  auto key = minisign::parse_public_key(read_file(kData + "keyA.pub"));
  ASSERT_TRUE(key) << key.error();
  char hex[17] = {};
  // Bytes are printed from the last to the first: key_id[7] is 0x64 and comes first, key_id[0] is
  // 0xA8 and comes last. Each call writes two digits and a terminator, which the next call
  // overwrites; the final terminator lands in hex[16].
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", key->key_id[static_cast<std::size_t>(7 - i)]);
  EXPECT_EQ(std::string(hex), "641D65265212E6A8");
}

// Each case alters one part of a good (data, signature file, key file) triple.
struct Tamper {
  const char* name;
  // Receives plain file texts, not their outer Base64 form, so a case can edit lines directly.
  std::function<void(std::string& data, std::string& sig_file, std::string& key_file)> alter;
  const char* expected;
};

// An ASSERT failure in here leaves only this function, so the calling test carries on after it.
void run_tamper_cases(const std::string& data, const std::string& sig_file, const std::string& key_file) {
  const std::vector<Tamper> cases = {
      {"flipped byte in the data", [](std::string& d, std::string&, std::string&) { d[d.size() / 2] ^= 0x01; },
       "The signature verification failed"},
      {"extra byte in the data", [](std::string& d, std::string&, std::string&) { d += '\n'; },
       "The signature verification failed"},
      {"flipped byte in the signature",
       [](std::string&, std::string& s, std::string&) {
         // The decoded line holds 2 bytes of algorithm, 8 of key id and 64 of signature. Offset 40
         // therefore lies in the signature, and the algorithm and id checks still pass.
         s = edit_binary_line(s, 1, [](std::vector<std::uint8_t>& b) { b[40] ^= 0x80; });
       },
       "The signature verification failed"},
      {"altered trusted comment",
       [](std::string&, std::string& s, std::string&) {
         auto lines = split_lines(s);
         // The global signature covers the trusted comment, so this must fail although the
         // signature over the data still matches.
         lines[2] += "!";
         s = join_lines(lines);
       },
       "The signature verification failed"},
      {"flipped byte in the global signature",
       [](std::string&, std::string& s, std::string&) {
         s = edit_binary_line(s, 3, [](std::vector<std::uint8_t>& b) { b[5] ^= 0x01; });
       },
       "The signature verification failed"},
      {"other key id in the signature",
       [](std::string&, std::string& s, std::string&) {
         // Offset 2 is the first byte of the key id. The distinct error shows that the ids are
         // compared before the signature is reported as wrong.
         s = edit_binary_line(s, 1, [](std::vector<std::uint8_t>& b) { b[2] ^= 0x01; });
       },
       "The signature was created with a different key than the one provided"},
      {"unknown signature algorithm",
       [](std::string&, std::string& s, std::string&) {
         s = edit_binary_line(s, 1, [](std::vector<std::uint8_t>& b) { b[1] = 'X'; });
       },
       "This signature algorithm is not supported by this implementation"},
      {"key of another algorithm",
       [](std::string&, std::string&, std::string& k) {
         k = edit_binary_line(k, 1, [](std::vector<std::uint8_t>& b) { b[1] = 'D'; });
       },
       "Unexpected signature algorithm"},
      {"signature line cut short",
       [](std::string&, std::string& s, std::string&) {
         // One byte short of the full 74.
         s = edit_binary_line(s, 1, [](std::vector<std::uint8_t>& b) { b.resize(73); });
       },
       "Invalid encoding in minisign data"},
      {"trusted comment line without its prefix",
       [](std::string&, std::string& s, std::string&) {
         auto lines = split_lines(s);
         // Leaves a line that begins with "comment: ", which is still readable text but no longer
         // marked as trusted.
         lines[2] = lines[2].substr(std::string("trusted ").size());
         s = join_lines(lines);
       },
       "Invalid encoding in minisign data"},
      {"global signature missing",
       [](std::string&, std::string& s, std::string&) {
         auto lines = split_lines(s);
         // Removes the global signature itself, because split_lines leaves no empty element after
         // the final newline.
         lines.pop_back();
         s = join_lines(lines);
       },
       "Invalid encoding in minisign data"},
      {"key file of one line",
       [](std::string&, std::string&, std::string& k) { k = split_lines(k).at(0); },
       "Invalid encoding in minisign data"},
  };
  for (const Tamper& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep one alteration from carrying over into the next.
    std::string d = data, s = sig_file, k = key_file;
    c.alter(d, s, k);
    // The outer Base64 is made after the alteration and is well formed, so the error comes from
    // the content and not from this wrapping.
    auto r = minisign::verify_base64(bytes_of(d), base64(s), base64(k));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(Minisign, AlteredPublicFixturesFail) {
  for (const char* name : {"file-prehashed.txt", "file-legacy.txt"}) {
    SCOPED_TRACE(name);
    run_tamper_cases(read_file(kData + name), read_file(kData + name + std::string(".minisig")),
                     read_file(kData + "keyA.pub"));
  }
}

// The framework builds a new object for each test, so keys, folder and signed file are not shared
// between tests.
class MinisignMade : public testing::Test {
 protected:
  void SetUp() override {
    auto a = make_minisign_key(dir_.path(), "a");
    auto b = make_minisign_key(dir_.path(), "b");
    // A fatal failure in SetUp skips the test body, so no test runs with empty keys.
    ASSERT_TRUE(a && b) << "minisign is needed for these tests";
    a_ = *a;
    b_ = *b;
    file_ = dir_ / "package.tar.gz";
    std::string content;
    // The content is the same in every run: "0,7919,15838," and so on.
    for (int i = 0; i < 5000; ++i) content += std::to_string(i * 7919) + ",";
    write_file(file_, content);
  }
  TempFolder dir_;
  MinisignKey a_, b_;
  std::string file_;
};

TEST_F(MinisignMade, SignaturesOfTheToolVerifyAndAlteredOnesFail) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = minisign_sign(a_, file_, "vexa-vuvivi 1.2.3 linux-x86_64", legacy);
    ASSERT_TRUE(sig) << sig.error();
    auto r = minisign::verify_base64(read_bytes(file_), *sig, a_.public_base64);
    EXPECT_TRUE(r) << r.error();
    // The signature file beside the package is the one just made, so signing has to come first in
    // each round.
    run_tamper_cases(read_file(file_), read_file(file_ + ".minisig"), read_file(a_.public_file));
  }
}

TEST_F(MinisignMade, AnotherKeysSignatureFailsEvenWithThisKeysId) {
  auto by_b = minisign_sign(b_, file_, "signed by b");
  ASSERT_TRUE(by_b) << by_b.error();

  auto r = minisign::verify_base64(read_bytes(file_), *by_b, a_.public_base64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");

  // The same signature relabelled with a's key id gets past the id check and
  // is then refused by the key itself.
  auto a_key = minisign::parse_public_key(read_file(a_.public_file));
  ASSERT_TRUE(a_key);
  std::string relabelled = edit_binary_line(read_file(file_ + ".minisig"), 1, [&](std::vector<std::uint8_t>& b) {
    // Overwrites bytes 2 to 9, leaving b's algorithm and signature bytes as they were.
    std::copy(a_key->key_id.begin(), a_key->key_id.end(), b.begin() + 2);
  });
  r = minisign::verify_base64(read_bytes(file_), base64(relabelled), a_.public_base64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The signature verification failed");
}

TEST(MinisignBase64, StrictDecoding) {
  struct Case {
    const char* input;
    const char* expected;  // decoded text, or the failure
    bool ok;
  };
  // "QR==" differs from "QQ==" only in bits that decode to nothing: R is 17, or 010001, and its
  // last four bits must be zero when a single byte is encoded. Symbols are reported by character
  // code with an offset counted from zero, so the newline after "QUJD" is symbol 10 at offset 4.
  const Case cases[] = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"QQ", "Invalid padding", false},
      {"QQ=", "Invalid padding", false},
      {"Q===", "Invalid padding", false},
      {"QQ==QUJD", "Invalid padding", false},
      {"QUJD\n", "Invalid symbol 10, offset 4.", false},
      {"QU*D", "Invalid symbol 42, offset 2.", false},
      {"QR==", "Invalid last symbol 82, offset 1.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = minisign::base64_decode(c.input);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(text_of(*r), c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // A signature text that is not Base64 fails with the decoder's text.
  auto data = read_bytes(kData + "file-prehashed.txt");
  // Data and key are good here, so the three unpadded characters are the only cause of failure.
  auto r = minisign::verify_base64(data, "abc", trim_newline(read_file(kData + "base64/keyA.pub.b64")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid padding");
}

}  // namespace
