#pragma once
// The shell-open plugin ("shell").
//
//   open {path, with} -> null
//
// The application gives this plugin no scope, so the target is checked
// against the built-in rule: it begins with "mailto:", "tel:", "http://" or
// "https://", then a letter, digit or underscore, then at least one more
// character. A refused target answers "Not allowed to open path <path>".
// An admitted target goes, as given, to the desktop's default handler; a call
// that also names an application (`with`) answers
// "failed to open <path> with <app>: opening with a named application is not supported".

#include <memory>

#include "shell/core/plugin.hpp"
#include "shell/plugins/opener/default_handler.hpp"

namespace vexa::plugins {

// handler: how an admitted target is opened; empty means open_with_default_handler.
std::unique_ptr<shell::Plugin> make_shell_plugin(DefaultHandler handler = {});

}  // namespace vexa::plugins
