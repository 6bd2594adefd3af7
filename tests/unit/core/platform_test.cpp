/*
 * Checks how folders are derived from the environment and the application identifier, and how
 * folder numbers, variables and executable paths are mapped. Directories reads its environment
 * through a function, so the tests pass a fixed table and do not depend on the variables of the
 * machine they run on.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/core/platform.hpp"

using namespace vexa::shell::platform;

namespace {
// The lambda keeps its own copy of the table, because the parameter is gone once this function
// returns. A name not in the table reads as unset.
Getenv env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(Directories, FollowTheXdgFoldersWithTheIdentifierAsWritten) {
  Directories xdg("com.Folioport.vexa", env_of({{"HOME", "/home/u"},
                                                 {"XDG_DATA_HOME", "/d"},
                                                 {"XDG_CONFIG_HOME", "/c"},
                                                 {"XDG_CACHE_HOME", "/k"},
                                                 {"XDG_RUNTIME_DIR", "/run/user/7"}}));
  EXPECT_EQ(xdg.resolve(BaseDirectory::AppData), "/d/com.Folioport.vexa");
  EXPECT_EQ(xdg.resolve(BaseDirectory::AppLocalData), "/d/com.Folioport.vexa");
  EXPECT_EQ(xdg.resolve(BaseDirectory::AppConfig), "/c/com.Folioport.vexa");
  EXPECT_EQ(xdg.resolve(BaseDirectory::AppCache), "/k/com.Folioport.vexa");
  // Logs go in a folder below the data directory, while the runtime folder on the next line is
  // used as given, without the identifier.
  EXPECT_EQ(xdg.resolve(BaseDirectory::AppLog), "/d/com.Folioport.vexa/logs");
  EXPECT_EQ(xdg.resolve(BaseDirectory::Runtime), "/run/user/7");
  EXPECT_EQ(xdg.resolve_variable("$APPDATA"), "/d/com.Folioport.vexa");
  EXPECT_EQ(xdg.resolve_variable("$NOPE"), std::nullopt);

  // Unset or relative XDG variables fall back below the home directory.
  Directories fallback("com.Folioport.vexa", env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}));
  EXPECT_EQ(fallback.app_data(), "/home/u/.local/share/com.Folioport.vexa");
  EXPECT_EQ(fallback.app_config(), "/home/u/.config/com.Folioport.vexa");
  // The runtime folder has no substitute below the home directory, so an unset variable yields
  // nothing.
  EXPECT_EQ(fallback.resolve(BaseDirectory::Runtime), std::nullopt);
}

TEST(Platform, NumbersVariablesAndBundleLayout) {
  // A number that stands for no folder gives nullopt and not some default folder.
  EXPECT_EQ(base_directory_from_number(14), BaseDirectory::AppData);
  EXPECT_EQ(base_directory_from_number(0), std::nullopt);
  EXPECT_EQ(base_directory_from_number(24), std::nullopt);
  EXPECT_EQ(base_directory_from_variable("$APPLOCALDATA"), BaseDirectory::AppLocalData);
  // In both layouts the last two parts of the path are dropped: bin/vexa-vuvivi here, MacOS/exe
  // below.
  EXPECT_EQ(bundle_of_exe("/opt/vexa/bin/vexa-vuvivi"), "/opt/vexa");
  EXPECT_EQ(bundle_of_exe("/Applications/X.app/Contents/MacOS/exe"), "/Applications/X.app/Contents");
  // Joined with a dash, as in the {{target}}-{{arch}} part of the update address.
  EXPECT_EQ(std::string(kUpdateTarget.target) + "-" + std::string(kUpdateTarget.arch), "linux-x86_64");
  EXPECT_EQ(std::string(kMacosUpdateTarget.target), "darwin");
}
