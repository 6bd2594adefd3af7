/*
 * Expands a compact table of command names into a catalogue of permission manifests, and resolves
 * references such as "core:default" down to single permissions. Building comes first: every
 * command yields an allow and a deny permission, the default set is given or derived, and fs and
 * opener receive extra entries. Resolving then splits a reference into namespace and identifier
 * and walks nested sets recursively. The expanded results point into the catalogue, so it must
 * outlive them.
 */
#include "context/manifests.hpp"

#include <array>

namespace vexa::context {

namespace {

using shell::ManifestCatalogue;
using shell::PermissionDefinition;
using shell::PermissionManifest;
using shell::PermissionSetDefinition;

using Names = std::vector<std::string_view>;

// A namespace's commands, and its default set's members when they are not
// simply the allow-permission of every command in this order.
struct NamespaceData {
  // The full catalogue key, which may itself contain a colon, as in "core:app".
  std::string_view ns;
  // Spelled with underscores; the permission identifiers use hyphens instead. The order matters
  // when default_members is absent, because the derived default set follows it.
  Names commands;
  // Absent and empty differ: absent derives a default set that allows every command, while an
  // empty list, as for "web-auth", gives a default set with no members.
  std::optional<Names> default_members;
};

// The names are views of string literals, so they stay valid after the returned vector is gone.
// "core" has no row here, as it owns no commands and is added separately. A new command needs only
// its name in the list, but where default members are spelled out it stays outside the default set
// until it is added there too.
std::vector<NamespaceData> namespaces() {
  return {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "shell_version", "version"},
       Names{"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
             "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, std::nullopt},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, std::nullopt},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       std::nullopt},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       std::nullopt},
      {"core:resources", {"close"}, std::nullopt},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       std::nullopt},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       Names{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
             "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
        "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       // The window queries and, of the commands that change a window, only the maximize toggle.
       Names{"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
             "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
             "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
             "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
             "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
             "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
             "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
             "allow-internal-toggle-maximize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, Names{"allow-get-current"}},
      {"fs",
       {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
        "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
        "seek", "size", "start_accessing_security_scoped_resource", "stat", "stop_accessing_security_scoped_resource",
        "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"},
       Names{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
      {"http",
       {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
       // All five, in the order the plugin lists them.
       Names{"allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body",
             "allow-fetch-cancel-body"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       Names{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"os",
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       Names{"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type", "allow-platform",
             "allow-version"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, Names{"allow-open"}},
      {"sql", {"close", "execute", "load", "select"}, Names{"allow-close", "allow-load", "allow-select"}},
      {"updater", {"check", "download", "download_and_install", "install"}, std::nullopt},
      {"web-auth", {"authenticate"}, Names{}},
      {"window-state", {"filename", "restore_state", "save_window_state"}, std::nullopt},
  };
}

// The nine core modules' default sets, gathered by "core".
constexpr std::array<std::string_view, 9> kCoreDefault = {
    "core:path:default", "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",    "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default",
};

// Directory names of the file-system scope permissions; each but "app" has
// the variable "$" + its name in upper case.
constexpr std::array<std::string_view, 25> kScopeDirectories = {
    "app",      "appcache", "appconfig", "appdata",   "applocaldata", "applog",   "audio",
    "cache",    "config",   "data",      "desktop",   "document",     "download", "exe",
    "font",     "home",     "localdata", "log",       "picture",      "public",   "resource",
    "runtime",  "temp",     "template",  "video",
};
// "app" stands for the five application directories, in this order.
constexpr std::array<std::string_view, 5> kAppDirectoryVariables = {
    "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG",
};

std::vector<std::string> to_strings(const Names& names) { return {names.begin(), names.end()}; }

// Copies the names into owned strings. With both lists left out, the result carries just its
// identifier, which suits permissions that contribute a scope and no command.
PermissionDefinition permission(std::string_view id, Names allowed = {}, Names denied = {}) {
  PermissionDefinition p;
  p.identifier = std::string(id);
  p.allowed_commands = to_strings(allowed);
  p.denied_commands = to_strings(denied);
  return p;
}

// Members are stored as written, either bare identifiers of the same namespace or full references
// such as "core:path:default". Nothing checks them here; a misspelt member shows up only when
// expand_into reaches it.
PermissionSetDefinition set(std::string_view id, Names members) {
  return {std::string(id), std::string(), to_strings(members)};
}

// emplace keeps an existing entry, so a second definition with the same identifier is dropped
// without notice. The key is copied from the identifier before the definition is moved into the
// value.
void add(PermissionManifest& m, PermissionDefinition p) { m.permissions.emplace(p.identifier, std::move(p)); }
void add(PermissionManifest& m, PermissionSetDefinition s) { m.sets.emplace(s.identifier, std::move(s)); }

Json path_entry(std::string path) { return Json{{"path", std::move(path)}}; }

// Maps a directory name to its path variables: "appdata" gives "$APPDATA", while "app" gives five.
// The letters are changed by ASCII arithmetic, so the locale has no influence.
std::vector<std::string> variables_of(std::string_view dir) {
  if (dir == "app") return {kAppDirectoryVariables.begin(), kAppDirectoryVariables.end()};
  std::string v = "$";
  for (char c : dir) v += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return {v};
}

// Must run after the per-command permissions exist. The first two statements replace the command
// lists of existing entries by index, since add would keep the old ones. Run earlier, indexing
// would create entries with no identifier, and the generated permissions would then be dropped as
// duplicates.
void add_fs_exceptions(PermissionManifest& fs) {
  // Two allow-permissions of the rule allow more than their own command.
  fs.permissions["allow-read-text-file-lines"].allowed_commands = {"read_text_file_lines", "read_text_file_lines_next"};
  fs.permissions["allow-write-file"].allowed_commands = {"write_file", "open", "write"};

  // Covers the commands of read-files and adds read_dir, watch and unwatch. The size command is
  // not in this list; read-meta grants it.
  add(fs, permission("read-all", {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                  "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
                                  "unwatch"}));
  add(fs, permission("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
  add(fs, permission("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
  add(fs, permission("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  // The commands of write-files plus mkdir.
  add(fs, permission("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                                   "write", "write_file", "write_text_file"}));
  add(fs, permission("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                                     "write_file", "write_text_file"}));
  // This and the next permission name commands only; no path scope is attached to them here. Both
  // are members of the fs default set, so renaming either breaks the expansion of "fs:default".
  add(fs, permission("create-app-specific-dirs", {"mkdir"}));
  add(fs, permission("read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file",
                                                          "read_text_file_lines", "read_text_file_lines_next",
                                                          "exists"}));
  add(fs, permission("deny-webview-data-linux"));
  add(fs, permission("deny-webview-data-windows"));
  add(fs, permission("scope"));
  // A set that is itself a member of the fs default set, so expanding "fs:default" passes through
  // it at depth 1 and reaches its two permissions at depth 2.
  add(fs, set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));

  // Each directory yields three scope permissions and six sets, so the 25 names produce 75
  // permissions and 150 sets.
  for (std::string_view d : kScopeDirectories) {
    const std::string dir(d);
    const auto vars = variables_of(d);
    // Builds one scope permission for the current directory. An empty `below` limits it to the
    // directory itself; otherwise each variable adds a second entry with that pattern appended.
    auto scope = [&](std::string_view suffix, std::string_view below) {
      PermissionDefinition p = permission("scope-" + dir + std::string(suffix));
      // Makes the optional list present before entries are pushed into it.
      p.scope_allow.emplace();
      for (const auto& v : vars) {
        p.scope_allow->push_back(path_entry(v));
        if (!below.empty()) p.scope_allow->push_back(path_entry(v + std::string(below)));
      }
      add(fs, std::move(p));
    };
    scope("", "/*");
    scope("-index", "");
    scope("-recursive", "/**");
    const std::string base = "scope-" + dir;
    const std::string recursive = base + "-recursive";
    const std::string index = base + "-index";
    // Each set pairs a permission that names commands with one that names paths, so
    // "allow-home-read" expands to read-all followed by scope-home. The scope permissions must
    // keep exactly these names, or expanding the sets fails.
    add(fs, set("allow-" + dir + "-read", {"read-all", base}));
    add(fs, set("allow-" + dir + "-read-recursive", {"read-all", recursive}));
    add(fs, set("allow-" + dir + "-write", {"write-all", base}));
    add(fs, set("allow-" + dir + "-write-recursive", {"write-all", recursive}));
    add(fs, set("allow-" + dir + "-meta", {"read-meta", index}));
    add(fs, set("allow-" + dir + "-meta-recursive", {"read-meta", recursive}));
  }
}

// Adds a permission that carries URL patterns and no command. The opener default set lists it
// beside allow-open-url, which supplies the command.
void add_opener_exceptions(PermissionManifest& opener) {
  PermissionDefinition p = permission("allow-default-urls");
  p.scope_allow = std::vector<Json>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                                    Json{{"url", "https://*"}}};
  add(opener, std::move(p));
}

// Sets nest a few levels; anything deeper is a loop.
constexpr int kMaxDepth = 16;

// Walks sets depth first and appends permissions in member order, keeping duplicates when several
// sets share one. The first failure stops the walk and may leave earlier results in `out`;
// expand_reference then discards that partial list.
Result<void> expand_into(const ManifestCatalogue& catalogue, std::string_view ns, std::string_view identifier,
                         int depth, std::vector<ExpandedPermission>& out) {
  auto name = [&] { return std::string(ns) + ":" + std::string(identifier); };
  // The starting reference has depth 0, so depth 16 is still accepted and 17 fails. "core:default"
  // needs little of this: "core:path:default" is at depth 1 and "allow-basename" at depth 2. A set
  // that contains itself ends here with an error instead of recursing without limit.
  if (depth > kMaxDepth) return fail("permission sets nest too deeply: " + name());
  const PermissionManifest* manifest = find_manifest(catalogue, ns);
  if (!manifest) return fail("unknown permission namespace: " + std::string(ns));
  auto entry = find_entry(*manifest, identifier);
  if (!entry) return fail("unknown permission: " + name());
  if (entry->permission) {
    out.push_back({std::string(ns), entry->permission});
    return {};
  }
  // find_entry sets exactly one of its two pointers, so an entry without a permission has a set
  // and the pointer can be followed unchecked.
  for (const auto& member : entry->set->members) {
    Result<void> r;
    // A member with a colon names its own namespace; a bare one belongs to the namespace of the
    // set that holds it. Thus "allow-open" inside "shell:default" is looked up in "shell".
    if (auto ref = split_reference(member))
      r = expand_into(catalogue, ref->ns, ref->identifier, depth + 1, out);
    else
      r = expand_into(catalogue, ns, member, depth + 1, out);
    if (!r) return r;
  }
  return {};
}

}  // namespace

// Turns a command name into the form used in identifiers: "get_all_windows" becomes
// "get-all-windows".
std::string command_identifier(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Builds the whole catalogue anew on each call: "core" first, then one manifest per table row.
ManifestCatalogue build_manifest_catalogue() {
  ManifestCatalogue catalogue;
  PermissionManifest core;
  // "core" has a default set and no permissions of its own. Its members are full references,
  // because they lie in other namespaces.
  core.default_set = set("default", Names(kCoreDefault.begin(), kCoreDefault.end()));
  catalogue.emplace("core", std::move(core));

  for (const auto& data : namespaces()) {
    PermissionManifest m;
    std::vector<std::string> ids;
    for (std::string_view c : data.commands) {
      const std::string id = command_identifier(c);
      // "open_url" gives "allow-open-url" and "deny-open-url", while the command inside each keeps
      // its underscore.
      add(m, permission("allow-" + id, {c}));
      add(m, permission("deny-" + id, {}, {c}));
      ids.push_back("allow-" + id);
    }
    if (data.default_members) {
      m.default_set = set("default", *data.default_members);
    } else {
      // No explicit members were given, so the default set allows every command of the namespace
      // in table order.
      m.default_set = PermissionSetDefinition{"default", "", ids};
    }
    // These additions depend on the command loop above having filled the manifest.
    if (data.ns == "fs") add_fs_exceptions(m);
    if (data.ns == "opener") add_opener_exceptions(m);
    catalogue.emplace(std::string(data.ns), std::move(m));
  }
  return catalogue;
}

// Returns null for an unknown namespace. The pointer refers into the catalogue and is usable only
// while that entry exists.
const PermissionManifest* find_manifest(const ManifestCatalogue& catalogue, std::string_view ns) {
  auto it = catalogue.find(std::string(ns));
  return it == catalogue.end() ? nullptr : &it->second;
}

// "default" is reserved for the default set and is never searched for among the named entries.
// Permissions are searched before sets, so a name present in both resolves to the permission.
std::optional<CatalogueEntry> find_entry(const PermissionManifest& manifest, std::string_view identifier) {
  if (identifier == "default") {
    if (!manifest.default_set) return std::nullopt;
    return CatalogueEntry{nullptr, &*manifest.default_set};
  }
  const std::string id(identifier);
  if (auto p = manifest.permissions.find(id); p != manifest.permissions.end()) return CatalogueEntry{&p->second};
  if (auto s = manifest.sets.find(id); s != manifest.sets.end()) return CatalogueEntry{nullptr, &s->second};
  return std::nullopt;
}

std::optional<Reference> split_reference(std::string_view reference) {
  // Splits at the last colon because namespaces may contain one: "core:window:allow-title" gives
  // "core:window" and "allow-title". Splitting at the first would look for a namespace "core" with
  // an identifier that it lacks.
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Reference{reference.substr(0, colon), reference.substr(colon + 1)};
}

Result<std::vector<ExpandedPermission>> expand_reference(const ManifestCatalogue& catalogue,
                                                         std::string_view reference) {
  auto ref = split_reference(reference);
  // A starting reference must name its namespace, since no enclosing set can supply one; a bare
  // "allow-open" fails here.
  if (!ref) return fail("unknown permission: " + std::string(reference));
  std::vector<ExpandedPermission> out;
  auto r = expand_into(catalogue, ref->ns, ref->identifier, 0, out);
  // Passes on only the error text, so a caller gets either the complete expansion or none of it.
  if (!r) return fail(r.error());
  return out;
}

}  // namespace vexa::context
