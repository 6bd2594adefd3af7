#pragma once
// The window-state plugin ("window-state").
//
// The state file (a name in the application's config folder) is a JSON object
// keyed by window label; each entry holds what the flags asked to keep:
// {"width", "height", "x", "y", "maximized", "visible", "decorated", "fullscreen"}.
// Size and position are the window's normal geometry in physical pixels: while
// a window is maximised, full-screen or minimised they keep their last normal
// values, so it returns to them when it leaves that state.
//
// A window's state is saved when it is asked to close and given back when it
// is created, before it is shown; a position is given back only when the
// window would lie on one of the monitors. A missing or damaged file counts as
// empty; the file is replaced atomically (a temporary file, then a rename).
//
// Commands:
//   save_window_state {flags}          -> null   every window's state, now
//   restore_state     {label, flags}   -> null
//   filename          {}               -> the state file's name

#include <cstdint>
#include <memory>
#include <string>

#include "shell/core/plugin.hpp"
#include "shell/core/window.hpp"
#include "support/json/json.hpp"

namespace vexa::plugins {

namespace state_flags {
inline constexpr std::uint32_t kSize = 1;
inline constexpr std::uint32_t kPosition = 2;
inline constexpr std::uint32_t kMaximized = 4;
inline constexpr std::uint32_t kVisible = 8;
inline constexpr std::uint32_t kDecorations = 16;
inline constexpr std::uint32_t kFullscreen = 32;
inline constexpr std::uint32_t kAll = 63;
}  // namespace state_flags

std::unique_ptr<shell::Plugin> make_window_state_plugin(std::string state_file, std::uint32_t flags);

// The entry for a window: `previous` with what the flags keep taken from it now.
Json capture_window_state(const shell::Window& window, std::uint32_t flags, const Json& previous);
// Gives the window what the entry holds of the flags.
void apply_window_state(shell::Window& window, const Json& entry, std::uint32_t flags);

}  // namespace vexa::plugins
