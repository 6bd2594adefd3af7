// Verifies and unpacks a 100 MiB update package the way the updater does
// (signature check with libsodium, then the safe libarchive unpack) and
// compares it with `minisign -V` followed by `tar -xzf` of the same files in
// the same run. Prints the times and the speed ratio (theirs / ours: above 1
// means the updater is faster).
//
//   bench_updater [rounds=3]

#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so differences are true elapsed
// times.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives the command's exit code, or -1 if it could not be started or did not exit normally.
// Callers only compare the result with 0.
int sh(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The work directory can come from TMPDIR, so paths are quoted before they go into a shell
// command.
std::string quote(const std::string& s) { return vexa::updater::shell_quote(s); }

// Sizes the buffer from the file's length and fills it with one read, which avoids regrowing it
// for a large package. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::vector<std::uint8_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = std::fread(out.data(), 1, out.size(), f);
  // Trims the buffer to what was really read if that was less than the reported size.
  out.resize(got);
  std::fclose(f);
  return out;
}

std::string base64_file(const std::string& path) {
  auto bytes = read_all(path);
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing NUL: 3 input bytes give 4 characters and a length of 5,
  // cut back to 4 here.
  out.resize(std::strlen(out.c_str()));
  return out;
}

void write_file(const std::string& path, const std::vector<char>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// A bundle of 88 MiB of incompressible files (like compressed assets) and
// 80 MiB of compressible ones (like code), which packs to about 100 MiB.
void make_bundle(const std::string& root) {
  // write_file does not create parent directories, so they must exist first.
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/share/assets");
  // The fixed seed makes the file contents the same on every run.
  std::mt19937_64 rng(42);
  std::vector<char> chunk(4u << 20);
  for (int i = 0; i < 22; ++i) {
    // The chunk is 4 MiB, a multiple of 8, so the last 8-byte copy ends exactly at its end. 22
    // such files make the 88 MiB.
    for (std::size_t j = 0; j < chunk.size(); j += 8) {
      std::uint64_t r = rng();
      std::memcpy(chunk.data() + j, &r, 8);
    }
    write_file(root + "/share/assets/blob" + std::to_string(i) + ".bin", chunk);
  }
  static const char* words[] = {"call ", "mov ", "push ", "ret\n", "jmp ", "rax, ", "rbx, ", "0x1f ", "lea ", "nop\n"};
  for (int i = 0; i < 20; ++i) {
    std::size_t at = 0;
    while (at < chunk.size()) {
      const char* w = words[rng() % 10];
      // Cuts the last word to fit: with 3 bytes left, "call " is stored as "cal". The generator
      // runs on between files, so the 20 parts differ.
      std::size_t n = std::min(std::strlen(w), chunk.size() - at);
      std::memcpy(chunk.data() + at, w, n);
      at += n;
    }
    write_file(root + "/lib/libpart" + std::to_string(i) + ".so", chunk);
  }
  // A script of just its first line, which together with the mode and the link below gives the
  // package an executable and a symbolic link as well as plain files.
  write_file(root + "/bin/vexa-vuvivi", std::vector<char>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  ::chmod((root + "/bin/vexa-vuvivi").c_str(), 0755);
  ::symlink("libpart0.so", (root + "/lib/libvexa.so").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so at least one round runs and the
  // best times are real.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (sodium_init() < 0) return 1;
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used. mkdtemp replaces the six X's in place, so they must stay last
  // and the paths below are built after the call.
  std::string work = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vexa-bench-updater-XXXXXX";
  if (::mkdtemp(work.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string bundle = work + "/bundle", package = work + "/package.tar.gz";
  std::printf("preparing the package in %s ...\n", work.c_str());
  make_bundle(bundle);
  // The order matters: signing needs both the archive and the key, and the chain stops at the
  // first failure. Sorted names and fixed owners keep the archive's layout independent of the file
  // system and user, and -W makes a key without a password, so nothing waits for input.
  if (sh("tar --sort=name --owner=0 --group=0 --numeric-owner -C " + quote(bundle) + " -czf " + quote(package) +
         " .") != 0 ||
      sh("minisign -G -W -p " + quote(work + "/k.pub") + " -s " + quote(work + "/k.key") + " >/dev/null") != 0 ||
      sh("minisign -S -s " + quote(work + "/k.key") + " -m " + quote(package) + " -t bench >/dev/null") != 0) {
    std::fprintf(stderr, "cannot make the package (tar, minisign)\n");
    return 1;
  }
  std::filesystem::remove_all(bundle);
  // The updater's check takes the signature and key files as base64 text, while the minisign tool
  // reads the files themselves. Encoding happens here, outside the timed part.
  const std::string signature = base64_file(package + ".minisig");
  const std::string pubkey = base64_file(work + "/k.pub");
  const double package_mib = static_cast<double>(std::filesystem::file_size(package)) / (1 << 20);
  std::printf("package: %.1f MiB, %d rounds (best of each)\n", package_mib, rounds);

  // The start value is larger than any real time, so the first round replaces it. Totals are
  // tracked on their own because the best parts may come from different rounds: 0.2 + 0.9 and 0.3
  // + 0.7 give a best total of 1.0, not 0.9.
  double best_verify_tool = 1e9, best_tar = 1e9, best_tool_total = 1e9;
  double best_verify = 1e9, best_unpack = 1e9, best_total = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // The tools.
    const std::string out_tool = work + "/out-tool";
    std::filesystem::create_directories(out_tool);
    // The tools' times include starting a shell and the program; creating and removing the output
    // directory stays outside.
    auto t0 = Clock::now();
    if (sh("minisign -V -q -p " + quote(work + "/k.pub") + " -m " + quote(package)) != 0) {
      std::fprintf(stderr, "minisign -V failed\n");
      return 1;
    }
    double verify_tool = seconds_since(t0);
    auto t1 = Clock::now();
    if (sh("tar -xzf " + quote(package) + " -C " + quote(out_tool)) != 0) {
      std::fprintf(stderr, "tar -xzf failed\n");
      return 1;
    }
    double tar = seconds_since(t1);
    // Removed after each round, so the next one unpacks into an empty directory again.
    std::filesystem::remove_all(out_tool);

    // The updater: the package read into memory, verified, unpacked.
    const std::string out = work + "/out-updater";
    std::filesystem::create_directories(out);
    // The clock starts before the read because minisign -V also has to read the package from disk.
    auto u0 = Clock::now();
    auto bytes = read_all(package);
    auto verified = vexa::updater::minisign::verify_base64(bytes, signature, pubkey);
    double verify = seconds_since(u0);
    if (!verified) {
      std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
      return 1;
    }
    auto u1 = Clock::now();
    // Unpacks the very bytes that were verified, without going back to the file, so this time has
    // no package read in it while tar's has.
    auto unpacked = vexa::updater::unpack_package(bytes, out);
    double unpack = seconds_since(u1);
    if (!unpacked) {
      std::fprintf(stderr, "unpack failed: %s\n", unpacked.error().c_str());
      return 1;
    }
    std::filesystem::remove_all(out);

    std::printf("round %d: minisign -V %.3f s + tar -xzf %.3f s = %.3f s | updater verify %.3f s + unpack %.3f s = %.3f s\n",
                round + 1, verify_tool, tar, verify_tool + tar, verify, unpack, verify + unpack);
    best_verify_tool = std::min(best_verify_tool, verify_tool);
    best_tar = std::min(best_tar, tar);
    best_tool_total = std::min(best_tool_total, verify_tool + tar);
    best_verify = std::min(best_verify, verify);
    best_unpack = std::min(best_unpack, unpack);
    best_total = std::min(best_total, verify + unpack);
  }
  std::printf("best: tools %.3f s (verify %.3f, tar %.3f), updater %.3f s (verify incl. read %.3f, unpack %.3f)\n",
              best_tool_total, best_verify_tool, best_tar, best_total, best_verify, best_unpack);
  // Throughput counts the compressed package size, not the larger unpacked size.
  std::printf("throughput: tools %.1f MiB/s, updater %.1f MiB/s\n", package_mib / best_tool_total,
              package_mib / best_total);
  // Speed is the inverse of time, so the tools' time goes on top: 2.0 s against 1.6 s gives 1.25x.
  // At the 0.8x target the updater takes 1.25 times as long as the tools.
  std::printf("ratio (updater speed / tools speed): %.2fx (target >= 0.8x)\n", best_tool_total / best_total);
  std::filesystem::remove_all(work);
  return 0;
}
