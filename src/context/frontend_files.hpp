#pragma once
// The embedded front-end files: a FileProvider over a table of brotli streams
// that the build step wrote into the executable as constant data.
//
// A FrontEndFiles holds nothing but a view of its table; it never changes, so
// any number of threads may use one at once. Every lookup decompresses anew.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "context/embedded_table.hpp"
#include "shell/core/file_provider.hpp"

namespace vexa::context {

class FrontEndFiles final : public shell::FileProvider {
 public:
  // `table` and everything it points to must outlive this value.
  explicit FrontEndFiles(const EmbeddedTable& table) : table_(table) {}

  void prepare() override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override;
  std::vector<shell::PolicyHash> policy_hashes(std::string_view page_key) const override;

  const EmbeddedTable& table() const { return table_; }

 private:
  EmbeddedTable table_;
};

// Decompresses one complete brotli stream into a new buffer whose first
// capacity is the stream's length; absent when the stream is damaged,
// truncated or followed by other bytes. When the output outgrows that first
// capacity, the buffer grows straight to `expected_size` if that is enough,
// else geometrically.
std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stream,
                                                           std::size_t expected_size = 0);

// The program's own files, from the table that the vexa_frontend_table
// library defines (link it into the program).
std::shared_ptr<const FrontEndFiles> embedded_frontend_files();

}  // namespace vexa::context
