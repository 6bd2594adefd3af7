#pragma once
// Downloads of book and media files into the cache folder or into memory.

#include <optional>
#include <string>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/invocation.hpp"

namespace vexa::app {

struct DownloadArgs {
  std::string id;
  std::string url;
  std::string filename;
  shell::StringPairs headers;  // absent or null: none
};

Result<DownloadArgs> read_download_args(const shell::Invocation& inv);

void download_file(shell::App& app, shell::Invocation inv);
void download_file_to_memory(shell::App& app, shell::Invocation inv);

}  // namespace vexa::app
