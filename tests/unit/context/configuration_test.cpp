/*
 * Pins the values built into the application's configuration and the context assembled from it.
 * Most tests build a fresh configuration and compare it with literals, so a deliberate change to a
 * setting has to be made here as well. The updater section is checked down to the decoded form of
 * its public key. The last test goes one level up and checks that the configuration, the embedded
 * page files, the icon, the access rules and the page scripts come together in one context.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "context/app_context.hpp"
#include "context/configuration.hpp"
#include "context/frontend_files.hpp"
#include "shell/core/acl.hpp"
#include "shell/core/file_provider.hpp"

using namespace vexa;

TEST(Configuration, IdentityAndTheOneWindow) {
  shell::AppConfig c = context::make_configuration();
  EXPECT_EQ(c.product_name, "Vexa vUvivi");
  EXPECT_EQ(c.version, "6.1.14");
  EXPECT_EQ(c.identifier, "com.Folioport.vexa");  // the capital F is kept
  EXPECT_FALSE(c.main_binary_name);
  // Stops the test here on a wrong count, since the next line indexes the first window.
  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vexa vUvivi");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  // The fields are joined into one condition, so a failure says that something is set but not
  // which field.
  EXPECT_FALSE(w.x || w.y || w.center || w.min_width || w.max_width);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito);
  EXPECT_TRUE(w.javascript_enabled);
}

TEST(Configuration, SecurityBuildAndPackaging) {
  shell::AppConfig c = context::make_configuration();
  EXPECT_FALSE(c.security.csp);
  EXPECT_TRUE(c.security.asset_protocol.enable);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(c.security.asset_protocol.scope, (std::vector<std::string>{"$APPDATA/**", "$APPLOCALDATA/**"}));
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_TRUE(c.security.with_global_api);
  EXPECT_EQ(c.build.frontend_dist, "../dist/apps/reader-wrapper");
  EXPECT_EQ(c.bundle.icons.front(), "icons/vexa/android-chrome-512x512.png");
  EXPECT_EQ(c.bundle.macos_minimum_system_version, "10.13");
}

// Keys are gathered by iterating and compared as a sequence, so the right sections in another
// order fail too.
TEST(Configuration, PluginSectionsInTheirKeyOrder) {
  shell::AppConfig c = context::make_configuration();
  std::vector<std::string> keys;
  for (auto it = c.plugins.begin(); it != c.plugins.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deep-link", "updater"}));
  EXPECT_EQ(dump_json(c.plugins["deep-link"]["desktop"]), R"({"schemes":["vexa","com.vexa.vuvivi"]})");
  ASSERT_EQ(c.plugins["deep-link"]["mobile"].size(), 2u);
  EXPECT_EQ(c.plugins["deep-link"]["mobile"][0].begin().key(), "host");

  const Json& updater = c.plugins["updater"];
  // The list is reused; without clearing it, the two section names from above would still lead it.
  keys.clear();
  for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0].get<std::string>();
  // Matches a part of the address, leaving the host open. The placeholders in double braces must
  // still be unfilled at this stage.
  EXPECT_NE(endpoint.find("/api/fp/v14/desktopUpdate?brand=vexa&target={{target}}-{{arch}}&currentVersion={{current_version}}"),
            std::string::npos);
  EXPECT_EQ(dump_json(updater["windows"]), R"({"installMode":"passive"})");

  // The public key: 152 characters of Base64 that decode to a two-line minisign key file.
  std::string key = updater["pubkey"].get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  // Decoded data is shorter than its Base64 text (152 characters give at most 114 bytes), so a
  // buffer of the text's size is large enough.
  std::vector<unsigned char> decoded(key.size());
  size_t len = 0;
  // Returns 0 on success and stores the real length in len. With no characters to ignore and no
  // end pointer, trailing text that is not Base64 makes it fail.
  ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), key.c_str(), key.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // Takes len bytes and leaves out the unused zero bytes at the end of the buffer.
  std::string text(decoded.begin(), decoded.begin() + static_cast<long>(len));
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// The numbers are the parts of the version text 6.1.14 that the configuration carries.
TEST(Configuration, PackageVersionIsASemanticVersion) {
  shell::PackageInfo p = context::make_package_info();
  EXPECT_EQ(p.name, "Vexa vUvivi");
  EXPECT_EQ(p.version.major, 6u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 14u);
  EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
  EXPECT_EQ(p.crate_name, "app");
}

TEST(AppContext, AssemblesEveryPart) {
  shell::Context ctx = context::build_app_context(context::embedded_frontend_files());
  EXPECT_EQ(ctx.config.identifier, "com.Folioport.vexa");
  ASSERT_TRUE(ctx.files);
  EXPECT_TRUE(ctx.files->lookup("/index.html"));
  EXPECT_EQ(ctx.default_window_icon.width, 512u);
  // Four bytes per pixel: 512 * 512 * 4 = 1048576.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 1048576u);
  EXPECT_EQ(ctx.pattern, shell::Pattern::Plain);
  ASSERT_TRUE(ctx.access);
  // These totals change whenever a manifest or an allowed command is added or removed, and must
  // then be updated.
  EXPECT_EQ(ctx.access->manifests().size(), 20u);
  EXPECT_EQ(ctx.access->permissions().allowed.size(), 135u);
  EXPECT_TRUE(ctx.access->permissions().denied.empty());
  ASSERT_EQ(ctx.page_scripts.size(), 10u);
  EXPECT_NE(ctx.page_scripts[0].find("__SHELL__"), std::string_view::npos);
}
