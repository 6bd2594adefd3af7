#pragma once
// Starting the new bundle after an update.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::updater {

struct RestartCommand {
  std::string program;             // <bundle>/bin/<executable name>
  std::vector<std::string> args;   // the process's arguments, less the program path
};

// process_args: the arguments the process was started with, the program path first.
RestartCommand restart_command(const std::string& bundle, const std::string& executable_name,
                               const std::vector<std::string>& process_args);

// Starts the program in a session of its own (POSIX_SPAWN_SETSID) with the
// default signal mask, and does not wait for it; answers its process id.
Result<pid_t> spawn_detached(const RestartCommand& command);

}  // namespace vexa::updater
