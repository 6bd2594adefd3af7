#pragma once
// The two update commands: the page's "updater_check" and "updater_download_and_install".

#include "shell/core/app.hpp"
#include "shell/core/invocation.hpp"

namespace vexa::app {

void updater_check(shell::App& app, shell::Invocation inv);
void updater_download_and_install(shell::App& app, shell::Invocation inv);

}  // namespace vexa::app
