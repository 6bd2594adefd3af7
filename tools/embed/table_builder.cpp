#include "table_builder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include <brotli/encode.h>
#include <sodium.h>

namespace vexa::embed {

namespace fs = std::filesystem;
using context::EmbeddedEntry;
using context::EmbeddedHash;
using context::EmbeddedHashKind;
using context::EmbeddedPair;

namespace {

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::vector<std::uint8_t> bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) return fail("cannot read " + path.string());
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return fail("cannot read " + path.string());
  return bytes;
}

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Assigns displacement pairs for one seed; false when some bucket finds no pair.
bool try_seed(std::span<const std::string_view> keys, std::uint64_t seed, PerfectHash& out) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t npairs = (n + 4) / 5;
  std::vector<context::EmbeddedKeyHash> hashes(n);
  std::vector<std::vector<std::uint32_t>> buckets(npairs);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes[i] = context::embedded_key_hash(seed, keys[i]);
    buckets[hashes[i].g % npairs].push_back(i);
  }
  std::vector<std::uint32_t> order(npairs);
  for (std::uint32_t b = 0; b < npairs; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> key_at_slot(n, kFree);
  std::vector<std::uint32_t> tried(n, 0);  // generation marks for the slots of the current try
  std::uint32_t generation = 0;
  std::vector<EmbeddedPair> pairs(npairs, EmbeddedPair{0, 0});
  std::vector<std::uint32_t> slots;

  for (std::uint32_t b : order) {
    const std::vector<std::uint32_t>& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        slots.clear();
        bool fits = true;
        for (std::uint32_t k : bucket) {
          const std::uint32_t s = context::embedded_slot({d1, d2}, hashes[k], n);
          if (key_at_slot[s] != kFree || tried[s] == generation) {
            fits = false;
            break;
          }
          tried[s] = generation;
          slots.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < bucket.size(); ++i) key_at_slot[slots[i]] = bucket[i];
        pairs[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  out.seed = seed;
  out.pairs = std::move(pairs);
  out.key_at_slot = std::move(key_at_slot);
  return true;
}

Result<void> check_unique(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  const auto dup = std::adjacent_find(sorted.begin(), sorted.end());
  if (dup != sorted.end()) return fail("perfect hash: the key " + std::string(*dup) + " occurs twice");
  if (keys.size() > std::numeric_limits<std::uint32_t>::max() / 2) return fail("perfect hash: too many keys");
  return {};
}

// Escapes a text for a string literal of both C++ and the assembler.
std::string asm_string_literal(std::string_view text) {
  std::string out = "\\\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += "\\\\\\";
    out += c;
  }
  out += "\\\"";
  return out;
}

}  // namespace

Result<std::vector<InputFile>> read_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("front-end folder: " + dir.string() + " is not a folder");
  std::vector<InputFile> files;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return fail("front-end folder: " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("front-end folder: " + dir.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    const fs::path relative = it->path().lexically_relative(dir);
    auto bytes = read_file(it->path());
    if (!bytes) return fail(bytes.error());
    files.push_back({"/" + relative.generic_string(), std::move(*bytes)});
  }
  if (ec) return fail("front-end folder: " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
  return files;
}

Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> bytes, int quality) {
  std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> enc(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!enc) return fail("brotli: cannot create an encoder");
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));
  std::vector<std::uint8_t> out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 1024));
  std::size_t available_in = bytes.size();
  const std::uint8_t* next_in = bytes.data();
  std::size_t used = 0;
  while (!BrotliEncoderIsFinished(enc.get())) {
    if (used == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     &next_out, nullptr))
      return fail("brotli: compression failed");
    used = static_cast<std::size_t>(next_out - out.data());
  }
  out.resize(used);
  out.shrink_to_fit();
  return out;
}

std::string policy_hash_text(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

Result<PerfectHash> build_perfect_hash_with_seed(std::span<const std::string_view> keys, std::uint64_t seed) {
  if (auto ok = check_unique(keys); !ok) return fail(ok.error());
  PerfectHash out;
  out.seed = seed;
  if (keys.empty()) return out;
  if (!try_seed(keys, seed, out)) return fail("perfect hash: no displacement fits with this seed");
  return out;
}

Result<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys) {
  if (auto ok = check_unique(keys); !ok) return fail(ok.error());
  PerfectHash out;
  for (std::uint64_t attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t seed = splitmix64(0x76657861ULL + attempt);
    if (keys.empty()) {
      out.seed = seed;
      return out;
    }
    if (try_seed(keys, seed, out)) return out;
  }
  return fail("perfect hash: no seed found");
}

context::EmbeddedTable TableImage::view() const {
  context::EmbeddedTable t;
  t.blob = blob.data();
  t.blob_size = blob.size();
  t.seed = seed;
  t.files = files.empty() ? nullptr : files.data();
  t.file_count = static_cast<std::uint32_t>(files.size());
  t.file_pairs = file_pairs.empty() ? nullptr : file_pairs.data();
  t.file_pair_count = static_cast<std::uint32_t>(file_pairs.size());
  t.script_hashes = script_hashes.empty() ? nullptr : script_hashes.data();
  t.script_hash_count = static_cast<std::uint32_t>(script_hashes.size());
  return t;
}

Result<TableImage> build_table(const std::vector<InputFile>& files, const BuildOptions& options) {
  // Compress on several threads, largest files first so the long ones start early.
  std::vector<std::size_t> by_size(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_size[i] = i;
  std::sort(by_size.begin(), by_size.end(),
            [&](std::size_t a, std::size_t b) { return files[a].bytes.size() > files[b].bytes.size(); });
  std::vector<Result<std::vector<std::uint8_t>>> streams(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < by_size.size();) {
      const InputFile& f = files[by_size[i]];
      streams[by_size[i]] = compress(f.bytes, options.quality);
    }
  };
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, files.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; this one does the rest
    }
  }
  work();
  for (std::thread& t : pool) t.join();

  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const InputFile& f : files) keys.push_back(f.key);
  auto index = build_perfect_hash(keys);
  if (!index) return fail(index.error());

  // The script hashes: a set, ascending by byte.
  std::vector<std::string> hash_texts;
  for (const InputFile& f : files)
    if (f.key.ends_with(".js")) hash_texts.push_back(policy_hash_text(f.bytes));
  std::sort(hash_texts.begin(), hash_texts.end());
  hash_texts.erase(std::unique(hash_texts.begin(), hash_texts.end()), hash_texts.end());

  // Blob: keys in slot order, then the hash texts, then the streams (each 16-byte aligned).
  TableImage image;
  image.seed = index->seed;
  image.file_pairs = index->pairs;
  std::uint64_t total = 0;
  for (std::uint32_t k : index->key_at_slot) total += files[k].key.size();
  for (const std::string& h : hash_texts) total += h.size();
  for (const auto& s : streams) {
    if (!s) return fail(s.error());
    total += s->size() + 16;
  }
  if (total >= std::numeric_limits<std::uint32_t>::max()) return fail("file table: more than 4 GiB of data");
  image.blob.reserve(static_cast<std::size_t>(total));
  auto append = [&](std::string_view bytes) {
    const auto offset = static_cast<std::uint32_t>(image.blob.size());
    image.blob.insert(image.blob.end(), bytes.begin(), bytes.end());
    return offset;
  };
  image.files.reserve(files.size());
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const InputFile& f = files[index->key_at_slot[slot]];
    EmbeddedEntry e{};
    e.key_offset = append(f.key);
    e.key_length = static_cast<std::uint32_t>(f.key.size());
    image.files.push_back(e);
  }
  for (const std::string& h : hash_texts)
    image.script_hashes.push_back({append(h), static_cast<std::uint32_t>(h.size()), EmbeddedHashKind::Script});
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const std::uint32_t k = index->key_at_slot[slot];
    image.blob.resize((image.blob.size() + 15) & ~std::size_t{15});
    const std::vector<std::uint8_t>& s = *streams[k];
    image.files[slot].data_offset = append({reinterpret_cast<const char*>(s.data()), s.size()});
    image.files[slot].data_length = static_cast<std::uint32_t>(s.size());
    image.files[slot].decompressed_length =
        files[k].bytes.size() <= std::numeric_limits<std::uint32_t>::max()
            ? static_cast<std::uint32_t>(files[k].bytes.size())
            : 0;
    image.decompressed_bytes += files[k].bytes.size();
  }
  return image;
}

Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

std::string incbin_source(std::string_view name, const fs::path& path) {
  const std::string n(name);
  std::ostringstream s;
  s << "__asm__(\".section .rodata." << n << ",\\\"a\\\",@progbits\\n\"\n"
    << "        \".balign 64\\n\"\n"
    << "        \".type " << n << ", @object\\n\"\n"
    << "        \"" << n << ":\\n\"\n"
    << "        \".incbin " << asm_string_literal(path.string()) << "\\n\"\n"
    << "        \".size " << n << ", . - " << n << "\\n\"\n"
    << "        \".previous\\n\");\n"
    << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char " << n << "[];\n";
  return s.str();
}

Result<void> write_table_sources(const TableImage& image, const fs::path& out_dir, std::string_view symbol) {
  std::error_code ec;
  fs::create_directories(out_dir / "include" / "embedded", ec);
  if (ec) return fail("cannot create " + out_dir.string() + ": " + ec.message());
  const std::string sym(symbol);
  const fs::path blob_path = fs::absolute(out_dir / (sym + ".bin"), ec);
  if (ec) return fail("cannot resolve " + out_dir.string() + ": " + ec.message());
  if (auto ok = write_file(blob_path, image.blob); !ok) return ok;

  std::ostringstream h;
  h << "#pragma once\n// Generated by vexa_embed; do not edit.\n#include \"context/embedded_table.hpp\"\n\n"
    << "extern const vexa::context::EmbeddedTable " << sym << ";\n";
  const std::string header = h.str();

  const std::string blob_name = sym + "_blob";
  std::ostringstream c;
  c << "// Generated by vexa_embed; do not edit.\n#include \"embedded/" << sym << ".hpp\"\n\n"
    << incbin_source(blob_name, blob_path) << "\nnamespace {\n";
  if (!image.files.empty()) {
    c << "constexpr vexa::context::EmbeddedEntry kFiles[] = {\n";
    for (const EmbeddedEntry& e : image.files)
      c << "    {" << e.key_offset << "u, " << e.key_length << "u, " << e.data_offset << "u, " << e.data_length
        << "u, " << e.decompressed_length << "u},\n";
    c << "};\n";
  }
  if (!image.file_pairs.empty()) {
    c << "constexpr vexa::context::EmbeddedPair kFilePairs[] = {\n";
    for (const EmbeddedPair& p : image.file_pairs) c << "    {" << p.d1 << "u, " << p.d2 << "u},\n";
    c << "};\n";
  }
  if (!image.script_hashes.empty()) {
    c << "constexpr vexa::context::EmbeddedHash kScriptHashes[] = {\n";
    for (const EmbeddedHash& s : image.script_hashes)
      c << "    {" << s.text_offset << "u, " << s.text_length << "u, vexa::context::EmbeddedHashKind::"
        << (s.kind == EmbeddedHashKind::Style ? "Style" : "Script") << "},\n";
    c << "};\n";
  }
  c << "}  // namespace\n\n"
    << "constinit const vexa::context::EmbeddedTable " << sym << " = {\n"
    << "    .blob = " << blob_name << ",\n"
    << "    .blob_size = " << image.blob.size() << "u,\n"
    << "    .seed = " << image.seed << "ull,\n"
    << "    .files = " << (image.files.empty() ? "nullptr" : "kFiles") << ",\n"
    << "    .file_count = " << image.files.size() << "u,\n"
    << "    .file_pairs = " << (image.file_pairs.empty() ? "nullptr" : "kFilePairs") << ",\n"
    << "    .file_pair_count = " << image.file_pairs.size() << "u,\n"
    << "    .script_hashes = " << (image.script_hashes.empty() ? "nullptr" : "kScriptHashes") << ",\n"
    << "    .script_hash_count = " << image.script_hashes.size() << "u,\n"
    << "    // The per-page policy table is empty: no pages, no pairs, the same seed.\n"
    << "};\n";
  const std::string source = c.str();

  const std::string_view hv(header), cv(source);
  if (auto ok = write_file(out_dir / "include" / "embedded" / (sym + ".hpp"),
                           {reinterpret_cast<const std::uint8_t*>(hv.data()), hv.size()});
      !ok)
    return ok;
  return write_file(out_dir / (sym + ".cpp"), {reinterpret_cast<const std::uint8_t*>(cv.data()), cv.size()});
}

}  // namespace vexa::embed
