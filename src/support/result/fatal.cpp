#include "support/result/result.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vexa {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::string line(message);
  line.push_back('\n');
  // One write so concurrent output cannot split the line.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  std::abort();
}

}  // namespace vexa
