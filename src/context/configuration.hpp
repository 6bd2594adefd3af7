#pragma once
// The configuration record of the native side and the package information,
// fixed in the program. Host names, the update endpoint and the updater's
// public key come from build settings (cmake/VexaOptions.cmake).

#include <array>
#include <string_view>

#include "shell/core/config.hpp"

namespace vexa::context {

inline constexpr std::string_view kProductName = "Vexa vUvivi";
inline constexpr std::string_view kVersion = "6.1.14";
// Stored with the capital F as written: it names the application directories
// and the single-instance socket.
inline constexpr std::string_view kIdentifier = "com.Folioport.vexa";

// The four web-app hosts accepted in "https" reader links: production, test,
// the brand's production and the brand's test host.
std::array<std::string_view, 4> web_app_hosts();

// Builds the record in its stated order. A development-server URL or a
// version text that does not parse is a fatal error.
shell::AppConfig make_configuration();
shell::PackageInfo make_package_info();

}  // namespace vexa::context
