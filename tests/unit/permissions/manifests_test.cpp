/*
 * Checks the built-in catalogue of permission manifests: which namespaces exist, which commands,
 * permissions and sets they hold, and how a reference such as "fs:default" expands into single
 * permissions. The tests share one catalogue that is built on first use and only read afterwards.
 * Helpers collect the commands of a manifest and turn a reference into a list of identifiers, so
 * the tests can compare plain strings. The fixed totals make an entry that was added or lost show
 * up even where no test names it.
 */
#include "context/manifests.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using vexa::Json;
using vexa::context::build_manifest_catalogue;
using vexa::context::expand_reference;
using vexa::context::find_entry;
using vexa::context::find_manifest;
using vexa::shell::ManifestCatalogue;
using vexa::shell::PermissionManifest;

// Built once and kept until the program ends, so the pointers and references that the tests take
// into it stay valid.
const ManifestCatalogue& catalogue() {
  static const ManifestCatalogue c = build_manifest_catalogue();
  return c;
}

// Commands are written with underscores and permission identifiers with dashes: "read_text_file"
// belongs to "allow-read-text-file".
std::string dashed(const std::string& command) {
  std::string s = command;
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Every command a manifest mentions anywhere.
std::set<std::string> commands_of(const PermissionManifest& m) {
  // A set, because the same command appears in its allow and its deny permission and may appear in
  // wider ones too. Its size is the number of different commands.
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions) {
    out.insert(p.allowed_commands.begin(), p.allowed_commands.end());
    out.insert(p.denied_commands.begin(), p.denied_commands.end());
  }
  return out;
}

std::vector<std::string> expanded_ids(std::string_view reference) {
  auto r = expand_reference(catalogue(), reference);
  // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
  // After a failure the list comes back empty.
  EXPECT_TRUE(r) << reference << ": " << (r ? "" : r.error());
  std::vector<std::string> out;
  if (r)
    for (const auto& e : *r) out.push_back(e.ns + ":" + e.permission->identifier);
  return out;
}

TEST(Manifests, NamespacesInByteOrder) {
  // A shorter name sorts before the longer ones it begins, so "core" comes before "core:app".
  // Comparing whole lists checks the order and also catches a namespace too many.
  const std::vector<std::string> expected = {
      "core",       "core:app",  "core:event", "core:image", "core:menu", "core:path",    "core:resources",
      "core:tray",  "core:webview", "core:window", "deep-link", "fs",      "http",         "opener",
      "os",         "shell",     "sql",        "updater",    "web-auth",  "window-state"};
  std::vector<std::string> keys;
  for (const auto& [ns, m] : catalogue()) keys.push_back(ns);
  EXPECT_EQ(keys, expected);
}

TEST(Manifests, CountsByNamespace) {
  // Nearly every row has twice as many permissions as commands, one to allow and one to deny each.
  // The exceptions are opener, with 3 * 2 + 1 = 7, and fs, where 27 * 2 = 54 are pairs and the
  // other 86 are scopes and wider permissions.
  struct Row {
    const char* ns;
    std::size_t commands, permissions, sets, defaults;
    bool all;  // the default set is the allow-permission of every command
  } rows[] = {
      {"core", 0, 0, 0, 9, false},          {"core:app", 16, 32, 0, 8, false},
      {"core:event", 4, 8, 0, 4, true},     {"core:image", 5, 10, 0, 5, true},
      {"core:menu", 22, 44, 0, 22, true},   {"core:path", 8, 16, 0, 8, true},
      {"core:resources", 1, 2, 0, 1, true}, {"core:tray", 12, 24, 0, 12, true},
      {"core:webview", 18, 36, 0, 4, false}, {"core:window", 79, 158, 0, 28, false},
      {"deep-link", 4, 8, 0, 1, false},     {"fs", 27, 140, 151, 3, false},
      {"http", 5, 10, 0, 5, true},          {"opener", 3, 7, 0, 3, false},
      {"os", 8, 16, 0, 7, false},           {"shell", 5, 10, 0, 1, false},
      {"sql", 4, 8, 0, 3, false},           {"updater", 4, 8, 0, 4, true},
      {"web-auth", 1, 2, 0, 0, false},      {"window-state", 3, 6, 0, 3, true},
  };
  std::size_t permissions = 0, sets = 0, defaults = 0, commands = 0;
  for (const auto& row : rows) {
    const PermissionManifest* m = find_manifest(catalogue(), row.ns);
    ASSERT_NE(m, nullptr) << row.ns;
    const auto cmds = commands_of(*m);
    EXPECT_EQ(cmds.size(), row.commands) << row.ns;
    EXPECT_EQ(m->permissions.size(), row.permissions) << row.ns;
    EXPECT_EQ(m->sets.size(), row.sets) << row.ns;
    ASSERT_TRUE(m->default_set) << row.ns;
    EXPECT_EQ(m->default_set->identifier, "default");
    EXPECT_EQ(m->default_set->description, "");
    EXPECT_EQ(m->default_set->members.size(), row.defaults) << row.ns;
    EXPECT_FALSE(m->scope_schema) << row.ns;
    // "default" is looked up as the default set, so no permission or ordinary set may use that
    // name.
    EXPECT_EQ(m->permissions.count("default") + m->sets.count("default"), 0u) << row.ns;
    if (row.all) {
      // Compared as sets, so the order of the members does not matter here. The size check above
      // still sees a member that is listed twice.
      std::set<std::string> members(m->default_set->members.begin(), m->default_set->members.end());
      std::set<std::string> allows;
      for (const auto& c : cmds) allows.insert("allow-" + dashed(c));
      EXPECT_EQ(members, allows) << row.ns;
    }
    permissions += m->permissions.size();
    sets += m->sets.size();
    defaults += m->default_set ? 1 : 0;
    commands += cmds.size();
  }
  // The loop visits only the namespaces in the table. This total shows that the catalogue has no
  // others.
  EXPECT_EQ(catalogue().size(), 20u);
  EXPECT_EQ(permissions, 545u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(defaults, 20u);
  EXPECT_EQ(commands, 229u);
}

TEST(Manifests, EveryCommandHasItsAllowAndDenyPair) {
  std::size_t rule = 0;
  for (const auto& [ns, m] : catalogue()) {
    for (const auto& c : commands_of(m)) {
      auto allow = m.permissions.find("allow-" + dashed(c));
      auto deny = m.permissions.find("deny-" + dashed(c));
      ASSERT_NE(allow, m.permissions.end()) << ns << " " << c;
      ASSERT_NE(deny, m.permissions.end()) << ns << " " << c;
      ASSERT_FALSE(allow->second.allowed_commands.empty());
      // Only the first command is compared, because an allow permission may bring further ones. A
      // deny permission must name exactly its own command.
      EXPECT_EQ(allow->second.allowed_commands.front(), c) << ns;
      EXPECT_TRUE(allow->second.denied_commands.empty());
      EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{c}) << ns;
      EXPECT_TRUE(deny->second.allowed_commands.empty());
      rule += 2;
    }
  }
  EXPECT_EQ(rule, 458u);
  const auto* menu = find_manifest(catalogue(), "core:menu");
  // These names are written out in full, so they check the spelling without relying on dashed().
  EXPECT_EQ(menu->permissions.at("allow-set-as-windows-menu-for-nsapp").allowed_commands,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_EQ(menu->permissions.at("deny-set-as-help-menu-for-nsapp").denied_commands,
            std::vector<std::string>{"set_as_help_menu_for_nsapp"});
  const auto* app = find_manifest(catalogue(), "core:app");
  EXPECT_EQ(app->permissions.at("allow-shell-version").allowed_commands, std::vector<std::string>{"shell_version"});
}

TEST(Manifests, OnlyTwoAllowPermissionsAllowMoreThanTheirCommand) {
  // Collected in catalogue order, which puts read-text-file-lines before write-file in the
  // expected list.
  std::vector<std::string> wider;
  for (const auto& [ns, m] : catalogue())
    for (const auto& [id, p] : m.permissions)
      if (id.rfind("allow-", 0) == 0 && p.allowed_commands.size() > 1) wider.push_back(ns + ":" + id);
  EXPECT_EQ(wider, (std::vector<std::string>{"fs:allow-read-text-file-lines", "fs:allow-write-file"}));
  const auto& fs = find_manifest(catalogue(), "fs")->permissions;
  EXPECT_EQ(fs.at("allow-read-text-file-lines").allowed_commands,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  // The deny side is narrower than the allow side: it names only read_text_file_lines and not the
  // command that fetches the next line. The same holds for write_file, whose deny permission does
  // not list "open" or "write".
  EXPECT_EQ(fs.at("deny-read-text-file-lines").denied_commands, std::vector<std::string>{"read_text_file_lines"});
  EXPECT_EQ(fs.at("allow-write-file").allowed_commands, (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(fs.at("deny-write-file").denied_commands, std::vector<std::string>{"write_file"});
}

TEST(Manifests, NoDescriptiveTextAndScopesOnlyWhereStated) {
  std::size_t scoped = 0;
  for (const auto& [ns, m] : catalogue()) {
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      // Namespaces may contain a colon but identifiers may not, so in "core:app:allow-version" the
      // last colon has to be the separator.
      EXPECT_EQ(id.find(':'), std::string::npos);
      for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << id;
      EXPECT_FALSE(p.description) << id;
      EXPECT_FALSE(p.scope_deny) << id;
      EXPECT_FALSE(p.platforms) << id;
      EXPECT_FALSE(p.version) << id;
      if (p.scope_allow) {
        ++scoped;
        const bool fs_scope = ns == "fs" && id.rfind("scope-", 0) == 0;
        EXPECT_TRUE(fs_scope || (ns == "opener" && id == "allow-default-urls")) << ns << ":" << id;
        // A permission with a scope names no commands. It gets its effect together with others, as
        // in the sets that pair "read-all" with a directory scope.
        EXPECT_TRUE(p.allowed_commands.empty() && p.denied_commands.empty()) << id;
      }
    }
    for (const auto& [id, s] : m.sets) EXPECT_EQ(s.description, "") << id;
  }
  EXPECT_EQ(scoped, 76u);  // 75 directory scopes and the opener's default URLs
  const auto& opener = find_manifest(catalogue(), "opener")->permissions.at("allow-default-urls");
  EXPECT_EQ(*opener.scope_allow, (std::vector<Json>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}},
                                                     Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}));
}

TEST(Manifests, FileSystemScopePermissionsAndSets) {
  const auto* fs = find_manifest(catalogue(), "fs");
  // The identifier must name a permission with a scope: at() throws for an unknown one, and
  // scope_allow is read without a check.
  auto paths = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : *fs->permissions.at(id).scope_allow) out.push_back(e.at("path").get<std::string>());
    return out;
  };
  // The ending of the name tells the depth: "-recursive" gives the folder and everything below it,
  // no ending gives the folder and its direct contents, and "-index" gives the folder alone.
  EXPECT_EQ(paths("scope-appdata-recursive"), (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
  EXPECT_EQ(paths("scope-applocaldata"), (std::vector<std::string>{"$APPLOCALDATA", "$APPLOCALDATA/*"}));
  EXPECT_EQ(paths("scope-video-index"), (std::vector<std::string>{"$VIDEO"}));
  EXPECT_EQ(paths("scope-app"),
            (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                      "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(paths("scope-app-index"),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  // Five folders with two entries each make ten, so index 9 is the last one.
  EXPECT_EQ(paths("scope-app-recursive").size(), 10u);
  EXPECT_EQ(paths("scope-app-recursive")[9], "$APPLOG/**");
  // A set pairs a group of commands with one directory scope.
  EXPECT_EQ(fs->sets.at("allow-appdata-read-recursive").members,
            (std::vector<std::string>{"read-all", "scope-appdata-recursive"}));
  EXPECT_EQ(fs->sets.at("allow-home-meta").members, (std::vector<std::string>{"read-meta", "scope-home-index"}));
  EXPECT_EQ(fs->sets.at("allow-temp-write").members, (std::vector<std::string>{"write-all", "scope-temp"}));
  EXPECT_EQ(fs->sets.at("deny-default").members,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // Every variable a scope names is one of the base-directory variables.
  std::set<std::string> variables;
  for (const auto& [id, p] : fs->permissions)
    if (p.scope_allow)
      for (const auto& e : *p.scope_allow) {
        // For a path without a slash, such as "$VIDEO", find gives npos and substr returns the
        // whole string.
        std::string path = e.at("path").get<std::string>();
        variables.insert(path.substr(0, path.find('/')));
      }
  EXPECT_EQ(variables.size(), 24u);
  EXPECT_EQ(fs->permissions.at("write-files").allowed_commands.size(), 9u);
  // Writing files does not include creating folders.
  EXPECT_EQ(std::count(fs->permissions.at("write-files").allowed_commands.begin(),
                       fs->permissions.at("write-files").allowed_commands.end(), "mkdir"),
            0);
}

TEST(Manifests, Lookups) {
  const auto* fs = find_manifest(catalogue(), "fs");
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(find_manifest(catalogue(), "app"), nullptr);  // the application has no manifest
  EXPECT_EQ(find_manifest(catalogue(), "single-instance"), nullptr);
  auto def = find_entry(*fs, "default");
  ASSERT_TRUE(def);
  // Compares addresses: the entry has to point at the set inside the manifest and not at a copy.
  EXPECT_EQ(def->set, &*fs->default_set);
  auto perm = find_entry(*fs, "read-files");
  // An entry holds either a permission or a set, so finding one is not enough and the expected
  // pointer is checked too.
  ASSERT_TRUE(perm && perm->permission);
  auto s = find_entry(*fs, "allow-appdata-read");
  ASSERT_TRUE(s && s->set);
  EXPECT_FALSE(find_entry(*fs, "nope"));
  // A namespace alone is not short for its default set: "fs" fails just like an unknown name, an
  // empty namespace or an empty identifier.
  for (const char* bad : {"nope:default", "fs:nope", "fs", "", ":default", "core:app:nope", "core:app:"}) {
    auto r = expand_reference(catalogue(), bad);
    EXPECT_FALSE(r) << bad;
  }
}

TEST(Manifests, Expansion) {
  // An empty default set expands successfully to an empty list, which is different from the
  // failure for an unknown reference.
  EXPECT_TRUE(expanded_ids("web-auth:default").empty());
  EXPECT_EQ(expanded_ids("web-auth:allow-authenticate"), std::vector<std::string>{"web-auth:allow-authenticate"});
  // The table counts three default members for fs, but four permissions come out, because a member
  // that is itself a set is replaced by its own members.
  EXPECT_EQ(expanded_ids("fs:default"),
            (std::vector<std::string>{"fs:create-app-specific-dirs", "fs:read-app-specific-dirs-recursive",
                                      "fs:deny-webview-data-linux", "fs:deny-webview-data-windows"}));
  EXPECT_EQ(expanded_ids("fs:deny-default"),
            (std::vector<std::string>{"fs:deny-webview-data-linux", "fs:deny-webview-data-windows"}));

  auto fs_default = expand_reference(catalogue(), "fs:default");
  ASSERT_TRUE(fs_default);
  std::set<std::string> allowed;
  for (const auto& e : *fs_default) {
    allowed.insert(e.permission->allowed_commands.begin(), e.permission->allowed_commands.end());
    // This holds for the two permissions whose names begin with "deny-" as well: they carry no
    // denied commands.
    EXPECT_TRUE(e.permission->denied_commands.empty());
    EXPECT_FALSE(e.permission->scope_allow);
  }
  EXPECT_EQ(allowed, (std::set<std::string>{"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                            "read_text_file_lines_next", "exists"}));
  for (const char* nothing : {"fs:deny-default", "fs:scope"}) {
    auto r = expand_reference(catalogue(), nothing);
    // The references must resolve even though the permissions behind them bring neither commands
    // nor an allow scope.
    ASSERT_TRUE(r) << nothing;
    for (const auto& e : *r) {
      EXPECT_TRUE(e.permission->allowed_commands.empty() && e.permission->denied_commands.empty()) << nothing;
      EXPECT_FALSE(e.permission->scope_allow) << nothing;
    }
  }

  const auto app = expanded_ids("core:app:default");
  ASSERT_EQ(app.size(), 8u);
  EXPECT_EQ(app.front(), "core:app:allow-version");
  EXPECT_EQ(app[2], "core:app:allow-shell-version");

  // "core:default" goes through the nine module references, in their order.
  const auto core = expanded_ids("core:default");
  // The sum of the nine default sets in the order below: 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 =
  // 92.
  EXPECT_EQ(core.size(), 92u);
  std::vector<std::string> concatenated;
  for (const char* m : {"core:path", "core:event", "core:window", "core:webview", "core:app", "core:image",
                        "core:resources", "core:menu", "core:tray"}) {
    auto part = expanded_ids(std::string(m) + ":default");
    concatenated.insert(concatenated.end(), part.begin(), part.end());
  }
  EXPECT_EQ(core, concatenated);
  EXPECT_EQ(core.front(), "core:path:allow-basename");
}

TEST(Manifests, EverySetExpands) {
  std::size_t sets = 0;
  for (const auto& [ns, m] : catalogue()) {
    for (const auto& [id, s] : m.sets) {
      auto r = expand_reference(catalogue(), ns + ":" + id);
      ASSERT_TRUE(r) << ns << ":" << id << ": " << r.error();
      // Every named set has to lead to at least one permission. The default sets below only have
      // to resolve, since the one of web-auth is empty.
      EXPECT_FALSE(r->empty()) << id;
      ++sets;
    }
    EXPECT_TRUE(expand_reference(catalogue(), ns + ":default")) << ns;
  }
  EXPECT_EQ(sets, 151u);
}

}  // namespace
