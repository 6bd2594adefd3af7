#pragma once
// Everything that differs between the desktop platforms, in one place: the
// application directories, the update target, the bundle layout, the
// single-instance socket. Each macOS value sits beside its Linux counterpart
// so a macOS backend is a new folder, not a rewrite.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::shell::platform {

// The update service's view of a build.
struct UpdateTarget {
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};
inline constexpr UpdateTarget kMacosUpdateTarget{"darwin", "x86_64", "app"};
inline constexpr UpdateTarget kLinuxUpdateTarget{"linux", "x86_64", "app"};
inline constexpr UpdateTarget kUpdateTarget = kLinuxUpdateTarget;

// Base directories, numbered as the page's path API numbers them.
enum class BaseDirectory : std::uint16_t {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};
std::optional<BaseDirectory> base_directory_from_number(std::uint64_t n);
// "$APPDATA" and the other variables of path patterns.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);

// Environment lookup; tests pass their own.
using Getenv = std::function<std::optional<std::string>(const char* name)>;
Getenv process_environment();

class Directories {
 public:
  // identifier: the application identifier, which names the application directories.
  Directories(std::string identifier, Getenv env = process_environment());

  // The directory, or none when it cannot be determined (no home, no such user folder).
  std::optional<std::string> resolve(BaseDirectory dir) const;
  // "$APPDATA" etc.; none for an unknown variable or an unresolvable directory.
  std::optional<std::string> resolve_variable(std::string_view variable) const;

  std::optional<std::string> app_data() const { return resolve(BaseDirectory::AppData); }
  std::optional<std::string> app_config() const { return resolve(BaseDirectory::AppConfig); }
  const std::string& identifier() const { return identifier_; }

 private:
  std::optional<std::string> home() const;
  std::optional<std::string> xdg(const char* var, std::string_view fallback_below_home) const;
  std::optional<std::string> user_dir(const char* key) const;
  std::string identifier_;
  Getenv env_;
};

// The path of the running executable (/proc/self/exe).
std::optional<std::string> current_exe();
// The installed bundle: the folder two levels above the executable (<bundle>/bin/<exe>;
// on macOS <bundle>/Contents/MacOS/<exe>).
std::optional<std::string> bundle_of_exe(std::string_view exe_path);

}  // namespace vexa::shell::platform
