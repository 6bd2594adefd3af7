// vexa_embed: the build step that turns a front-end folder into an embedded
// file table.
//
//   vexa_embed --dir <folder> --out <output folder> --symbol <C identifier>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <sodium.h>

#include "table_builder.hpp"

namespace {

// Accepts ASCII letters, digits and underscores with no leading digit: "_a1" passes, "1a" and ""
// fail. The symbol becomes a C++ variable, an assembler label and part of file names, so it is
// checked before any work starts.
bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Exit code 2 means a bad command line; failures of the work itself return 1.
int usage() {
  std::fputs("usage: vexa_embed --dir <folder> --out <output folder> --symbol <C identifier>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, out, symbol;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Every option takes a value, so a trailing "--out" ends here before argv[++i] could step past
    // the arguments.
    if (i + 1 >= argc) return usage();
    if (a == "--dir") dir = argv[++i];
    else if (a == "--out") out = argv[++i];
    else if (a == "--symbol") symbol = argv[++i];
    else return usage();
  }
  if (dir.empty() || out.empty() || !is_identifier(symbol)) return usage();
  // Must come before build_table, which hashes scripts with libsodium. A repeated start returns 1,
  // so only negative values are failures.
  if (sodium_init() < 0) {
    std::fputs("vexa_embed: libsodium failed to start\n", stderr);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto files = vexa::embed::read_folder(dir);
  if (!files) {
    std::fprintf(stderr, "vexa_embed: %s\n", files.error().c_str());
    return 1;
  }
  auto image = vexa::embed::build_table(*files);
  if (!image) {
    std::fprintf(stderr, "vexa_embed: %s\n", image.error().c_str());
    return 1;
  }
  // Output is written last, so a failed read or build leaves the output folder untouched.
  if (auto ok = vexa::embed::write_table_sources(*image, out, symbol); !ok) {
    std::fprintf(stderr, "vexa_embed: %s\n", ok.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The stored size is the whole blob: keys, hash texts and padding as well as compressed streams.
  std::printf("vexa_embed: %s: %zu files, %llu bytes stored as %zu, %zu scripts hashed, %zu pairs (%.2f s)\n",
              symbol.c_str(), files->size(), static_cast<unsigned long long>(image->decompressed_bytes),
              image->blob.size(), image->script_hashes.size(), image->file_pairs.size(), seconds);
  return 0;
}
