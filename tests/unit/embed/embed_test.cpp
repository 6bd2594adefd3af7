// The embedded file table built from tests/fixtures/frontend by the build step,
// read through FrontEndFiles; request paths; media types; the window icon.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include "context/frontend_files.hpp"
#include "context/window_icon.hpp"
#include "embedded/embed_fixture_table.hpp"
#include "support/siphash/siphash.hpp"
#include "table_builder.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::context::EmbeddedTable;
using vexa::context::FrontEndFiles;
using Bytes = std::vector<std::uint8_t>;

// The root that keys are made relative to, so a file directly in this folder gets a key with a
// single "/". VEXA_TEST_FIXTURES_DIR has to come from the build as a compile definition.
const fs::path kFixture = fs::path(VEXA_TEST_FIXTURES_DIR) / "frontend";

// Opens in binary mode so that no line ending is translated. A file that can't be opened gives an
// empty vector and no error, so a wrong path first shows up as a byte mismatch in some test.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture folder read here, independently of the build step: key -> bytes.
const std::map<std::string, Bytes>& fixture_files() {
  // Filled once, on first use. Initialisation of a local static is thread-safe and the map is
  // const afterwards, so ConcurrentLookupsAgree can read it from its threads without a lock.
  static const std::map<std::string, Bytes> files = [] {
    std::map<std::string, Bytes> m;
    // Directories are visited but skipped. For guide/index.html under the root the key is
    // "/guide/index.html"; generic_string keeps the separators as "/" on every platform, which the
    // table's keys need.
    for (const auto& e : fs::recursive_directory_iterator(kFixture))
      if (e.is_regular_file()) m["/" + e.path().lexically_relative(kFixture).generic_string()] = read_bytes(e.path());
    return m;
  }();
  return files;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds the quoted form that policy_hashes is expected to return. A 32-byte digest takes 44
// base64 characters with padding, so the text is 8 ("'sha256-") + 44 + 1 (closing quote) = 53
// characters, the length PolicyHashesAreTheScriptDigestsForAnyPage checks.
std::string sha256_policy_text(const Bytes& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // The macro's length includes the terminating zero, which lets the buffer be joined below as a C
  // string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// A copy of a table whose blob can be changed: streams can be replaced and
// per-page hash lists added.
struct TableCopy {
  // Entries, pages and hashes refer to this by offset, not by pointer, so their references survive
  // when it grows. Raw pointers and spans into it do not.
  Bytes blob;
  std::vector<vexa::context::EmbeddedEntry> files;
  std::vector<vexa::context::EmbeddedPage> pages;
  std::vector<vexa::context::EmbeddedPair> page_pairs;
  std::vector<vexa::context::EmbeddedHash> page_hashes;
  // Supplies what view() doesn't override, such as the seed, the file pairs and the file count.
  // Its pointers still lead to the original table's storage, which must outlive the copy.
  EmbeddedTable base;

  explicit TableCopy(const EmbeddedTable& t)
      : blob(t.blob, t.blob + t.blob_size), files(t.files, t.files + t.file_count), base(t) {}

  // Adds only at the end, so offsets handed out earlier stay right. The span must not point into
  // blob itself, because the insert may move the storage it is reading from.
  std::uint32_t append(std::span<const std::uint8_t> bytes) {
    const auto offset = static_cast<std::uint32_t>(blob.size());
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    return offset;
  }
  // Finds the entry by comparing key bytes one entry after another, without the hash, so it works
  // independently of the lookup under test. An unknown key records a test failure and yields the
  // first entry, since a reference has to refer to something; the list must therefore not be
  // empty.
  vexa::context::EmbeddedEntry& entry(std::string_view key) {
    for (auto& e : files)
      if (std::string_view(reinterpret_cast<const char*>(blob.data()) + e.key_offset, e.key_length) == key) return e;
    ADD_FAILURE() << "no entry " << key;
    return files.front();
  }
  // The span points into blob and is dangling after an append that reallocates. Copy it before
  // changing the table.
  std::span<const std::uint8_t> stream(std::string_view key) {
    const auto& e = entry(key);
    return {blob.data() + e.data_offset, e.data_length};
  }
  // Redirects the entry to newly appended bytes; the old stream stays in blob, no longer referred
  // to. Key and slot don't change, so hashing still leads here. The recorded decompressed_length
  // is left as it was and may disagree with the new stream.
  void replace_stream(std::string_view key, const Bytes& stream) {
    const std::uint32_t offset = append(stream);
    auto& e = entry(key);
    e.data_offset = offset;
    e.data_length = static_cast<std::uint32_t>(stream.size());
  }
  // Returns a table that borrows this object's vectors: take it after the last change, and keep
  // the copy alive while it is in use. The file count comes from base, which holds because entries
  // are edited in place and not added or removed.
  EmbeddedTable view() const {
    EmbeddedTable t = base;
    t.blob = blob.data();
    t.blob_size = blob.size();
    t.files = files.data();
    t.pages = pages.empty() ? nullptr : pages.data();
    t.page_count = static_cast<std::uint32_t>(pages.size());
    t.page_pairs = page_pairs.empty() ? nullptr : page_pairs.data();
    t.page_pair_count = static_cast<std::uint32_t>(page_pairs.size());
    t.page_hashes = page_hashes.empty() ? nullptr : page_hashes.data();
    t.page_hash_count = static_cast<std::uint32_t>(page_hashes.size());
    return t;
  }
};

class EmbedTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 if the library is already initialised and -1 on
  // failure, so both non-negative results are accepted.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  FrontEndFiles files{embed_fixture_table};
};

TEST_F(EmbedTest, TableHoldsEveryFixtureFileWithOnePairPerFiveKeys) {
  const auto& expected = fixture_files();
  ASSERT_GE(expected.size(), 8u);
  EXPECT_EQ(embed_fixture_table.file_count, expected.size());
  // Rounds up to one pair per five keys: 10 files need 2 pairs, 11 need 3.
  EXPECT_EQ(embed_fixture_table.file_pair_count, (expected.size() + 4) / 5);
  EXPECT_EQ(embed_fixture_table.page_count, 0u);
  EXPECT_EQ(embed_fixture_table.page_pair_count, 0u);
  // Sets, because entries come in slot order while the fixture map is sorted by path.
  std::set<std::string> keys;
  for (const auto& [key, data] : files.entries()) keys.emplace(key);
  std::set<std::string> want;
  for (const auto& [key, bytes] : expected) want.insert(key);
  EXPECT_EQ(keys, want);
}

// Every key sits at the slot the formula gives it (computed here from SipHash
// directly) and decompresses to the file's bytes.
TEST_F(EmbedTest, EveryKeyIsAtItsSlotAndDecompressesToTheFile) {
  const EmbeddedTable& t = embed_fixture_table;
  const auto entries = files.entries();
  for (std::uint32_t slot = 0; slot < entries.size(); ++slot) {
    const std::string_view key = entries[slot].first;
    const auto [h1, h2] = vexa::siphash::siphash13_128(0, t.seed, key.data(), key.size());
    const auto g = static_cast<std::uint32_t>(h1 >> 32);
    const auto f1 = static_cast<std::uint32_t>(h1 & 0xffffffffu);
    const auto f2 = static_cast<std::uint32_t>(h2 & 0xffffffffu);
    const auto& pair = t.file_pairs[g % t.file_pair_count];
    // The sum is kept to 32 bits before the modulo, so wrap-around is part of the formula and a
    // wider type would give other slots. With d1 = 3, f1 = 4, d2 = 1, f2 = 2 and 8 files, mixed is
    // 15 and the slot is 7.
    const std::uint32_t mixed = pair.d1 * f1 + pair.d2 + f2;
    EXPECT_EQ(mixed % t.file_count, slot) << key;

    auto body = files.lookup(key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, fixture_files().at(std::string(key))) << key;
    // Indexing the raw file array by slot also shows that it has the same order as entries().
    EXPECT_EQ(t.files[slot].decompressed_length, body->size()) << key;
  }
}

TEST_F(EmbedTest, KeysNotInTheTableAreAbsent) {
  // The formula gives a slot to any string, so absence has to come from comparing the key stored
  // there. Lookup is exact: case, a trailing space and a doubled "/" all count, and "/guide" is
  // not resolved to its index page as serve_path does.
  for (const char* key : {"index.html", "/index.htm", "/index.html ", "/INDEX.HTML", "/", "", "/guide",
                          "/guide/", "/assets/app-4f2a9c", "/missing.js", "//index.html", "/embed/youtube"})
    EXPECT_FALSE(files.lookup(key)) << '"' << key << '"';
}

TEST_F(EmbedTest, EntriesGiveTheCompressedStreams) {
  for (const auto& [key, data] : files.entries()) {
    const Bytes& file = fixture_files().at(std::string(key));
    // One brotli stream declaring a 2^22-byte window: WBITS code 1, 101.
    ASSERT_FALSE(data.empty()) << key;
    // The low four bits are 1011: the first is 1, the next three are 101, or 5, and the window is
    // 17 + 5 = 22 bits.
    EXPECT_EQ(data[0] & 0x0f, 0x0b) << key;
    // A file stored uncompressed would fail here.
    EXPECT_NE(Bytes(data.begin(), data.end()), file) << key;
    // One byte more than expected, so that a stream decoding to too much isn't cut to a matching
    // length. It also gives the empty fixture file a real buffer. size goes in as the capacity and
    // comes out as the number of bytes written.
    Bytes out(file.size() + 1);
    std::size_t size = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(data.size(), data.data(), &size, out.data()), BROTLI_DECODER_RESULT_SUCCESS)
        << key;
    out.resize(size);
    EXPECT_EQ(out, file) << key;
  }
}

TEST_F(EmbedTest, PolicyHashesAreTheScriptDigestsForAnyPage) {
  std::vector<std::string> want;
  for (const auto& [key, bytes] : fixture_files())
    if (key.ends_with(".js")) want.push_back(sha256_policy_text(bytes));
  // The returned list is compared without sorting it, so policy_hashes must give the hashes in
  // text order, whatever the order of the files.
  std::sort(want.begin(), want.end());
  ASSERT_EQ(want.size(), 2u);
  // The fixture table has no pages, so known paths, an unknown one and the empty string all get
  // the same list.
  for (const char* page : {"/index.html", "/embed/youtube.html", "/guide/index.html", "/not/a/page", ""}) {
    std::vector<std::string> got;
    for (const auto& h : files.policy_hashes(page)) {
      EXPECT_EQ(h.kind, vexa::shell::PolicyHash::Kind::Script);
      EXPECT_EQ(h.text.size(), 53u);
      got.emplace_back(h.text);
    }
    EXPECT_EQ(got, want) << page;
  }
}

// A per-page table (empty in the program's build) adds the page's own list
// after the script hashes, and only for that page.
TEST_F(EmbedTest, PerPageHashesFollowTheScriptHashes) {
  TableCopy copy(embed_fixture_table);
  const std::vector<std::string_view> pages = {"/index.html", "/embed/youtube.html"};
  const std::vector<std::vector<std::string>> lists = {
      {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='", "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"},
      {"'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"}};
  // A table carries one seed, and view() keeps the fixture's. Pages placed with another seed would
  // sit in slots where the lookup doesn't search.
  auto index = vexa::embed::build_perfect_hash_with_seed(pages, embed_fixture_table.seed);
  ASSERT_TRUE(index) << index.error();
  copy.page_pairs = index->pairs;
  copy.pages.resize(pages.size());
  for (std::uint32_t slot = 0; slot < pages.size(); ++slot) {
    // Pages are stored by slot, not in the order of the list above; key_at_slot turns a slot back
    // into an index into pages and lists.
    const std::uint32_t k = index->key_at_slot[slot];
    auto& p = copy.pages[slot];
    p.key_offset = copy.append(bytes_of(pages[k]));
    p.key_length = static_cast<std::uint32_t>(pages[k].size());
    // Taken before this page's hashes are pushed, so each page owns one contiguous run. If
    // "/index.html" is at slot 0 it gets first_hash 0 and count 2, and the other page gets 2 and
    // 1.
    p.first_hash = static_cast<std::uint32_t>(copy.page_hashes.size());
    p.hash_count = static_cast<std::uint32_t>(lists[k].size());
    for (const std::string& text : lists[k])
      copy.page_hashes.push_back({copy.append(bytes_of(text)), static_cast<std::uint32_t>(text.size()),
                                  vexa::context::EmbeddedHashKind::Style});
  }
  // Taken only after the last append, because an append may move the blob. Both it and the copy
  // are locals that outlive with_pages.
  const EmbeddedTable view = copy.view();
  const FrontEndFiles with_pages(view);
  const std::size_t scripts = files.policy_hashes("").size();
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto got = with_pages.policy_hashes(pages[k]);
    ASSERT_EQ(got.size(), scripts + lists[k].size()) << pages[k];
    for (std::size_t i = 0; i < scripts; ++i) EXPECT_EQ(got[i].kind, vexa::shell::PolicyHash::Kind::Script);
    for (std::size_t i = 0; i < lists[k].size(); ++i) {
      EXPECT_EQ(got[scripts + i].text, lists[k][i]);
      EXPECT_EQ(got[scripts + i].kind, vexa::shell::PolicyHash::Kind::Style);
    }
  }
  // Neither path is in the page table, yet the hash still leads each to an occupied slot, so the
  // page key must be compared before its hashes are added.
  EXPECT_EQ(with_pages.policy_hashes("/guide/index.html").size(), scripts);
  EXPECT_EQ(with_pages.policy_hashes("/index.htm").size(), scripts);
}

struct PathCase {
  const char* request;
  const char* key;  // nullptr: not found
};

void expect_served(const vexa::shell::FileProvider& provider, const PathCase& c) {
  // A marker value: when nothing is served, the caller's key must be left alone, not cleared.
  std::string key = "unchanged";
  auto body = vexa::shell::serve_path(provider, c.request, &key);
  if (!c.key) {
    EXPECT_FALSE(body) << '"' << c.request << '"';
    EXPECT_EQ(key, "unchanged");
    return;
  }
  ASSERT_TRUE(body) << '"' << c.request << '"';
  EXPECT_EQ(key, c.key) << '"' << c.request << '"';
  EXPECT_EQ(*body, fixture_files().at(c.key)) << '"' << c.request << '"';
}

TEST_F(EmbedTest, RequestPathsFindTheirFile) {
  // Many rows end at "/index.html" as the fallback: "/embed" is only a folder here, with no page
  // or index of its own, and "/INDEX.HTML" arrives the same way because keys are case-sensitive.
  const PathCase cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/read/1234", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/embed/youtube", "/embed/youtube.html"},
      {"/embed/youtube.html", "/embed/youtube.html"},
      {"/embed", "/index.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/index.html"},  // "/guide/.html" and "/guide//index.html" do not exist
      {"/assets/app-4f2a9c.js.map", "/assets/app-4f2a9c.js.map"},
      {"/assets/app-4f2a9c.js", "/assets/app-4f2a9c.js"},
      {"/.well-known/assetlinks", "/index.html"},  // only ".html" is tried as a suffix
      {"/.well-known/assetlinks.json", "/.well-known/assetlinks.json"},
      {"/images/mark.png", "/images/mark.png"},
      {"/assets/empty.txt", "/assets/empty.txt"},
      {"guide", "/guide/index.html"},               // no leading "/" to remove
      {"//guide/index.html", "/guide/index.html"},  // only one "/" is removed
  };
  for (const PathCase& c : cases) expect_served(files, c);

  // With every count zero there is no page to fall back to, and the lookup has to stop before
  // taking a modulo by zero.
  const EmbeddedTable empty{};
  expect_served(FrontEndFiles(empty), {"/", nullptr});
  expect_served(FrontEndFiles(empty), {"", nullptr});
}

// A stream that no longer decompresses is absent, and the request falls back
// to the page.
TEST_F(EmbedTest, DamagedStreamIsAbsentAndTheRequestFallsBackToThePage) {
  TableCopy original(embed_fixture_table);
  const auto stored = original.stream("/embed/youtube.html");
  // A copy of its own, since the span points into the blob of original.
  const Bytes good(stored.begin(), stored.end());
  struct Damage {
    const char* what;
    Bytes stream;
  };
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes last_byte_cut(good.begin(), good.end() - 1);
  Bytes bad_window = good;
  bad_window[0] = 0x11;  // window code 1, 000, 001: a reserved value
  Bytes trailing = good;
  // The stream before this byte is complete, so a decoder alone could report success;
  // decompress_stream must also insist that all input was used.
  trailing.push_back(0);
  // Not the same as the stream of an empty file, which still has bytes of its own.
  Bytes empty;
  const Damage damages[] = {{"truncated to half", truncated},
                            {"last byte cut", last_byte_cut},
                            {"reserved window code", bad_window},
                            {"a byte after the stream", trailing},
                            {"no bytes", empty}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // A new copy each time, so one kind of damage can't carry over into the next.
    TableCopy copy(embed_fixture_table);
    copy.replace_stream("/embed/youtube.html", d.stream);
    const EmbeddedTable view = copy.view();
    const FrontEndFiles damaged(view);
    EXPECT_FALSE(damaged.lookup("/embed/youtube.html"));
    EXPECT_FALSE(vexa::context::decompress_stream(d.stream));
    expect_served(damaged, {"/embed/youtube.html", "/index.html"});
    expect_served(damaged, {"/embed/youtube", "/index.html"});
    // The other entries are untouched.
    EXPECT_EQ(damaged.lookup("/guide/index.html"), fixture_files().at("/guide/index.html"));
  }
  // The same stream, put back, decodes again (the copy itself is sound).
  TableCopy copy(embed_fixture_table);
  // The control case: it goes through the same append and redirect as the damaged streams, so
  // their failures come from the bytes and not from TableCopy.
  copy.replace_stream("/embed/youtube.html", good);
  const EmbeddedTable view = copy.view();
  EXPECT_EQ(FrontEndFiles(view).lookup("/embed/youtube.html"), fixture_files().at("/embed/youtube.html"));
}

TEST_F(EmbedTest, ConcurrentLookupsAgree) {
  const auto entries = files.entries();
  // Threads count mismatches here and the main thread makes the single assertion after joining.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          // Each thread starts at a different entry and still covers all of them: with 8 entries,
          // thread 3 visits 3 to 7 and then 0 to 2. Different keys are thus decompressed at the
          // same time.
          const std::string key(entries[(i + static_cast<std::size_t>(t)) % entries.size()].first);
          auto body = files.lookup(key);
          if (!body || *body != fixture_files().at(key)) ++wrong;
        }
        // Mixes in a miss. This is the plain lookup, so there is no fallback page.
        if (files.lookup("/read/1234")) ++wrong;
      }
    });
  }
  // Must come before the count is read and before the locals that the threads capture by reference
  // go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The output grows well past the stream's own length (its first capacity)
// for data that compresses far, and the recorded size is only a hint: too
// small, too large or missing, the content is the stream's.
TEST(DecompressStream, GrowsFarBeyondTheCompressedLengthWhateverTheHint) {
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"zeros", Bytes(9u << 20, 0)},  // more than one decoder window
      {"short repeat", [] {
         Bytes b;
         for (int i = 0; i < 200000; ++i) b.push_back(static_cast<std::uint8_t>("abcdefg"[i % 7]));
         return b;
       }()},
      {"one byte", Bytes{42}},
      {"empty", Bytes{}},
  };
  for (const auto& [name, input] : inputs) {
    auto stream = vexa::embed::compress(input, 5);
    ASSERT_TRUE(stream) << name;
    // In turn: no hint, exact, too small, too large, and a single byte. For the empty input these
    // come to 0, 0, 0, 1 and 1.
    for (std::size_t hint : {std::size_t{0}, input.size(), input.size() / 2, input.size() * 2 + 1, std::size_t{1}}) {
      auto out = vexa::context::decompress_stream(*stream, hint);
      // The empty input must give a result that is present but holds no bytes; an absent result
      // means failure.
      ASSERT_TRUE(out) << name << " hint " << hint;
      EXPECT_EQ(*out, input) << name << " hint " << hint;
    }
  }
}

TEST(PerfectHash, EveryKeyGetsASlotOfItsOwn) {
  // Sizes on both sides of the five-key step: 5 keys give 1 pair, 6 give 2, 11 give 3. With 0 keys
  // there are no pairs, and the loop over keys never reaches the modulo.
  for (std::size_t n : {0u, 1u, 2u, 5u, 6u, 11u, 237u, 1000u}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    // The views are made once names is complete; growing it afterwards could move the strings they
    // point to.
    std::vector<std::string_view> keys(names.begin(), names.end());
    auto index = vexa::embed::build_perfect_hash(keys);
    ASSERT_TRUE(index) << n << ": " << index.error();
    EXPECT_EQ(index->pairs.size(), (n + 4) / 5) << n;
    ASSERT_EQ(index->key_at_slot.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      const auto h = vexa::context::embedded_key_hash(index->seed, keys[k]);
      const std::uint32_t slot =
          vexa::context::embedded_slot(index->pairs[h.g % index->pairs.size()], h, static_cast<std::uint32_t>(n));
      // Holding for every k, this also proves the slots distinct: a slot records one key, so two
      // keys sharing it couldn't both match.
      EXPECT_EQ(index->key_at_slot[slot], k) << n << " " << keys[k];
    }
  }
  // Equal keys hash alike under every seed, so no choice of seed or pair can separate them and the
  // build has to fail.
  const std::vector<std::string_view> twice = {"/a", "/b", "/a"};
  EXPECT_FALSE(vexa::embed::build_perfect_hash(twice));
}

TEST(MediaType, FromTheKeysExtension) {
  // Only the last extension of the last path segment counts: "/assets/app-1.js.map" is JSON, and
  // the dot in "/dir.js/file" is ignored. Case doesn't matter.
  // "/.well-known/apple-app-site-association" has no extension and still has to come out as JSON.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app-1.js", "text/javascript"},
      {"/assets/app-1.mjs", "text/javascript"},
      {"/assets/app-1.js.map", "application/json"},
      {"/assets/index-1.css", "text/css"},
      {"/.well-known/assetlinks.json", "application/json"},
      {"/.well-known/apple-app-site-association", "application/json"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/browserconfig.xml", "application/xml"},
      {"/Lato/OFL.txt", "text/plain"},
      {"/safari-pinned-tab.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/LOGO.PNG", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.webp", "image/webp"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/f.ttf", "font/ttf"},
      {"/f.otf", "font/otf"},
      {"/m.wasm", "application/wasm"},
      {"/d.pdf", "application/pdf"},
      {"/v.mp4", "video/mp4"},
      {"/v.webm", "video/webm"},
      {"/s.mp3", "audio/mpeg"},
      {"/README", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(vexa::shell::media_type_for(key), type) << key;
}

TEST(WindowIcon, IsTheBundleIconAsOpaqueRgba) {
  const vexa::shell::WindowIcon icon = vexa::context::default_window_icon();
  EXPECT_EQ(icon.width, 512u);
  EXPECT_EQ(icon.height, 512u);
  // 512 x 512 pixels at 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 1048576u);
  std::size_t translucent = 0;
  // Starts at 3 and steps by 4 to visit just the alpha bytes. Counting them gives one failure with
  // a total, not one per pixel.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) translucent += icon.rgba[i] != 255;
  EXPECT_EQ(translucent, 0u);

  png_image image;
  // libpng's simplified API requires a zeroed structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(VEXA_SOURCE_DIR) + "/icons/vexa/android-chrome-512x512.png";
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  // Must be set between the begin and finish calls: it selects 8-bit RGBA output whatever the file
  // holds, and PNG_IMAGE_SIZE computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, the layout the comparison with icon.rgba relies
  // on.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  // The form with four iterators also compares lengths, so a shorter icon fails and isn't read
  // past its end.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin(), icon.rgba.end()));
}

}  // namespace
