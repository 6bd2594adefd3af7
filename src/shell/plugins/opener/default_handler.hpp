#pragma once
// Opening a URL with the desktop's default handler for it.

#include <functional>
#include <string>

#include "support/result/result.hpp"

namespace vexa::plugins {

// Opens `uri` and calls `done` once with the outcome, from any thread.
// Plugins take one of these so that tests can record what would be opened.
using DefaultHandler = std::function<void(std::string uri, std::function<void(Result<void>)> done)>;

// GIO's default application for the URI's scheme, launched on the main thread
// (through post_to_main) without blocking it. A failure reads
// "failed to open <uri>: <reason>".
void open_with_default_handler(std::string uri, std::function<void(Result<void>)> done);

}  // namespace vexa::plugins
