#pragma once
// Building an embedded front-end file table: reading the folder, compressing
// every file, the script policy hashes, the perfect-hash index, and writing the
// table as a blob plus a C++ source that places it in the executable.
//
// vexa_embed (the build step) and the benchmark use it; the run-time side
// only reads the result (context/frontend_files.hpp).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_table.hpp"
#include "support/result/result.hpp"

namespace vexa::embed {

struct InputFile {
  std::string key;  // "/" + path relative to the folder, "/" as separator
  std::vector<std::uint8_t> bytes;
};

// Every regular file under `dir`, recursively, sorted by key.
Result<std::vector<InputFile>> read_folder(const std::filesystem::path& dir);

// The window every stream declares: 2^22 bytes.
inline constexpr int kWindowBits = 22;

// The brotli quality of every stream. Measured on code-like text, 9 decodes
// fastest of 5 to 11 (10 and 11 decode about 1.6 times slower) and is within
// about 5% of 11 in size, at a small fraction of its compression time. Every
// request decompresses anew, so decoding speed counts for more than size.
inline constexpr int kQuality = 9;

// One complete brotli stream of `bytes` with a window of 2^22.
Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> bytes, int quality);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string policy_hash_text(std::span<const std::uint8_t> bytes);

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<context::EmbeddedPair> pairs;  // ceil(n / 5) of them; none for no keys
  std::vector<std::uint32_t> key_at_slot;    // index into the keys, per slot
};

// Finds a seed and displacement pairs that give every key a slot of its own
// (buckets by g, largest first; for each, the first (d1, d2) whose slots are
// all free). Seeds are tried in a fixed sequence, so the result is repeatable.
Result<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys);
// The same with one given seed (the per-page table shares the file index's seed).
Result<PerfectHash> build_perfect_hash_with_seed(std::span<const std::string_view> keys, std::uint64_t seed);

// A table held in memory: what the generated source will contain.
struct TableImage {
  std::vector<std::uint8_t> blob;
  std::uint64_t seed = 0;
  std::vector<context::EmbeddedEntry> files;  // slot order
  std::vector<context::EmbeddedPair> file_pairs;
  std::vector<context::EmbeddedHash> script_hashes;  // ascending by text
  std::uint64_t decompressed_bytes = 0;

  // A view of this image; valid while the image lives and is not changed.
  context::EmbeddedTable view() const;
};

struct BuildOptions {
  unsigned threads = 0;  // 0: one per core
  int quality = kQuality;
};

Result<TableImage> build_table(const std::vector<InputFile>& files, const BuildOptions& options = {});

// Writes <out_dir>/<symbol>.bin (the blob), <out_dir>/<symbol>.cpp (the table
// under the name `symbol`, its blob included with .incbin into read-only data)
// and <out_dir>/include/embedded/<symbol>.hpp (the declaration).
Result<void> write_table_sources(const TableImage& image, const std::filesystem::path& out_dir,
                                 std::string_view symbol);

// Helpers shared with the icon step: writes `bytes` to `path`, and the lines of
// assembler that define the hidden symbol `name` as the contents of `path`.
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::string incbin_source(std::string_view name, const std::filesystem::path& path);

}  // namespace vexa::embed
