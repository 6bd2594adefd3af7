#pragma once
// The default window icon: the first bundle icon, decoded at build time to raw
// RGBA and held as constant data of the executable (library vexa_window_icon).

#include "shell/core/context.hpp"

namespace vexa::context {

// width x height pixels, 4 bytes each (R, G, B, A), rows top to bottom.
shell::WindowIcon default_window_icon();

}  // namespace vexa::context
