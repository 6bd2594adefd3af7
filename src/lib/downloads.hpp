#pragma once
// Downloads of book and media files into the cache folder or into memory.
//
// download_file streams a URL into "<app data>/folioport/<filename>" and
// answers {"success", "file_path", "error"}; download_file_to_memory answers
// the body as raw bytes and writes the same bytes to the cache afterwards.
// Both report "download-progress" {"bytes_received", "total_bytes",
// "percentage"} while the body length is known, and stop at their next read
// once cancel_download has put their id into cancelled_downloads().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/types.hpp"

namespace vexa::app {

struct DownloadArgs {
  std::string id;
  std::string url;
  std::string filename;
  shell::StringPairs headers;  // absent or null: none
};

Result<DownloadArgs> read_download_args(const shell::Invocation& inv);

// Task commands: they run on a runtime worker and answer through inv.responder.
void download_file(shell::App& app, shell::Invocation inv);
void download_file_to_memory(shell::App& app, shell::Invocation inv);

// Writes `bytes` to `target` (through a temporary file beside it); on failure
// prints "[download_file_to_memory] Failed to persist <path>: <error>" on
// standard error. The detached cache writer of download_file_to_memory.
void persist_download(const std::string& target, const shell::Bytes& bytes);

// The payload of "download-progress".
struct DownloadProgress {
  std::uint64_t bytes_received = 0;
  std::optional<std::uint64_t> total_bytes;
  double percentage = 0;
};
Json download_progress_json(const DownloadProgress& progress);

// The whole-number part of a percentage: truncated toward zero, saturating
// at the limits of a 32-bit integer, 0 for NaN.
std::int32_t whole_percent(double percentage);

// Process-wide settings that tests shorten; none restores the standard value
// (60 s per read, reads of 8192 bytes). A read size is clamped to 1..8192.
void set_download_read_timeout_for_testing(std::optional<std::chrono::milliseconds> timeout);
void set_download_read_size_for_testing(std::optional<std::size_t> bytes);

}  // namespace vexa::app
