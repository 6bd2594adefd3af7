#pragma once
// Installing a verified update package over the installed bundle.
//
// The package is a gzip-compressed tar archive whose top-level entries are
// the bundle's contents ("bin/vexa-vuvivi", ...; a leading "./" is allowed),
// as scripts/package-update makes it. Only directories, regular files,
// hard links to other entries and symbolic links are accepted; an entry with
// an absolute path or a ".." component, and a symbolic link whose target leads
// outside the new bundle, refuse the whole package before anything installed
// is touched.
//
// The install, for the bundle B in the folder P:
//   1. unpack into P/.B.update-XXXXXX/B (P not writable: into the system
//      temporary folder, and the move needs administrator rights);
//   2. rename B into P/.B.old-XXXXXX/B, then rename the new bundle to B; if
//      the second rename fails, the first is undone;
//   3. when a rename is refused for lack of permission (EACCES, EPERM), the
//      administrator route: `pkexec /bin/sh -c 'rm -rf <B> && mv <new> <B>'`;
//      its failure reads "Failed to move the new app into place: ...";
//   4. touch B; remove the temporary folders (the old bundle with them).
// A bundle directly below "/" (an executable in /usr/bin, /bin, /opt/bin) or
// "/usr/local" is a system prefix, not a bundle, and is refused.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::updater {

struct InstallOps {
  // rename(2): answers 0 or the errno value. Tests inject refusals here.
  std::function<int(const std::string& from, const std::string& to)> rename = system_rename;
  // Runs a command and waits for it; succeeds when it exits with status 0.
  std::function<Result<void>(const std::vector<std::string>& argv)> run = run_command;
  // The folder for a staging copy when the bundle's own folder is not writable.
  std::string temp_dir = system_temp_dir();

  static int system_rename(const std::string& from, const std::string& to);
  static Result<void> run_command(const std::vector<std::string>& argv);
  static std::string system_temp_dir();  // $TMPDIR, else /tmp
};

// Unpacks the package into `dest`, an existing empty folder.
Result<void> unpack_package(std::span<const std::uint8_t> package, const std::string& dest);

// Replaces the bundle folder with the package's contents.
Result<void> install_package(std::span<const std::uint8_t> package, const std::string& bundle,
                             const InstallOps& ops = {});

// "'...'" with every "'" written as "'\''".
std::string shell_quote(std::string_view text);

// The administrator route's command: pkexec /bin/sh -c 'rm -rf <bundle> && mv <new> <bundle>'.
std::vector<std::string> admin_move_command(const std::string& bundle, const std::string& new_bundle);

}  // namespace vexa::updater
