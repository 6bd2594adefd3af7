#include "lib/downloads.hpp"

namespace vexa::app {

Result<DownloadArgs> read_download_args(const shell::Invocation& inv) {
  shell::ArgReader args(inv.command, inv.payload);
  DownloadArgs a;
  auto id = args.required<std::string>("id");
  if (!id) return fail(id.error());
  a.id = std::move(*id);
  auto url = args.required<std::string>("url");
  if (!url) return fail(url.error());
  a.url = std::move(*url);
  auto filename = args.required<std::string>("filename");
  if (!filename) return fail(filename.error());
  a.filename = std::move(*filename);
  auto headers = args.optional<shell::StringPairs>("headers");
  if (!headers) return fail(headers.error());
  if (*headers) a.headers = std::move(**headers);
  return a;
}

void download_file(shell::App&, shell::Invocation inv) {
  auto args = read_download_args(inv);
  if (!args) return inv.responder.reject(args.error());
  inv.responder.reject("download_file: not built yet");
}

void download_file_to_memory(shell::App&, shell::Invocation inv) {
  auto args = read_download_args(inv);
  if (!args) return inv.responder.reject(args.error());
  inv.responder.reject("download_file_to_memory: not built yet");
}

}  // namespace vexa::app
