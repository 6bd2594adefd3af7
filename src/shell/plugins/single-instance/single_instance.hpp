#pragma once
// The single-instance plugin ("single-instance"). It must be the first plugin:
// in a second launch of the program it hands the process's arguments and
// working directory to the running first process and ends this process with
// status 0, while the application is being built, before any other plugin
// starts and before a window exists. In the first process it listens for such
// launches and calls the callback on a runtime worker.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/platform.hpp"
#include "shell/core/plugin.hpp"

namespace vexa::shell {

using SecondLaunchCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  // Where XDG_RUNTIME_DIR is looked up; tests pass their own.
  platform::Getenv env = platform::process_environment();
  // Ends a second process once its launch is handed over. The default flushes
  // standard output and error and calls _exit(0); tests record the call.
  std::function<void()> end_second_process;
};

std::unique_ptr<Plugin> make_single_instance_plugin(SecondLaunchCallback callback,
                                                    SingleInstanceOptions options = {});

}  // namespace vexa::shell
