#pragma once
// Imports the PATH of the user's login shell, so that a program started from
// the desktop sees the same PATH as one started from a terminal.

#include <optional>
#include <string>
#include <string_view>

namespace vexa::app {

// The marker lines the login shell prints around its environment.
inline constexpr std::string_view kEnvBegin = "__VEXA_ENV_BEGIN__";
inline constexpr std::string_view kEnvEnd = "__VEXA_ENV_END__";

// Removes terminal escape sequences (CSI, OSC and two-byte ESC forms) from text.
std::string strip_escape_sequences(std::string_view text);

// The PATH value found between the markers of the shell's output, if any.
std::optional<std::string> path_from_shell_output(std::string_view output);

// The login shell: SHELL when it is set and valid text, else "/bin/zsh".
std::string login_shell();

// Runs the login shell ("-ilc") in the home directory with DISABLE_AUTO_UPDATE=true
// and takes its PATH. Every failure is silent; the inherited PATH stays.
void import_login_shell_path();

}  // namespace vexa::app
