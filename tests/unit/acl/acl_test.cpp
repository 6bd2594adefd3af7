/*
 * Checks how an AccessLayer decides whether a caller may run a command, and which scope entries it
 * hands on when it agrees. The first tests ask the application's real permission table, built once
 * and shared through page_layer(). The later ones build small tables with grant() and
 * remote_origin() to reach denials, label patterns and scope order. Each decision depends on the
 * command name, the window and webview labels and the origin of the page.
 */
#include "shell/core/acl.hpp"

#include <gtest/gtest.h>

#include <string>

#include "context/manifests.hpp"
#include "context/page_permissions.hpp"

namespace {

using vexa::Json;
using vexa::shell::AccessLayer;
using vexa::shell::Caller;
using vexa::shell::CommandGrant;
using vexa::shell::GrantOrigin;
using vexa::shell::Origin;
using vexa::shell::PagePermissions;
using vexa::shell::ScopeEntries;
namespace patterns = vexa::patterns;

// The layer is built on first use and lives until the program ends, so references and scope
// pointers taken from it stay valid in each test. The permissions are made from the catalogue
// before the catalogue is moved into the layer.
const AccessLayer& page_layer() {
  static const AccessLayer layer = [] {
    auto catalogue = vexa::context::build_manifest_catalogue();
    auto perms = vexa::context::build_page_permissions(catalogue);
    EXPECT_TRUE(perms);
    // If the build fails, an empty table stands in, so the failed expectation is reported without
    // reading a missing value.
    return AccessLayer(perms ? std::move(*perms) : PagePermissions{}, std::move(catalogue));
  }();
  return layer;
}

const Origin kLocal = Origin::local();
const Origin kRemote = Origin::remote("https://app.folioport.example/reader");

// The expected text names the command but not the cause, so a wrong label, a wrong origin and an
// unknown command all read the same to the caller.
std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

TEST(AccessLayer, PageDecisions) {
  // Each row changes one part of an admitted request or names a command without a grant. The
  // labels are compared exactly here: "Main", "main2" and an empty label are refused where "main"
  // passes.
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    Origin origin;
    bool admitted;
  } cases[] = {
      {"plugin:fs|read_file", "main", "main", kLocal, true},
      {"plugin:fs|exists", "main", "main", kLocal, true},
      {"plugin:fs|remove", "main", "main", kLocal, true},
      {"plugin:http|fetch", "main", "main", kLocal, true},
      {"plugin:opener|open_url", "main", "main", kLocal, true},
      {"plugin:sql|execute", "main", "main", kLocal, true},
      {"plugin:path|resolve_directory", "main", "main", kLocal, true},
      {"plugin:event|listen", "main", "main", kLocal, true},
      {"plugin:web-auth|authenticate", "main", "main", kLocal, true},
      {"plugin:window|internal_toggle_maximize", "main", "main", kLocal, true},
      {"plugin:os|locale", "main", "main", kLocal, true},  // the table admits it; no plugin answers
      // Not granted.
      {"plugin:window|set_title", "main", "main", kLocal, false},
      {"plugin:window|close", "main", "main", kLocal, false},
      {"plugin:webview|print", "main", "main", kLocal, false},
      {"plugin:webview|get_all_webviews", "main", "main", kLocal, false},  // in its default set, not granted
      {"plugin:webview|create_webview_window", "main", "main", kLocal, false},
      {"plugin:image|from_path", "main", "main", kLocal, false},
      {"plugin:image|new", "main", "main", kLocal, false},
      {"plugin:shell|execute", "main", "main", kLocal, false},
      {"plugin:shell|spawn", "main", "main", kLocal, false},
      {"plugin:os|hostname", "main", "main", kLocal, false},
      {"plugin:opener|open_path", "main", "main", kLocal, false},
      {"plugin:fs|start_accessing_security_scoped_resource", "main", "main", kLocal, false},
      {"plugin:core:window|title", "main", "main", kLocal, false},  // the namespace is not the plugin name
      {"plugin:fs", "main", "main", kLocal, false},
      {"plugin:fs|", "main", "main", kLocal, false},
      {"plugin:|read_file", "main", "main", kLocal, false},
      {"plugin:fs|read_file ", "main", "main", kLocal, false},
      {"plugin:FS|read_file", "main", "main", kLocal, false},
      // Granted, but from elsewhere.
      {"plugin:fs|read_file", "other", "other", kLocal, false},
      {"plugin:fs|read_file", "Main", "Main", kLocal, false},
      {"plugin:fs|read_file", "main2", "main2", kLocal, false},
      {"plugin:fs|read_file", "", "", kLocal, false},
      {"plugin:fs|read_file", "main", "main", kRemote, false},
      {"plugin:event|listen", "main", "main", Origin::remote("app://localhost/index.html"), false},
      // The application's own commands: looked up only from a remote page, where they have no entry.
      {"download_file", "main", "main", kRemote, false},
      {"get_pending_deep_link", "main", "main", kRemote, false},
      {"download_file", "main", "main", kLocal, true},
  };
  // The loop uses EXPECT, so one wrong row does not hide the others; the message gives the row's
  // command and labels.
  for (const auto& c : cases) {
    auto r = page_layer().check(c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(r.has_value(), c.admitted) << c.command << " from " << c.window << "/" << c.webview;
    if (!r) {
      EXPECT_EQ(r.error(), refusal(c.command));
    }
  }
}

// must_check() answers whether a command needs a lookup at all, and check() makes the decision.
// Plugin commands are looked up from local pages too, while the application's own are looked up
// from a remote page, or from any page once the application has a manifest.
TEST(AccessLayer, WhatIsLookedUp) {
  const auto& layer = page_layer();
  EXPECT_TRUE(layer.must_check("plugin:fs|read_file", kLocal));
  EXPECT_TRUE(layer.must_check("download_file", kRemote));
  EXPECT_FALSE(layer.must_check("download_file", kLocal));
  // An application with a manifest of its own has its commands looked up from local pages too.
  AccessLayer with_manifest(PagePermissions{}, true);
  EXPECT_TRUE(with_manifest.must_check("download_file", kLocal));
  // The table is empty, so the lookup finds no grant and refuses a command that the page layer
  // admits from the same local page.
  auto r = with_manifest.check("download_file", "main", "main", kLocal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refusal("download_file"));
}

TEST(AccessLayer, ScopesHandedToThePlugin) {
  const auto& layer = page_layer();
  auto fs = layer.check("plugin:fs|exists", "main", "main", kLocal);
  ASSERT_TRUE(fs);
  EXPECT_TRUE(fs->command.empty());
  ASSERT_NE(fs->global, nullptr);
  // Comparing addresses shows that the answer points into the layer's own table and holds no copy,
  // so it must not outlive the layer.
  EXPECT_EQ(fs->global, &layer.permissions().global_scopes.at("fs"));
  // The command has no scope of its own, so all six entries come from the plugin's global scope.
  // The count changes with the fs entries of the page's permissions.
  EXPECT_EQ(fs->allow().size(), 6u);
  EXPECT_TRUE(fs->deny().empty());

  auto fetch = layer.check("plugin:http|fetch_send", "main", "main", kLocal);
  ASSERT_TRUE(fetch);
  ASSERT_EQ(fetch->command.size(), 1u);
  // The key 3 is the scope's number in the page's table, as 6 is for open_url below; renumbering
  // that table means changing these tests.
  EXPECT_EQ(fetch->command[0], &layer.permissions().command_scopes.at(3));
  // A plugin without a global scope gives a null pointer, and allow() then returns the command's
  // entries alone.
  EXPECT_EQ(fetch->global, nullptr);
  EXPECT_EQ(fetch->allow().front(), (Json{{"url", "http://**"}}));

  auto open = layer.check("plugin:opener|open_url", "main", "main", kLocal);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->command.size(), 1u);
  EXPECT_EQ(open->command[0], &layer.permissions().command_scopes.at(6));

  // An admitted command may carry no scope at all: the list is empty and the pointer null, yet the
  // result is still a success.
  auto listen = layer.check("plugin:event|listen", "main", "main", kLocal);
  ASSERT_TRUE(listen);
  EXPECT_TRUE(listen->command.empty());
  EXPECT_EQ(listen->global, nullptr);

  // The manifests travel with the tables.
  EXPECT_EQ(layer.manifests().size(), 20u);
}

TEST(AccessLayer, OriginOfACaller) {
  Caller local;
  // A Caller is local unless told otherwise, so a remote one needs both local = false and the page
  // address that becomes the origin's url.
  EXPECT_EQ(vexa::shell::origin_of(local).kind, Origin::Kind::Local);
  Caller remote;
  remote.local = false;
  remote.page_url = "https://example.com/page";
  const Origin o = vexa::shell::origin_of(remote);
  EXPECT_EQ(o.kind, Origin::Kind::Remote);
  EXPECT_EQ(o.url, "https://example.com/page");
}

// Tables written by hand, for the parts of the decision this application's table does not exercise.
CommandGrant grant(std::vector<const char*> windows, std::vector<const char*> webviews, GrantOrigin origin,
                   std::optional<std::uint64_t> scope = std::nullopt) {
  // Labels are compiled as glob patterns and dereferenced unchecked, so the tests must pass valid
  // ones. An empty origin in the calls below means a local grant, and no scope number means that
  // the grant adds no entries.
  CommandGrant g;
  for (const char* w : windows) g.windows.push_back(*patterns::Glob::compile(w));
  for (const char* w : webviews) g.webviews.push_back(*patterns::Glob::compile(w));
  g.origin = std::move(origin);
  g.scope_id = scope;
  return g;
}

// Keeps the pattern both as text and parsed. The text must be a valid URL pattern, since the parse
// result is dereferenced directly.
GrantOrigin remote_origin(const char* pattern) {
  return GrantOrigin{Origin::Kind::Remote, pattern, *patterns::UrlPattern::parse(pattern)};
}

// Commands a, b and c each have a local grant for "main", so a refusal of a local caller there
// comes from the denied table.
TEST(AccessLayer, DeniedTableComesFirst) {
  PagePermissions p;
  p.allowed["plugin:x|a"] = {grant({"main"}, {"main"}, {})};
  p.allowed["plugin:x|b"] = {grant({"main"}, {"main"}, {})};
  p.allowed["plugin:x|c"] = {grant({"main"}, {"main"}, {}), grant({"*"}, {}, remote_origin("https://r.example"))};
  // A local denial, whatever its labels; a remote denial for another origin.
  p.denied["plugin:x|a"] = {grant({"elsewhere"}, {"elsewhere"}, {})};
  p.denied["plugin:x|b"] = {grant({"main"}, {"main"}, remote_origin("https://evil.example"))};
  p.denied["plugin:x|c"] = {grant({}, {}, remote_origin("https://r.example/private/*"))};
  AccessLayer layer(std::move(p));
  // The denial names only "elsewhere", yet it stops "main": for a local denial the labels are not
  // compared.
  EXPECT_FALSE(layer.check("plugin:x|a", "main", "main", kLocal));
  // The denial of b is tied to a remote origin, so the local caller keeps its grant.
  EXPECT_TRUE(layer.check("plugin:x|b", "main", "main", kLocal));
  EXPECT_FALSE(layer.check("plugin:x|b", "main", "main", Origin::remote("https://evil.example/")));
  EXPECT_TRUE(layer.check("plugin:x|c", "main", "main", kLocal));
  // The "*" window pattern accepts the label "any", and a pattern without a path covers /public.
  EXPECT_TRUE(layer.check("plugin:x|c", "any", "any", Origin::remote("https://r.example/public")));
  EXPECT_FALSE(layer.check("plugin:x|c", "any", "any", Origin::remote("https://r.example/private/x")));
  // The host must match as a whole; beginning with r.example is not enough.
  EXPECT_FALSE(layer.check("plugin:x|c", "any", "any", Origin::remote("https://r.example.evil.example/")));
}

TEST(AccessLayer, WindowOrWebViewPattern) {
  PagePermissions p;
  p.allowed["plugin:x|win"] = {grant({"main-*"}, {}, {})};
  p.allowed["plugin:x|view"] = {grant({}, {"reader"}, {})};
  p.allowed["plugin:x|either"] = {grant({"main"}, {"main"}, {})};
  AccessLayer layer(std::move(p));
  EXPECT_TRUE(layer.check("plugin:x|win", "main-2", "whatever", kLocal));
  // "main-*" needs the hyphen, so the window "main" fails. The webview "main-2" would fit, but
  // window patterns are not tried on webview labels.
  EXPECT_FALSE(layer.check("plugin:x|win", "main", "main-2", kLocal));
  EXPECT_TRUE(layer.check("plugin:x|view", "w", "reader", kLocal));
  // The same labels swapped: "reader" as a window does not satisfy a webview pattern.
  EXPECT_FALSE(layer.check("plugin:x|view", "reader", "w", kLocal));
  // One of the two patterns matching is enough.
  EXPECT_TRUE(layer.check("plugin:x|either", "main", "other", kLocal));
  EXPECT_TRUE(layer.check("plugin:x|either", "other", "main", kLocal));
  EXPECT_FALSE(layer.check("plugin:x|either", "other", "other", kLocal));
}

TEST(AccessLayer, ScopesOfMatchingGrantsInGrantOrder) {
  PagePermissions p;
  // For the window "main" the first, third and fourth grants match. The third has no scope, so
  // scopes 2 and 1 remain, in the order of the grants and not of their numbers.
  p.allowed["plugin:y|go"] = {grant({"main"}, {}, {}, 2), grant({"other"}, {}, {}, 3), grant({"*"}, {}, {}),
                              grant({"m*"}, {}, {}, 1)};
  p.command_scopes[1] = ScopeEntries{{Json{{"path", "/one"}}}, {}};
  p.command_scopes[2] = ScopeEntries{{Json{{"path", "/two"}}}, {Json{{"path", "/two/deny"}}}};
  p.command_scopes[3] = ScopeEntries{{Json{{"path", "/three"}}}, {}};
  p.global_scopes["y"] = ScopeEntries{{Json{{"path", "/global"}}}, {}};
  // A plugin name that merely begins with "y" must not lend its global scope to plugin y.
  p.global_scopes["yy"] = ScopeEntries{{Json{{"path", "/not-this"}}}, {}};
  AccessLayer layer(std::move(p));
  auto r = layer.check("plugin:y|go", "main", "main", kLocal);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->command.size(), 2u);
  // The command scopes come first and the global scope last: /two, /one, /global. /three is absent
  // because its grant is for another window.
  EXPECT_EQ(r->allow(), (std::vector<Json>{Json{{"path", "/two"}}, Json{{"path", "/one"}}, Json{{"path", "/global"}}}));
  // Denied entries are gathered from the same scopes; of those, only scope 2 has one.
  EXPECT_EQ(r->deny(), (std::vector<Json>{Json{{"path", "/two/deny"}}}));
}

}  // namespace
