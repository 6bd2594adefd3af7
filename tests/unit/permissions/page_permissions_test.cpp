/*
 * Checks the table that decides which plugin commands a page may call, by resolving the manifest
 * catalogue and comparing the outcome with values written out by hand. The tests of the page's own
 * table share one constant copy, so they do not depend on the order they run in. Together they pin
 * the keys, the grants behind each key, the windows and origins those grants admit, and the scopes
 * attached to commands or plugins. The last two tests resolve capabilities of their own, to reach
 * refusals, deny entries and remote origins that the page's table does not contain.
 */
#include "context/page_permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "context/manifests.hpp"

namespace {

using vexa::Json;
using vexa::context::build_manifest_catalogue;
using vexa::context::build_page_permissions;
using vexa::shell::Origin;
using vexa::shell::PagePermissions;

// Resolves the page's permissions on the first call and gives later callers the same object, so
// the catalogue is built once for all the tests that read it.
const PagePermissions& table() {
  static const PagePermissions p = [] {
    auto r = build_page_permissions(build_manifest_catalogue());
    // EXPECT is used because ASSERT returns without a value, which does not compile in a lambda
    // that returns a table. After a failed build the tests continue with an empty table, and the
    // cause is reported only in the test that called first.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(*r) : PagePermissions{};
  }();
  return p;
}

// Builds scope entries in the shape the resolved scopes are compared with: one object per URL, in
// the order given, since the vectors are compared element by element.
std::vector<Json> urls(std::initializer_list<const char*> list, const char* app = nullptr) {
  std::vector<Json> out;
  for (const char* u : list) {
    Json e = Json::object();
    // Written before the URL, so that it is the first key whether the object keeps insertion order
    // or sorts its keys; the command scope test checks that position.
    if (app) e["app"] = app;
    e["url"] = u;
    out.push_back(e);
  }
  return out;
}

TEST(PagePermissions, KeysByPlugin) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "shell_version", "version"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
              "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
              "seek", "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"opener", {"open_url"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"web-auth", {"authenticate"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  std::set<std::string> keys;
  // Plugin and command are joined into one key, so open of fs becomes "plugin:fs|open" and stays
  // distinct from "plugin:shell|open".
  for (const auto& [plugin, commands] : expected)
    for (const auto& c : commands) keys.insert("plugin:" + plugin + "|" + c);
  std::set<std::string> actual;
  std::size_t grants = 0;
  for (const auto& [key, list] : table().allowed) {
    actual.insert(key);
    // A key with an empty list would look granted to a lookup by key alone, so each key must have
    // at least one grant behind it.
    EXPECT_FALSE(list.empty()) << key;
    grants += list.size();
  }
  EXPECT_EQ(actual, keys);
  EXPECT_EQ(table().allowed.size(), 135u);
  // Several permissions can grant the same command, and each adds its own grant. The 25 fs keys
  // hold 62 grants and shell open holds 2, which is 38 more than one per key: 135 + 38 = 173.
  // Every other key therefore has exactly one.
  EXPECT_EQ(grants, 173u);
  EXPECT_TRUE(table().denied.empty());
}

TEST(PagePermissions, EveryGrantIsForMainAndLocalPages) {
  std::size_t scoped = 0;
  for (const auto& [key, list] : table().allowed) {
    for (const auto& g : list) {
      // The sizes are asserted before index 0 is read, because an empty list must end the test and
      // not be indexed.
      ASSERT_EQ(g.windows.size(), 1u);
      ASSERT_EQ(g.webviews.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_EQ(g.webviews[0].text(), "main");
      EXPECT_TRUE(g.windows[0].is_literal());
      EXPECT_TRUE(g.origin.admits(Origin::local()));
      // The URL looks like a page of the application itself, but the origin is marked remote, and
      // that mark decides: a grant for local pages does not admit it.
      EXPECT_FALSE(g.origin.admits(Origin::remote("app://localhost/index.html")));
      if (g.scope_id) ++scoped;
    }
    // Grants of one key differ at most in their scope id.
  }
  // Five of these belong to the http commands and one to opener open_url, the same six that the
  // command scope test looks up by id.
  EXPECT_EQ(scoped, 6u);
}

TEST(PagePermissions, FileSystemGrantCounts) {
  // Commands that only read tend to be covered by more permissions than those that write, hence 5
  // for exists and 2 for write_file. The counts add up to the 62 fs grants contained in the total
  // of 173.
  const std::map<std::string, std::size_t> counts = {
      {"exists", 5},       {"fstat", 4},          {"lstat", 4},        {"read_dir", 4},
      {"stat", 4},         {"read_file", 3},      {"read_text_file", 3}, {"read_text_file_lines", 3},
      {"read_text_file_lines_next", 3}, {"copy_file", 2}, {"create", 2}, {"ftruncate", 2},
      {"mkdir", 2},        {"open", 2},           {"read", 2},         {"remove", 2},
      {"rename", 2},       {"seek", 2},           {"truncate", 2},     {"write", 2},
      {"write_file", 2},   {"write_text_file", 2}, {"size", 1},        {"unwatch", 1},
      {"watch", 1},
  };
  for (const auto& [command, n] : counts) {
    auto it = table().allowed.find("plugin:fs|" + command);
    // Stops before the iterator is dereferenced when the command is absent.
    ASSERT_NE(it, table().allowed.end()) << command;
    EXPECT_EQ(it->second.size(), n) << command;
    // File paths are limited by the plugin-wide scope under "fs" and not by a scope per command,
    // so no fs grant may carry an id.
    for (const auto& g : it->second) EXPECT_FALSE(g.scope_id) << command;
  }
  EXPECT_EQ(table().allowed.at("plugin:shell|open").size(), 2u);
  EXPECT_EQ(table().allowed.at("plugin:sql|execute").size(), 1u);
}

TEST(PagePermissions, CommandScopes) {
  const auto http = urls({"http://**", "https://**", "http://*:*", "https://*:*"});
  std::vector<Json> opener = urls({"https://**", "http://**"});
  // The entries that name an app follow the two plain ones, so index 2 is the first entry with an
  // app.
  for (auto& e : urls({"https://**", "http://**"}, "inAppBrowser")) opener.push_back(e);

  ASSERT_EQ(table().command_scopes.size(), 6u);
  const char* order[] = {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"};
  // Ids start at 1 and follow this command order, which is not alphabetical; index id - 1 maps id
  // 4 to fetch_read_body. Each command gets an id of its own although the five URL lists are
  // equal.
  for (std::uint64_t id = 1; id <= 5; ++id) {
    const auto& grants = table().allowed.at(std::string("plugin:http|") + order[id - 1]);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].scope_id, id) << order[id - 1];
    EXPECT_EQ(table().command_scopes.at(id).allow, http);
    EXPECT_TRUE(table().command_scopes.at(id).deny.empty());
  }
  const auto& open = table().allowed.at("plugin:opener|open_url");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].scope_id, 6u);
  EXPECT_EQ(table().command_scopes.at(6).allow, opener);
  EXPECT_EQ(table().command_scopes.at(6).allow[2].begin().key(), "app");
  EXPECT_TRUE(table().command_scopes.at(6).deny.empty());
}

TEST(PagePermissions, GlobalScope) {
  ASSERT_EQ(table().global_scopes.size(), 1u);
  const auto& fs = table().global_scopes.at("fs");
  std::vector<Json> expected;
  for (const char* p : {"$APPDATA/**", "$APPLOCALDATA/**", "$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**"})
    expected.push_back(Json{{"path", p}});
  EXPECT_EQ(fs.allow, expected);
  EXPECT_TRUE(fs.deny.empty());
}

TEST(PagePermissions, WhatIsNotGranted) {
  for (const auto& [key, list] : table().allowed) {
    EXPECT_NE(key.rfind("plugin:image|", 0), 0u) << key;
    EXPECT_NE(key.rfind("plugin:webview|", 0), 0u) << key;
    // The trailing bar keeps window-state commands out of this branch, since their keys continue
    // with a hyphen after "window".
    if (key.rfind("plugin:window|", 0) == 0) {
      // The prefix "plugin:window|" is 14 characters long, so what remains is the bare command
      // name.
      const std::string c = key.substr(14);
      EXPECT_TRUE(c.rfind("set_", 0) != 0 && c != "show" && c != "hide" && c != "close" && c != "create") << key;
    }
  }
  // Sampled keys that must stay out of the table, including sensitive neighbours of granted
  // commands: shell open is allowed while shell execute is not. The last one shows that keys have
  // no "core:" part, as window title is granted under "plugin:window|title".
  for (const char* absent :
       {"plugin:app|exit", "plugin:app|app_hide", "plugin:deep-link|register", "plugin:opener|open_path",
        "plugin:opener|reveal_item_in_dir", "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
        "plugin:shell|stdin_write", "plugin:os|hostname", "plugin:fs|start_accessing_security_scoped_resource",
        "plugin:fs|stop_accessing_security_scoped_resource", "download_file", "plugin:core:window|title"}) {
    EXPECT_EQ(table().allowed.count(absent), 0u) << absent;
  }
}

TEST(PagePermissions, ResolutionFailures) {
  const auto catalogue = build_manifest_catalogue();
  vexa::context::Capability cap = vexa::context::page_capability();
  // The capability is otherwise the page's own, so the unknown permission is the only reason to
  // fail, and the error has to name it.
  cap.permissions.push_back({"fs:allow-everything", {}, {}});
  auto r = vexa::context::resolve_capabilities({cap}, catalogue);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("fs:allow-everything"), std::string::npos);

  vexa::context::Capability bad_window = vexa::context::page_capability();
  // Window names are patterns, and the bracket is never closed. Such a pattern must fail the whole
  // resolution rather than be taken as literal text.
  bad_window.windows = {"main["};
  EXPECT_FALSE(vexa::context::resolve_capabilities({bad_window}, catalogue));
}

TEST(PagePermissions, DeniedTableAndRemoteOrigins) {
  // The resolution is general: deny-permissions fill the denied table, and a
  // capability for remote pages gets one grant per URL pattern.
  const auto catalogue = build_manifest_catalogue();
  vexa::context::Capability cap;
  cap.identifier = "remote";
  cap.windows = {"*"};
  cap.local = false;
  cap.remote_urls = {"https://a.example", "https://b.example"};
  // One deny and one allow permission, each combined with two URLs, give two grants in each table.
  cap.permissions = {{"os:deny-hostname", {}, {}}, {"os:allow-locale", {}, {}}};
  auto r = vexa::context::resolve_capabilities({cap}, catalogue);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->denied.size(), 1u);
  EXPECT_EQ(r->denied.at("plugin:os|hostname").size(), 2u);
  const auto& locale = r->allowed.at("plugin:os|locale");
  ASSERT_EQ(locale.size(), 2u);
  // Grants follow the order of the remote URLs, so index 1 belongs to b.example. A pattern without
  // a path still admits a page below that host, but not the same path on the other host.
  EXPECT_TRUE(locale[1].origin.admits(Origin::remote("https://b.example/page")));
  EXPECT_FALSE(locale[1].origin.admits(Origin::remote("https://a.example/page")));
  EXPECT_FALSE(locale[0].origin.admits(Origin::local()));
}

}  // namespace
