#pragma once
// The asset:// scheme: files of the configured asset-protocol scope, served
// by absolute path with byte ranges, streamed from disk.

typedef struct _WebKitWebContext WebKitWebContext;

namespace vexa::shell {
class App;
}

namespace vexa::gtk {

// Registers the "asset" scheme on the web context; `app` outlives it.
void register_asset_scheme(WebKitWebContext* context, shell::App& app);

}  // namespace vexa::gtk
