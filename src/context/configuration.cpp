/*
 * Fills the configuration and package records from constants and build settings, reading nothing
 * at run time. make_configuration checks none of its values: build_app_context parses the
 * development URL after the record is returned. The version goes into both records, as plain text
 * in the configuration and as a parsed value in the package information, so only make_package_info
 * can end the process.
 */
#include "context/configuration.hpp"

#include "support/result/result.hpp"
#include "support/semver/semver.hpp"
#include "vexa/build_config.hpp"

namespace vexa::context {

std::array<std::string_view, 4> web_app_hosts() {
  return {build::kWebAppHost, build::kWebAppTestHost, build::kBrandWebAppHost, build::kBrandWebAppTestHost};
}

shell::AppConfig make_configuration() {
  shell::AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 800.0;
  w.height = 600.0;
  c.windows.push_back(std::move(w));

  c.security.csp = std::nullopt;
  c.security.dev_csp = std::nullopt;
  c.security.asset_protocol.enable = true;
  // Both patterns start with a directory variable, stored here unresolved as text.
  c.security.asset_protocol.scope = {"$APPDATA/**", "$APPLOCALDATA/**"};
  c.security.freeze_prototype = false;
  c.security.isolation = false;
  c.security.with_global_api = true;

  c.build.dev_url = "https://localhost:4200/";
  c.build.frontend_dist = "../dist/apps/reader-wrapper";

  c.bundle.icons = {"icons/vexa/android-chrome-512x512.png", "icons/vexa/favicon-32x32.png", "icons/vexa/favicon.ico"};
  c.bundle.macos_minimum_system_version = "10.13";
  c.bundle.ios_minimum_system_version = "15.0";
  c.bundle.android_min_sdk_version = 24;
  c.bundle.rpm_release = "1";
  c.bundle.dmg = {660, 400, 180, 170, 480, 170};

  Json deep_link = Json::object();
  deep_link["desktop"] = {{"schemes", Json::array({"vexa", "com.vexa.vuvivi"})}};
  Json mobile = Json::array();
  // Only the brand's production and test hosts get a mobile entry, a narrower set than
  // web_app_hosts returns. Both entries carry the same two path prefixes.
  for (const char* host : {build::kBrandWebAppHost, build::kBrandWebAppTestHost}) {
    Json entry = Json::object();
    entry["host"] = host;
    entry["pathPrefix"] = Json::array({"/read", "/native"});
    mobile.push_back(std::move(entry));
  }
  deep_link["mobile"] = std::move(mobile);

  Json updater = Json::object();
  updater["endpoints"] = Json::array({build::kUpdaterEndpoint});
  updater["pubkey"] = build::kUpdaterPubkey;
  updater["windows"] = {{"installMode", "passive"}};

  c.plugins = Json::object();
  c.plugins["deep-link"] = std::move(deep_link);
  c.plugins["updater"] = std::move(updater);
  return c;
}

shell::PackageInfo make_package_info() {
  shell::PackageInfo p;
  p.name = std::string(kProductName);
  auto version = semver::parse(kVersion);
  // kVersion must stay a text that semver accepts, because a failed parse stops the process
  // instead of leaving the version unset.
  if (!version) fatal("invalid package version: " + version.error());
  p.version = std::move(*version);
  p.authors = build::kCompany;
  p.description = build::kSlogan;
  p.crate_name = "app";
  return p;
}

}  // namespace vexa::context
