/*
 * Gathers configuration, package data, manifests and resolved permissions into one context, ending
 * the process through fatal when a checked step fails. The manifest catalogue is used twice: page
 * permissions are resolved against it first, and only then are both moved into the shared access
 * layer.
 */
#include "context/app_context.hpp"

#include "context/configuration.hpp"
#include "context/manifests.hpp"
#include "context/page_permissions.hpp"
#include "context/window_icon.hpp"
#include "shell/core/acl.hpp"
#include "shell/js/page_scripts.hpp"
#include "support/result/result.hpp"
#include "support/url/url.hpp"

namespace vexa::context {

shell::Context build_app_context(std::shared_ptr<const shell::FileProvider> files) {
  shell::Context ctx;
  ctx.config = make_configuration();
  // The parsed URL is dropped; the configuration keeps the text.
  if (auto dev = url::parse(ctx.config.build.dev_url); !dev) fatal("invalid development server URL: " + dev.error());
  ctx.package = make_package_info();

  shell::ManifestCatalogue manifests = build_manifest_catalogue();
  auto permissions = build_page_permissions(manifests);
  if (!permissions) fatal("invalid page permissions: " + permissions.error());

  ctx.files = std::move(files);
  ctx.default_window_icon = default_window_icon();
  ctx.pattern = shell::Pattern::Plain;
  ctx.access = std::make_shared<shell::AccessLayer>(std::move(*permissions), std::move(manifests));
  for (std::string_view script : shell::js::page_api_scripts()) ctx.page_scripts.push_back(script);
  return ctx;
}

}  // namespace vexa::context
