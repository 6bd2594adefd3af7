#pragma once
// The configuration record of the native side. It is fixed when the program is
// built (src/context/configuration.cpp fills it); nothing reads a
// configuration file at run time and nothing changes it afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/semver/semver.hpp"

namespace vexa::shell {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a page of the application's own files
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> prevent_overflow_margin;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::string title_bar_style = "Visible";
  bool hidden_title = false;
  std::optional<std::string> theme;
  std::optional<std::uint32_t> background_color;  // RGBA
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_enabled = true;
  bool allow_link_preview = true;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
};

struct AssetProtocolConfig {
  bool enable = false;
  std::vector<std::string> scope;  // path globs with base-directory variables
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  AssetProtocolConfig asset_protocol;
  bool freeze_prototype = false;
  bool isolation = false;
  bool with_global_api = true;
};

struct BuildConfig {
  std::string frontend_dist;
  std::string dev_url;  // parsed when the context is built
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::uint32_t android_min_sdk_version = 0;
  std::string rpm_release;
  struct Dmg {
    std::uint32_t window_width = 0, window_height = 0;
    std::uint32_t app_x = 0, app_y = 0;
    std::uint32_t applications_folder_x = 0, applications_folder_y = 0;
  } dmg;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  // Plugin settings by registration name; keys kept in their given order.
  Json plugins = Json::object();
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

}  // namespace vexa::shell
