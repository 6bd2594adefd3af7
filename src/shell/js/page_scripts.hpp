#pragma once
// The page-side API scripts that every web view runs at document start, before
// any script of the page: core (defines window.__SHELL__ and the IPC bridge),
// then deep-link, fs, http, opener, os, shell, sql, updater and window-state,
// each of which attaches its namespace to __SHELL__ when the core is present.

#include <span>
#include <string_view>

namespace vexa::shell::js {

// The ten script texts in injection order; views of constant data.
std::span<const std::string_view> page_api_scripts();

}  // namespace vexa::shell::js
