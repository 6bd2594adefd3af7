/*
 * Works out where the user's and the application's folders are on Linux, from environment
 * variables, the user-dirs.dirs file and the password database. Directories::resolve is the
 * centre: it maps each kind of folder to one of the helpers home, xdg and user_dir, and
 * resolve_variable reaches it from a name such as $APPDATA. Nothing is cached, so a changed
 * variable shows at the next call. An empty result means the folder could not be determined; a
 * path that is returned need not exist on disk.
 */
#include "shell/core/platform.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vexa::shell::platform {

namespace {

struct VariableName {
  std::string_view variable;
  BaseDirectory dir;
};
// The size must equal the number of rows. A larger one would compile but leave rows with an empty
// name, which an empty variable would then match.
constexpr std::array<VariableName, 23> kVariables{{
    {"$AUDIO", BaseDirectory::Audio},         {"$CACHE", BaseDirectory::Cache},
    {"$CONFIG", BaseDirectory::Config},       {"$DATA", BaseDirectory::Data},
    {"$LOCALDATA", BaseDirectory::LocalData}, {"$DOCUMENT", BaseDirectory::Document},
    {"$DOWNLOAD", BaseDirectory::Download},   {"$PICTURE", BaseDirectory::Picture},
    {"$PUBLIC", BaseDirectory::Public},       {"$VIDEO", BaseDirectory::Video},
    {"$RESOURCE", BaseDirectory::Resource},   {"$TEMP", BaseDirectory::Temp},
    {"$APPCONFIG", BaseDirectory::AppConfig}, {"$APPDATA", BaseDirectory::AppData},
    {"$APPLOCALDATA", BaseDirectory::AppLocalData}, {"$APPCACHE", BaseDirectory::AppCache},
    {"$APPLOG", BaseDirectory::AppLog},       {"$DESKTOP", BaseDirectory::Desktop},
    {"$EXE", BaseDirectory::Executable},      {"$FONT", BaseDirectory::Font},
    {"$HOME", BaseDirectory::Home},           {"$RUNTIME", BaseDirectory::Runtime},
    {"$TEMPLATE", BaseDirectory::Template},
}};

// Adds a slash only where one is needed: /home/u and /home/u/ both give /home/u/.config. An empty
// first part leaves the second as it is, without a leading slash.
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

bool absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

}  // namespace

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t n) {
  // Checked before the cast, since static_cast would take any number; the limits have to move with
  // the enum's values.
  if (n < 1 || n > 23) return std::nullopt;
  return static_cast<BaseDirectory>(n);
}

// Matches the whole name with its dollar sign and exact case, so neither $home nor $HOME/x is
// found.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable) {
  for (const auto& v : kVariables)
    if (v.variable == variable) return v.dir;
  return std::nullopt;
}

Getenv process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    // An unset variable gives no value, a set but empty one gives an empty string; the
    // absolute-path tests below treat both as not set. The text is copied because getenv's storage
    // may change when the environment does.
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Directories::Directories(std::string identifier, Getenv env) : identifier_(std::move(identifier)), env_(std::move(env)) {}

std::optional<std::string> Directories::home() const {
  // A relative HOME is passed over in favour of the password entry, because the result is the base
  // for other paths and must not depend on the working directory.
  if (auto h = env_("HOME"); h && absolute(*h)) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return std::string(pw->pw_dir);
  return std::nullopt;
}

// $VAR when it is an absolute path, else <home>/<fallback>.
std::optional<std::string> Directories::xdg(const char* var, std::string_view fallback_below_home) const {
  // With XDG_CACHE_HOME set to the relative path cache and home /home/u, the answer is
  // /home/u/.cache.
  if (auto v = env_(var); v && absolute(*v)) return v;
  auto h = home();
  if (!h) return std::nullopt;
  return join(*h, fallback_below_home);
}

// A folder from the user's user-dirs.dirs ("XDG_MUSIC_DIR" and the like); none when not configured.
std::optional<std::string> Directories::user_dir(const char* key) const {
  if (auto v = env_(key); v && absolute(*v)) return v;
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  auto h = home();
  if (!config || !h) return std::nullopt;
  // A file that is missing or cannot be opened makes the first getline fail, so the folder counts
  // as not configured.
  std::ifstream in(join(*config, "user-dirs.dirs"));
  std::string line;
  // The equals sign keeps a key from matching a longer one that begins the same way. Lines must
  // start with the key, which also skips comment lines.
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Only a leading $HOME is expanded, and its five characters are replaced: with home /home/u,
    // "$HOME/Music" loses its quotes and becomes /home/u/Music. The quotes have to go first, or
    // the prefix would not be found.
    if (value.rfind("$HOME", 0) == 0) value = *h + value.substr(5);
    // The first line with the key settles the matter; an unusable value ends the search instead of
    // trying later lines.
    if (!absolute(value)) return std::nullopt;
    // A folder configured as the home directory itself means "not set".
    if (value == *h || value == *h + "/") return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> Directories::resolve(BaseDirectory dir) const {
  switch (dir) {
    case BaseDirectory::Audio: return user_dir("XDG_MUSIC_DIR");
    case BaseDirectory::Cache: return xdg("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::Config: return xdg("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: return xdg("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::Document: return user_dir("XDG_DOCUMENTS_DIR");
    case BaseDirectory::Download: return user_dir("XDG_DOWNLOAD_DIR");
    case BaseDirectory::Picture: return user_dir("XDG_PICTURES_DIR");
    case BaseDirectory::Public: return user_dir("XDG_PUBLICSHARE_DIR");
    case BaseDirectory::Video: return user_dir("XDG_VIDEOS_DIR");
    case BaseDirectory::Template: return user_dir("XDG_TEMPLATES_DIR");
    case BaseDirectory::Desktop: return user_dir("XDG_DESKTOP_DIR");
    case BaseDirectory::Resource: {
      auto exe = current_exe();
      if (!exe) return std::nullopt;
      // Found from the program's own location and not from the environment, so it follows the
      // installation when that is moved.
      return bundle_of_exe(*exe);
    }
    case BaseDirectory::Temp: {
      if (auto t = env_("TMPDIR"); t && absolute(*t)) return t;
      // Unlike the other cases, this one cannot come back empty.
      return std::string("/tmp");
    }
    case BaseDirectory::AppConfig: {
      auto c = xdg("XDG_CONFIG_HOME", ".config");
      if (!c) return std::nullopt;
      return join(*c, identifier_);
    }
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: {
      auto d = xdg("XDG_DATA_HOME", ".local/share");
      if (!d) return std::nullopt;
      return join(*d, identifier_);
    }
    case BaseDirectory::AppCache: {
      auto c = xdg("XDG_CACHE_HOME", ".cache");
      if (!c) return std::nullopt;
      return join(*c, identifier_);
    }
    case BaseDirectory::AppLog: {
      // Built on AppData, so the logs follow any change to that case: with home /home/u and no
      // override, .local/share, the identifier and logs are appended in turn.
      auto d = resolve(BaseDirectory::AppData);
      if (!d) return std::nullopt;
      return join(*d, "logs");
    }
    case BaseDirectory::Executable: return xdg("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::Font: {
      auto d = xdg("XDG_DATA_HOME", ".local/share");
      if (!d) return std::nullopt;
      return join(*d, "fonts");
    }
    case BaseDirectory::Home: return home();
    case BaseDirectory::Runtime: {
      if (auto r = env_("XDG_RUNTIME_DIR"); r && absolute(*r)) return r;
      // There is no fallback below the home directory, so callers must expect no value when the
      // variable is unset or relative.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Empty both for an unknown name and for a known folder that cannot be determined; the caller
// cannot tell the two apart.
std::optional<std::string> Directories::resolve_variable(std::string_view variable) const {
  auto dir = base_directory_from_variable(variable);
  if (!dir) return std::nullopt;
  return resolve(*dir);
}

std::optional<std::string> current_exe() {
  std::error_code ec;
  // The error_code form reports failure, such as a missing /proc, without throwing.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

// Goes up two levels by text alone, without looking at the disk: /opt/app/bin/prog gives /opt/app.
// A bare prog or bin/prog has too few levels and gives no value.
std::optional<std::string> bundle_of_exe(std::string_view exe_path) {
  std::filesystem::path p(exe_path);
  auto bin = p.parent_path();
  if (bin.empty() || !bin.has_parent_path()) return std::nullopt;
  auto bundle = bin.parent_path();
  if (bundle.empty()) return std::nullopt;
  return bundle.string();
}

}  // namespace vexa::shell::platform
