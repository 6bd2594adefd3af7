#pragma once
// The opener plugin ("opener").
//
//   open_url {url, with} -> null
//
// `with` (absent or null: none) names the application to open the URL with.
// The call's scope entries decide: deny entries first, then allow entries; an
// entry fits when its "url" pattern matches and its "app" fits the named
// application (an entry without "app" fits only a call that names none).
// A refused call answers "Not allowed to open url <url>", followed by
// " with <app>" when the call named one. An admitted call that names no
// application or "inAppBrowser" goes, in its parsed form, to the desktop's
// default handler; one that names any other application answers
// "failed to open <url> with <app>: opening with a named application is not supported".

#include <memory>

#include "shell/core/plugin.hpp"
#include "shell/plugins/opener/default_handler.hpp"

namespace vexa::plugins {

// The application name that stands for the default handler.
inline constexpr const char* kInAppBrowser = "inAppBrowser";

// handler: how an admitted URL is opened; empty means open_with_default_handler.
std::unique_ptr<shell::Plugin> make_opener_plugin(DefaultHandler handler = {});

}  // namespace vexa::plugins
