#pragma once
// Shared pieces of the fault-injection tests: the fault server, the pattern
// body, a seeded plan of cases, and how many cases to run.
//
// VEXA_FAULT_CASES sets the number of cases per command (default 40, enough
// to meet every kind of fault); VEXA_FAULT_SEED picks another plan (default
// 1). A failing case names its seed and index, so it can be run again alone
// with VEXA_FAULT_ONLY=<index>.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vexa::faults {

inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::atoi(v);
}

inline int case_count() { return env_int("VEXA_FAULT_CASES", 40); }
inline std::uint32_t plan_seed() { return static_cast<std::uint32_t>(env_int("VEXA_FAULT_SEED", 1)); }
inline std::optional<int> only_case() {
  int v = env_int("VEXA_FAULT_ONLY", -1);
  return v < 0 ? std::nullopt : std::optional<int>(v);
}

inline std::vector<std::uint8_t> pattern(std::size_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return out;
}

// Uniform integer in [lo, hi].
inline std::uint64_t pick(std::mt19937_64& rng, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

}  // namespace vexa::faults
