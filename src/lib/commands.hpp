#pragma once
// The application's own eight commands and the handler that recognises them.

#include <optional>
#include <string_view>

#include "shell/core/invocation.hpp"

namespace vexa::app {

enum class Command {
  AppFetch,
  DownloadFile,
  UpdaterCheck,
  CancelDownload,
  GetPendingDeepLink,
  ShouldUseProxyFetch,
  DownloadFileToMemory,
  UpdaterDownloadAndInstall,
};

// The name matched by its byte length first, then byte for byte.
std::optional<Command> match_command(std::string_view name);

// Handles the eight names (three inline, five started as runtime tasks);
// answers false for every other name, which the shell then refuses as not found.
bool dispatch_command(shell::Invocation& inv);

}  // namespace vexa::app
