/*
 * Builds the command line of the updated program and spawns it detached from the current session.
 * The caller passes the result of restart_command to spawn_detached.
 */
#include "updater/restart.hpp"

#include <signal.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace vexa::updater {

RestartCommand restart_command(const std::string& bundle, const std::string& executable_name,
                               const std::vector<std::string>& process_args) {
  RestartCommand c;
  c.program = bundle + "/bin/" + executable_name;
  // The old program path is dropped because spawn_detached puts the new one first; an empty list
  // gives no arguments.
  if (process_args.size() > 1) c.args.assign(process_args.begin() + 1, process_args.end());
  return c;
}

Result<pid_t> spawn_detached(const RestartCommand& command) {
  // The pointers borrow the strings in `command`, which stay alive through the spawn.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return fail(std::string("posix_spawnattr_init: ") + std::strerror(rc));
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the new
  // program.
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("cannot start " + command.program + ": " + std::strerror(rc));
  return pid;
}

}  // namespace vexa::updater
