#pragma once
// Assembly of the application context.

#include <memory>

#include "shell/core/context.hpp"

namespace vexa::shell {
class FileProvider;
}

namespace vexa::context {

// Builds the context once, on the context thread: the configuration and
// package information, the manifests, the resolved page permissions, then the
// record with the file provider, the default window icon, the plain pattern
// and the page-side scripts. Every failure ends the process.
shell::Context build_app_context(std::shared_ptr<const shell::FileProvider> files);

}  // namespace vexa::context
