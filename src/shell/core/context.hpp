#pragma once
// What the shell is built from: the application context that
// build_app_context assembles once, on its own thread, and that the
// application owns from then on.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "shell/core/config.hpp"

namespace vexa::shell {

class AccessLayer;   // shell/core/acl.hpp
class FileProvider;  // shell/core/file_provider.hpp

struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// How the page talks to the shell: directly, with no isolation page between them.
enum class Pattern { Plain };

struct Context {
  AppConfig config;
  PackageInfo package;
  std::shared_ptr<const FileProvider> files;
  WindowIcon default_window_icon;
  Pattern pattern = Pattern::Plain;
  // The permission authority: the manifest catalogue and the resolved page permissions.
  std::shared_ptr<const AccessLayer> access;
  std::vector<std::string_view> page_scripts;
};

}  // namespace vexa::shell
