// bench_embed: lookups in an embedded file table against plain brotli
// decompression of the same streams.
//
// Generates a front end in memory (script-like text, source-map-like JSON,
// binary files; about 92 MB in some 240 files by default), builds the table
// with the build step's own code, then measures
//   (a) a lookup of every key, as decompressed MB/s, against
//       BrotliDecoderDecompress into a buffer of the known size, and
//   (b) the median time of one lookup of "/index.html".
//
//   bench_embed [--mb <total size>] [--reps <rounds>]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/decode.h>
#include <sodium.h>

#include "context/frontend_files.hpp"
#include "table_builder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vexa::embed::InputFile;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

constexpr std::string_view kWords[] = {
    "function", "return", "const", "let", "var", "this", "null", "undefined", "true", "false", "if", "else",
    "for", "while", "new", "typeof", "async", "await", "import", "export", "default", "class", "extends",
    "props", "state", "children", "render", "useState", "useEffect", "document", "window", "length", "push",
    "map", "filter", "reduce", "Object", "Array", "Promise", "then", "catch", "value", "key", "index", "page",
    "reader", "annotation", "highlight", "chapter", "offset", "width", "height", "style", "className"};
constexpr std::string_view kPunct[] = {"(", ")", "{", "}", ";", ",", ".", "=", "=>", "===", "&&", "||", "?", ":",
                                       "+", "[", "]", "!"};

// Minified-script-like text: keywords, short identifiers, numbers and punctuation.
std::string script_text(Rng& r, std::size_t size) {
  std::string s;
  s.reserve(size + 64);
  while (s.size() < size) {
    switch (r.below(6)) {
      case 0:
      case 1: s += kWords[r.below(std::size(kWords))]; break;
      case 2:
        s += static_cast<char>('a' + r.below(26));
        if (r.below(2)) s += static_cast<char>('a' + r.below(26));
        if (r.below(3) == 0) s += std::to_string(r.below(100));
        break;
      case 3: s += std::to_string(r.below(100000)); break;
      default: s += kPunct[r.below(std::size(kPunct))]; break;
    }
    if (r.below(4) == 0) s += ' ';
    if (r.below(200) == 0) s += '\n';
  }
  s.resize(size);
  return s;
}

// Source-map-like JSON: VLQ-looking mappings and the sources' text.
std::string source_map_text(Rng& r, std::size_t size) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s = "{\"version\":3,\"sources\":[\"../src/main.tsx\",\"../node_modules/lib/index.js\"],\"mappings\":\"";
  const std::size_t mappings = size * 2 / 5;
  while (s.size() < mappings) {
    const std::size_t n = 1 + r.below(r.below(4) == 0 ? 7 : 4);
    for (std::size_t i = 0; i < n; ++i) s += kB64[r.below(r.below(3) == 0 ? 64 : 16)];
    s += r.below(12) == 0 ? ';' : ',';
  }
  s += "\",\"sourcesContent\":[\"";
  while (s.size() + 8 < size) {
    s += "  ";
    std::string line = script_text(r, 20 + r.below(60));
    for (char& c : line)
      if (c == '\n') c = ' ';
    s += line;
    s += "\\n";
  }
  s += "\"]}";
  s.resize(size, ' ');
  return s;
}

// Binary data: mostly random bytes (as in compressed images), with some
// repeated tables (as in fonts) when `structured`.
std::vector<std::uint8_t> binary_data(Rng& r, std::size_t size, bool structured) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(r.next() >> 24);
  if (structured) {
    for (std::size_t i = 0; i + 64 < size; i += 256) std::memcpy(&b[i], &b[0], 64);
  }
  return b;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<InputFile> make_front_end(double total_mb) {
  const double scale = total_mb / 92.0;
  auto sz = [&](double bytes) { return static_cast<std::size_t>(std::max(64.0, bytes * scale)); };
  Rng r{0x9e3779b97f4a7c15ULL};
  std::vector<InputFile> files;
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Reader</title>"
                     "<script type=\"module\" src=\"/assets/index-a1b2c3.js\"></script></head><body><div id=\"root\">";
  while (page.size() < 2800) page += "<noscript>" + script_text(r, 60) + "</noscript>";
  page += "</div></body></html>";
  files.push_back({"/index.html", bytes_of(page)});  // not scaled: it is the latency probe
  files.push_back({"/embed/youtube.html", bytes_of("<!doctype html>" + script_text(r, 1000))});
  // 45 scripts (16.6 MB) and 44 source maps (55.5 MB, one of 29.5 MB).
  for (int i = 0; i < 45; ++i) {
    const std::string name = i == 0 ? "index" : i == 44 ? "pdf.worker" : "chunk" + std::to_string(i);
    const std::string key = "/assets/" + name + "-" + std::to_string(100000 + i * 7) + ".js";
    const double js = i == 0 ? 6.1e6 : i == 44 ? 2.2e6 : 8.3e6 / 43;
    files.push_back({key, bytes_of(script_text(r, sz(js)))});
    if (i != 44) {
      const double map = i == 0 ? 29.5e6 : 26.0e6 / 43;
      files.push_back({key + ".map", bytes_of(source_map_text(r, sz(map)))});
    }
  }
  for (int i = 0; i < 4; ++i)
    files.push_back({"/styles/sheet" + std::to_string(i) + ".css", bytes_of(script_text(r, sz(2.3e6 / 4)))});
  for (int i = 0; i < 67; ++i)
    files.push_back({"/assets/font" + std::to_string(i) + ".woff2", binary_data(r, sz(9.7e6 / 67), true)});
  for (int i = 0; i < 67; ++i)
    files.push_back({"/assets/image" + std::to_string(i) + ".png", binary_data(r, sz(7.4e6 / 67), false)});
  for (int i = 0; i < 6; ++i)
    files.push_back({"/text/licence" + std::to_string(i) + ".txt", bytes_of(script_text(r, sz(4000)))});
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
  return files;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double total_mb = 92;
  int reps = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--mb") total_mb = std::atof(argv[i + 1]);
    else if (a == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
  }
  if (sodium_init() < 0) return 1;

  auto t0 = Clock::now();
  const std::vector<InputFile> input = make_front_end(total_mb);
  std::uint64_t total = 0;
  for (const InputFile& f : input) total += f.bytes.size();
  std::printf("front end: %zu files, %.1f MB (generated in %.2f s)\n", input.size(), total / 1e6, seconds_since(t0));

  t0 = Clock::now();
  auto image = vexa::embed::build_table(input);
  if (!image) {
    std::fprintf(stderr, "bench_embed: %s\n", image.error().c_str());
    return 1;
  }
  std::printf("table: %.1f MB compressed, %zu pairs (built in %.2f s on all cores)\n", image->blob.size() / 1e6,
              image->file_pairs.size(), seconds_since(t0));
  const vexa::context::EmbeddedTable table = image->view();
  const vexa::context::FrontEndFiles files(table);
  const auto entries = files.entries();

  // Decompressed sizes, from a first pass that also checks every lookup.
  std::vector<std::size_t> sizes;
  for (const auto& [key, data] : entries) {
    auto body = files.lookup(key);
    const auto it = std::find_if(input.begin(), input.end(), [&](const InputFile& f) { return f.key == key; });
    if (!body || it == input.end() || *body != it->bytes) {
      std::fprintf(stderr, "bench_embed: lookup of %.*s is wrong\n", static_cast<int>(key.size()), key.data());
      return 1;
    }
    sizes.push_back(body->size());
  }

  // (a) Every key, rounds interleaved: lookup, then the baseline.
  std::vector<double> ours, base_alloc, base_reused;
  std::vector<std::unique_ptr<std::uint8_t[]>> reused;
  for (std::size_t s : sizes) reused.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(s + 1));
  std::size_t sink = 0;
  for (int rep = 0; rep < reps; ++rep) {
    auto t = Clock::now();
    for (const auto& [key, data] : entries) sink += files.lookup(key)->size();
    ours.push_back(seconds_since(t));

    t = Clock::now();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(sizes[i]);
      std::size_t n = sizes[i];
      if (BrotliDecoderDecompress(entries[i].second.size(), entries[i].second.data(), &n, buf.get()) !=
          BROTLI_DECODER_RESULT_SUCCESS)
        return 1;
      sink += n + buf[n / 2];
    }
    base_alloc.push_back(seconds_since(t));

    t = Clock::now();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t n = sizes[i];
      if (BrotliDecoderDecompress(entries[i].second.size(), entries[i].second.data(), &n, reused[i].get()) !=
          BROTLI_DECODER_RESULT_SUCCESS)
        return 1;
      sink += n;
    }
    base_reused.push_back(seconds_since(t));
  }
  const double mb = total / 1e6;
  const double ours_rate = mb / median(ours), alloc_rate = mb / median(base_alloc),
               reused_rate = mb / median(base_reused);
  std::printf("(a) every key, median of %d rounds:\n", reps);
  std::printf("    lookup                                       %8.1f MB/s\n", ours_rate);
  std::printf("    BrotliDecoderDecompress, new buffer of size  %8.1f MB/s   ratio %.3f\n", alloc_rate,
              ours_rate / alloc_rate);
  std::printf("    BrotliDecoderDecompress, buffer reused       %8.1f MB/s   ratio %.3f\n", reused_rate,
              ours_rate / reused_rate);

  // (b) One small page, many times.
  const auto index_entry =
      std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "/index.html"; });
  const std::size_t index_size = sizes[static_cast<std::size_t>(index_entry - entries.begin())];
  std::vector<double> lookup_us, base_us;
  for (int i = 0; i < 20001; ++i) {
    auto t = Clock::now();
    auto body = files.lookup("/index.html");
    lookup_us.push_back(seconds_since(t) * 1e6);
    sink += body->size();
    t = Clock::now();
    auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(index_size);
    std::size_t n = index_size;
    BrotliDecoderDecompress(index_entry->second.size(), index_entry->second.data(), &n, buf.get());
    base_us.push_back(seconds_since(t) * 1e6);
    sink += n;
  }
  std::printf("(b) \"/index.html\" (%zu bytes), median of %zu: lookup %.2f us, BrotliDecoderDecompress %.2f us\n",
              index_size, lookup_us.size(), median(lookup_us), median(base_us));
  return sink == 0 ? 1 : 0;
}
