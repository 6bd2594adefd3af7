#pragma once
// One call from the page, as the router and the command handlers receive it.

#include <string>
#include <utility>
#include <vector>

#include "shell/core/responder.hpp"
#include "shell/core/types.hpp"

namespace vexa::shell {

class App;
struct CallScopes;  // shell/core/acl.hpp

struct Invocation {
  std::string command;
  Payload payload;
  Caller caller;
  // Request headers the page sent with the call (names in lower case).
  std::vector<std::pair<std::string, std::string>> headers;
  Responder responder;
  // The application the call reached; set by the backend.
  App* app = nullptr;
  // Scope entries of the grants that admitted a plugin call; null for other calls.
  const CallScopes* scopes = nullptr;

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

}  // namespace vexa::shell
