#pragma once
// The whole native start-up of the reading client.

#include <memory>
#include <string>
#include <vector>

#include "shell/core/builder.hpp"

namespace vexa::shell {
class FileProvider;
}

namespace vexa::app {

struct RunOptions {
  // The embedded front-end files the context thread receives.
  std::shared_ptr<const shell::FileProvider> files;
  // Test hosts write the page's console messages to standard output.
  bool console_to_stdout = false;
};

// The shell's builder with the application's ten plugins in their fixed
// order, the command handler set between plugins 7 and 8, and the setup hook.
shell::Builder make_builder();

// Imports the login shell's PATH, assembles the shell, builds the context on
// a thread with an 8 MiB stack, builds the application and runs its event
// loop; ends the process with the loop's exit code.
[[noreturn]] void run(int argc, char** argv, RunOptions options);

}  // namespace vexa::app
