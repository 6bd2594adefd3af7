#pragma once
// Answering a call from a module's handle(): each answers the call and
// reports it as handled.

#include <string>

#include "shell/core/invocation.hpp"

namespace vexa::shell {

inline bool answer(Invocation& inv, Json value) {
  inv.responder.resolve(std::move(value));
  return true;
}

inline bool reject(Invocation& inv, std::string error) {
  inv.responder.reject(std::move(error));
  return true;
}

}  // namespace vexa::shell
