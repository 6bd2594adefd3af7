// Look-up over the embedded file table when its streams are damaged.
//
// 'D' + bytes: the bytes as one stream (truncated, corrupted, trailing data,
// anything): decompression answers a buffer or nothing, never more.
// Otherwise the input describes up to four files (key and content), which are
// compressed as the build step does, placed at the slots the index formula
// gives them, and then damaged at input-chosen places. Undamaged files must
// come back byte for byte; a key not in the table is absent; and the page
// handler falls back to "/index.html" (kept intact) for a file whose stream
// no longer decompresses.

#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "context/frontend_files.hpp"
#include "fuzz_support.hpp"

using vexa::context::EmbeddedEntry;
using vexa::context::EmbeddedPair;
using vexa::context::EmbeddedTable;

namespace {

std::vector<std::uint8_t> compress(std::string_view content, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &n, out.data()))
    std::abort();
  out.resize(n);
  return out;
}

struct File {
  std::string key;
  std::string content;
  std::vector<std::uint8_t> stream;
  bool damaged = false;
};

void table_mode(vexa::fuzz::Reader& in) {
  const std::uint64_t seed = in.u32();
  const int quality = in.byte() % 6;
  std::vector<File> files;
  files.push_back({"/index.html", "<!doctype html><title>index</title>", {}, false});
  const int count = in.byte() % 4 + 1;
  for (int i = 0; i < count && !in.empty(); ++i) {
    File f;
    f.key = "/" + std::string(in.short_text(40));
    const std::size_t length = static_cast<std::size_t>(in.byte()) * 8;
    std::string_view pattern = in.short_text(16);
    if (pattern.empty()) pattern = "x";
    while (f.content.size() < length) f.content.append(pattern.substr(0, length - f.content.size()));
    files.push_back(std::move(f));
  }
  for (auto& f : files) f.stream = compress(f.content, quality);
  // Damage: flip a byte, cut the stream short or add bytes after it.
  for (std::size_t i = 1; i < files.size(); ++i) {
    File& f = files[i];
    const std::uint8_t how = in.byte();
    const std::uint32_t where = in.u32();
    switch (how % 4) {
      case 0:
        break;
      case 1:
        if (!f.stream.empty()) {
          const std::uint8_t mask = static_cast<std::uint8_t>(in.byte() | 1);
          f.stream[where % f.stream.size()] ^= mask;
          f.damaged = true;
        }
        break;
      case 2:
        f.stream.resize(f.stream.empty() ? 0 : where % f.stream.size());
        f.damaged = true;
        break;
      case 3:
        f.stream.push_back(static_cast<std::uint8_t>(where));
        f.damaged = true;
        break;
    }
  }

  // The table: every key at the slot the formula gives with one (0, 0) pair;
  // a key whose slot is taken is left out.
  const std::uint32_t n = static_cast<std::uint32_t>(files.size());
  const EmbeddedPair pair{0, 0};
  std::vector<int> slot_file(n, -1);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto h = vexa::context::embedded_key_hash(seed, files[i].key);
    const std::uint32_t s = vexa::context::embedded_slot(pair, h, n);
    bool duplicate = false;
    for (std::uint32_t j = 0; j < i; ++j) duplicate = duplicate || files[j].key == files[i].key;
    if (slot_file[s] < 0 && !duplicate) slot_file[s] = static_cast<int>(i);
  }
  if (slot_file[vexa::context::embedded_slot(pair, vexa::context::embedded_key_hash(seed, "/index.html"), n)] != 0)
    return;  // index.html lost its slot: nothing to fall back to
  std::vector<std::uint8_t> blob;
  std::vector<EmbeddedEntry> entries(n);
  for (std::uint32_t s = 0; s < n; ++s) {
    // An empty slot gets a key that no look-up asks for.
    const File* f = slot_file[s] >= 0 ? &files[static_cast<std::size_t>(slot_file[s])] : nullptr;
    const std::string key = f ? f->key : std::string("\xff unused");
    entries[s].key_offset = static_cast<std::uint32_t>(blob.size());
    entries[s].key_length = static_cast<std::uint32_t>(key.size());
    blob.insert(blob.end(), key.begin(), key.end());
    entries[s].data_offset = static_cast<std::uint32_t>(blob.size());
    entries[s].data_length = f ? static_cast<std::uint32_t>(f->stream.size()) : 0;
    if (f) blob.insert(blob.end(), f->stream.begin(), f->stream.end());
  }
  EmbeddedTable table;
  table.blob = blob.data();
  table.blob_size = blob.size();
  table.seed = seed;
  table.files = entries.data();
  table.file_count = n;
  table.file_pairs = &pair;
  table.file_pair_count = 1;
  const vexa::context::FrontEndFiles provider(table);

  std::map<std::string, const File*> present;
  for (std::uint32_t s = 0; s < n; ++s)
    if (slot_file[s] >= 0) present[files[static_cast<std::size_t>(slot_file[s])].key] = &files[static_cast<std::size_t>(slot_file[s])];

  for (const auto& [key, f] : present) {
    auto got = provider.lookup(key);
    if (!f->damaged) {
      FUZZ_CHECK(got && std::string(got->begin(), got->end()) == f->content, "an intact file changed:", key);
    }
    if (!got && !key.starts_with("//")) {  // (a request "//x" asks for "/x" first)
      // The page handler then tries key.html, key/index.html and index.html.
      const std::string path = key;
      std::string matched;
      auto served = vexa::shell::serve_path(provider, path, &matched);
      const bool other_candidate = present.contains(key + ".html") || present.contains(key + "/index.html");
      if (!other_candidate)
        FUZZ_CHECK(served && matched == "/index.html", "no fall-back to /index.html for:", key, matched);
    }
    FUZZ_CHECK(!provider.lookup(key + "\x01").has_value() || present.contains(key + "\x01"), key);
  }
  (void)provider.entries();
  (void)provider.policy_hashes("/index.html");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 'D') {
    auto out = vexa::context::decompress_stream({data + 1, size - 1});
    if (out) {
      // A complete stream followed by anything is refused.
      std::vector<std::uint8_t> longer(data + 1, data + size);
      longer.push_back(0);
      FUZZ_CHECK(!vexa::context::decompress_stream(longer), "bytes after the end of a stream were accepted");
    }
    return 0;
  }
  vexa::fuzz::Reader in(data + 1, size - 1);
  table_mode(in);
  return 0;
}
