/*
 * Recognises the application's command names and runs or starts their work. dispatch_command()
 * answers short commands on the spot through the responder and hands the others to spawn_task(),
 * which moves the whole invocation into a runtime task. The inline commands share the process-wide
 * stores of app_state with the rest of the program.
 */
#include "lib/commands.hpp"

#include <utility>

#include "lib/app_state.hpp"
#include "lib/downloads.hpp"
#include "lib/proxied_fetch.hpp"
#include "lib/update_commands.hpp"
#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace vexa::app {

// A new name must go under the case of its exact length: "app_fetch" has 9 bytes and would never
// be found under 13.
std::optional<Command> match_command(std::string_view name) {
  switch (name.size()) {
    case 9:
      if (name == "app_fetch") return Command::AppFetch;
      break;
    case 13:
      if (name == "download_file") return Command::DownloadFile;
      if (name == "updater_check") return Command::UpdaterCheck;
      break;
    case 15:
      if (name == "cancel_download") return Command::CancelDownload;
      break;
    case 21:
      if (name == "get_pending_deep_link") return Command::GetPendingDeepLink;
      break;
    case 22:
      if (name == "should_use_proxy_fetch") return Command::ShouldUseProxyFetch;
      break;
    case 23:
      if (name == "download_file_to_memory") return Command::DownloadFileToMemory;
      break;
    case 28:
      if (name == "updater_download_and_install") return Command::UpdaterDownloadAndInstall;
      break;
    default:
      break;
  }
  return std::nullopt;
}

namespace {

// Starts a task command on the runtime without waiting for it; the task
// reads its own arguments.
template <class Fn>
void spawn_task(shell::Invocation& inv, Fn fn) {
  // Read out before the capture below moves `inv` away. After the spawn the caller's invocation is
  // moved from, so nothing may answer through it.
  shell::App* app = inv.app;
  if (!app) {
    inv.responder.reject("the application is not running");
    return;
  }
  app->runtime().spawn([app, fn = std::move(fn), inv = std::move(inv)]() mutable { fn(*app, std::move(inv)); });
}

}  // namespace

bool dispatch_command(shell::Invocation& inv) {
  auto command = match_command(inv.command);
  if (!command) return false;
  switch (*command) {
    case Command::CancelDownload: {
      shell::ArgReader args(inv.command, inv.payload);
      auto id = args.required<std::string>("id");
      if (!id) {
        // A bad or absent id is rejected but still counts as handled: the function returns true.
        inv.responder.reject(id.error());
        break;
      }
      // The id is stored without asking whether such a download is running.
      cancelled_downloads().insert(std::move(*id));
      inv.responder.resolve(nullptr);
      break;
    }
    case Command::GetPendingDeepLink: {
      auto link = pending_deep_link().take();
      // take() empties the slot, so a second request without a new link in between gets null.
      inv.responder.resolve(link ? Json(*link) : Json(nullptr));
      break;
    }
    case Command::ShouldUseProxyFetch:
      inv.responder.resolve(should_use_proxy_fetch());
      break;
    case Command::AppFetch:
      spawn_task(inv, app_fetch);
      break;
    case Command::DownloadFile:
      spawn_task(inv, download_file);
      break;
    case Command::DownloadFileToMemory:
      spawn_task(inv, download_file_to_memory);
      break;
    case Command::UpdaterCheck:
      spawn_task(inv, updater_check);
      break;
    case Command::UpdaterDownloadAndInstall:
      spawn_task(inv, updater_download_and_install);
      break;
  }
  return true;
}

}  // namespace vexa::app
