#pragma once
// The file-system plugin ("fs").
//
// Commands (arguments as the page script sends them):
//   read_file, read_text_file   {path, options}          -> raw bytes
//   write_file, write_text_file  raw bytes; request headers "path"
//                               (URI-encoded) and "options" (JSON) -> null
//   exists                      {path, options}          -> boolean
//   stat, lstat                 {path, options}          -> file information
//   mkdir                       {path, options}          -> null
//   read_dir                    {path, options}          -> [{name, isDirectory, isFile, isSymlink}]
//   remove                      {path, options}          -> null
//   rename                      {oldPath, newPath, options} -> null
//   copy_file                   {fromPath, toPath, options} -> null
//   size                        {path, options}          -> total bytes
//
// options.baseDir (a base-directory number, as the page's path API numbers
// them) is joined in front of a relative path; rename takes oldPathBaseDir and
// newPathBaseDir, copy_file fromPathBaseDir and toPathBaseDir (each falling
// back to baseDir). A path may also be given as a file URL.
//
// Every path, once its base directory is applied, is normalised (links of
// the existing part resolved) and must match an allow entry and no deny entry
// of the global scope "fs"; otherwise the call answers "forbidden path: <path>".
// Commands that act on a name rather than what it points to (lstat, remove,
// rename) resolve every component but the last, so they see a link itself.
// The file work runs on the blocking pool, which also answers the page.

#include <memory>

#include "shell/core/plugin.hpp"

namespace vexa::plugins {

std::unique_ptr<shell::Plugin> make_fs_plugin();

}  // namespace vexa::plugins
