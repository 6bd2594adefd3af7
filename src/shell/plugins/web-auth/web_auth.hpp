#pragma once
// The web-authentication plugin ("web-auth"). Desktop Linux has no system
// web-authentication session, so "authenticate" answers kWebAuthUnavailable.

#include <memory>

#include "shell/core/plugin.hpp"

namespace vexa::plugins {

inline constexpr const char* kWebAuthUnavailable = "web authentication sessions are not available on this platform";

std::unique_ptr<shell::Plugin> make_web_auth_plugin();

}  // namespace vexa::plugins
