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
//   bench_embed [--mb <total size>] [--reps <rounds>] [--quality <1-11, all files>]

#include <algorithm>
#include <array>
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

// A pool of statements of minified-script-like text (keywords, a few hundred
// short identifiers, numbers, punctuation). Real bundles repeat themselves a
// lot; drawing statements from the pool with a skewed choice gives text that
// compresses about as far.
struct TextPool {
  std::vector<std::string> identifiers, statements;

  explicit TextPool(Rng& r) {
    for (int i = 0; i < 600; ++i) {
      std::string id(1, static_cast<char>('a' + r.below(26)));
      const std::size_t extra = r.below(3) == 0 ? 3 + r.below(8) : r.below(3);
      for (std::size_t k = 0; k < extra; ++k) id += static_cast<char>('a' + r.below(26));
      identifiers.push_back(id);
    }
    for (int i = 0; i < 4000; ++i) {
      std::string st;
      const std::size_t tokens = 4 + r.below(30);
      for (std::size_t t = 0; t < tokens; ++t) {
        switch (r.below(7)) {
          case 0:
          case 1: st += kWords[r.below(std::size(kWords))]; break;
          case 2:
          case 3: st += identifiers[r.below(r.below(4) == 0 ? identifiers.size() : 40)]; break;
          case 4: st += std::to_string(r.below(r.below(2) ? 10 : 100000)); break;
          default: st += kPunct[r.below(std::size(kPunct))]; break;
        }
        if (r.below(5) == 0) st += ' ';
      }
      statements.push_back(st + ";");
    }
  }
  const std::string& pick(Rng& r) const {
    // Skewed towards the front of the pool: u^3 of a uniform u.
    const double u = static_cast<double>(r.next() % 1000000) / 1e6;
    return statements[static_cast<std::size_t>(u * u * u * static_cast<double>(statements.size()))];
  }
};

std::string script_text(Rng& r, const TextPool& pool, std::size_t size, bool lines = false) {
  std::string s;
  s.reserve(size + 256);
  while (s.size() < size) {
    if (lines) s += std::string(2 * (1 + r.below(4)), ' ');
    s += pool.pick(r);
    if (r.below(20) == 0) s += std::to_string(r.next() % 1000000);  // a literal that does not repeat
    s += lines ? "\\n" : (r.below(300) == 0 ? "\n" : "");
  }
  s.resize(size);
  return s;
}

// Source-map-like JSON: VLQ-looking mappings, then the sources' text.
std::string source_map_text(Rng& r, const TextPool& pool, std::size_t size) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s = "{\"version\":3,\"sources\":[\"../src/main.tsx\",\"../node_modules/lib/index.js\"],\"mappings\":\"";
  const std::size_t mappings = size / 4;
  while (s.size() < mappings) {
    s += "AAAA";
    const std::size_t n = r.below(4);
    for (std::size_t i = 0; i < n; ++i) s += kB64[r.below(r.below(4) == 0 ? 64 : 12)];
    s += r.below(10) == 0 ? ';' : ',';
  }
  s += "\",\"sourcesContent\":[\"";
  s += script_text(r, pool, size > s.size() + 8 ? size - s.size() - 8 : 0, true);
  s += "\"]}";
  s.resize(size, ' ');
  return s;
}

// A page like a bundler's index.html: head, preloads of the chunks, an inline
// script and style, the mount point.
std::string index_page(const std::vector<std::string>& scripts) {
  std::string s =
      "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
      "    <link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon-32x32.png\" />\n"
      "    <link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" href=\"/favicon-16x16.png\" />\n"
      "    <link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/apple-touch-icon.png\" />\n"
      "    <link rel=\"manifest\" href=\"/site.webmanifest\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <title>Reader</title>\n"
      "    <script>\n      if (window.__SHELL__) {\n        var s = document.createElement(\"style\");\n"
      "        s.textContent = \"html,body{height:100lvh;touch-action:pan-x pan-y;-webkit-touch-callout:none;"
      "overscroll-behavior:none}\";\n        document.head.appendChild(s);\n      }\n    </script>\n";
  for (const std::string& key : scripts) {
    if (s.size() > 2500) break;
    s += "    <link rel=\"modulepreload\" crossorigin href=\"" + key + "\">\n";
  }
  s += "    <script type=\"module\" crossorigin src=\"" + scripts.front() + "\"></script>\n"
       "    <link rel=\"stylesheet\" href=\"/styles/sheet0.css\">\n  </head>\n  <body>\n"
       "    <noscript>You need to enable JavaScript to run this app.</noscript>\n"
       "    <div id=\"root\"></div>\n  </body>\n</html>\n";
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
  const TextPool pool(r);
  std::vector<InputFile> files;
  std::vector<std::string> script_keys;
  // 45 scripts (16.6 MB) and 44 source maps (55.5 MB, one of 29.5 MB).
  for (int i = 0; i < 45; ++i) {
    const std::string name = i == 0 ? "index" : i == 44 ? "pdf.worker" : "chunk" + std::to_string(i);
    const std::string key = "/assets/" + name + "-" + std::to_string(100000 + i * 7) + ".js";
    script_keys.push_back(key);
    const double js = i == 0 ? 6.1e6 : i == 44 ? 2.2e6 : 8.3e6 / 43;
    files.push_back({key, bytes_of(script_text(r, pool, sz(js)))});
    if (i != 44) {
      const double map = i == 0 ? 29.5e6 : 26.0e6 / 43;
      files.push_back({key + ".map", bytes_of(source_map_text(r, pool, sz(map)))});
    }
  }
  files.push_back({"/index.html", bytes_of(index_page(script_keys))});  // not scaled: the latency probe
  files.push_back({"/embed/youtube.html", bytes_of("<!doctype html><html><body><script>" +
                                                   script_text(r, pool, 900) + "</script></body></html>")});
  for (int i = 0; i < 4; ++i)
    files.push_back({"/styles/sheet" + std::to_string(i) + ".css", bytes_of(script_text(r, pool, sz(2.3e6 / 4)))});
  for (int i = 0; i < 67; ++i)
    files.push_back({"/assets/font" + std::to_string(i) + ".woff2", binary_data(r, sz(9.7e6 / 67), true)});
  for (int i = 0; i < 67; ++i)
    files.push_back({"/assets/image" + std::to_string(i) + ".png", binary_data(r, sz(7.4e6 / 67), false)});
  for (int i = 0; i < 6; ++i)
    files.push_back({"/text/licence" + std::to_string(i) + ".txt", bytes_of(script_text(r, pool, sz(4000)))});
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
  int quality = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--mb") total_mb = std::atof(argv[i + 1]);
    else if (a == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--quality") quality = std::atoi(argv[i + 1]);
  }
  if (sodium_init() < 0) return 1;

  auto t0 = Clock::now();
  const std::vector<InputFile> input = make_front_end(total_mb);
  std::uint64_t total = 0;
  for (const InputFile& f : input) total += f.bytes.size();
  std::printf("front end: %zu files, %.1f MB (generated in %.2f s)\n", input.size(), total / 1e6, seconds_since(t0));

  t0 = Clock::now();
  vexa::embed::BuildOptions options;
  if (quality > 0) options.quality = quality;
  auto image = vexa::embed::build_table(input, options);
  if (!image) {
    std::fprintf(stderr, "bench_embed: %s\n", image.error().c_str());
    return 1;
  }
  std::printf("table: %.1f MB compressed, %zu pairs (built in %.2f s on all cores, quality %s)\n",
              image->blob.size() / 1e6, image->file_pairs.size(), seconds_since(t0),
              std::to_string(options.quality).c_str());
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

  // (a) Every key. The three ways take turns file by file, and each file's
  // best time over the rounds counts, which keeps other load on the machine
  // out of the figures as far as possible.
  constexpr int kWays = 3;
  const char* const way_names[kWays] = {"lookup", "BrotliDecoderDecompress, new buffer of known size",
                                        "BrotliDecoderDecompress, one buffer reused"};
  std::vector<std::array<double, kWays>> best(entries.size(), {1e9, 1e9, 1e9});
  std::vector<std::unique_ptr<std::uint8_t[]>> reused;
  for (std::size_t s : sizes) reused.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(s + 1));
  std::size_t sink = 0;
  bool failed = false;
  // One way's run over file i; the ways start in turn, so that none always
  // finds the allocator in the state another one left.
  auto run = [&](int way, std::size_t i) {
    const auto& [key, data] = entries[i];
    const auto t = Clock::now();
    std::size_t n = sizes[i];
    if (way == 0) {
      sink += files.lookup(key)->size();
    } else if (way == 1) {
      auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(sizes[i]);
      failed |= BrotliDecoderDecompress(data.size(), data.data(), &n, buf.get()) != BROTLI_DECODER_RESULT_SUCCESS;
      sink += n + buf[n / 2];
    } else {
      failed |=
          BrotliDecoderDecompress(data.size(), data.data(), &n, reused[i].get()) != BROTLI_DECODER_RESULT_SUCCESS;
      sink += n;
    }
    best[i][static_cast<std::size_t>(way)] = std::min(best[i][static_cast<std::size_t>(way)], seconds_since(t));
  };
  for (int rep = 0; rep < reps; ++rep)
    for (std::size_t i = 0; i < entries.size(); ++i)
      for (int k = 0; k < kWays; ++k) run((k + rep + static_cast<int>(i)) % kWays, i);
  if (failed) return 1;
  std::array<double, kWays> seconds{};
  for (const auto& b : best)
    for (int w = 0; w < kWays; ++w) seconds[w] += b[w];
  const double mb = static_cast<double>(total) / 1e6;
  std::printf("(a) every key once (%.1f MB), best of %d rounds per file:\n", mb, reps);
  for (int w = 0; w < kWays; ++w) {
    std::printf("    %-52s %7.1f MB/s", way_names[w], mb / seconds[w]);
    if (w > 0) std::printf("   lookup / this = %.3f", seconds[w] / seconds[0]);
    std::printf("\n");
  }
  const auto largest = static_cast<std::size_t>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
  std::printf("    largest file %.*s (%.1f MB): lookup %.1f ms, new buffer %.1f ms, reused %.1f ms\n",
              static_cast<int>(entries[largest].first.size()), entries[largest].first.data(),
              static_cast<double>(sizes[largest]) / 1e6, best[largest][0] * 1e3, best[largest][1] * 1e3,
              best[largest][2] * 1e3);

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
