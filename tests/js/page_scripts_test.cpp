/*
 * Compares the table of page scripts with the files under src/shell/js, byte for byte and in the
 * listed order, so an edited, missing or moved script fails.
 */
#include "shell/js/page_scripts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// Returns an empty string when the file cannot be opened; the test turns that into a failure.
std::string read_file(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST(PageScripts, TableHoldsTheTenFilesInInjectionOrder) {
  const char* names[] = {"core.js", "deep-link.js", "fs.js",      "http.js",    "opener.js",
                         "os.js",   "shell.js",     "sql.js",     "updater.js", "window-state.js"};
  auto scripts = vexa::shell::js::page_api_scripts();
  // This must stop the test on a mismatch, because the loop uses the table's index to read names.
  ASSERT_EQ(scripts.size(), std::size(names));
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::string expected = read_file(std::string(VEXA_SOURCE_DIR) + "/src/shell/js/" + names[i]);
    // Without this check an unreadable file would equal an empty table entry.
    ASSERT_FALSE(expected.empty()) << names[i];
    EXPECT_EQ(scripts[i], expected) << names[i];
  }
}

}  // namespace
