#pragma once
// What the plugin tests share: invocations whose answers are recorded, and
// command scopes.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"

namespace vexa::testing_support {

// The answer of one call, which may come from any thread.
class Recorder {
 public:
  shell::Responder responder() {
    return shell::Responder([state = state_](shell::Answer a) {
      std::lock_guard lock(state->mutex);
      state->answer = std::move(a);
      state->cv.notify_all();
    });
  }

  // The answer, or none when it has not come within `limit`.
  std::optional<shell::Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, limit, [this] { return state_->answer.has_value(); });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<shell::Answer> answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Hands `payload` to the plugin as "plugin:<name>|<command>" and answers the
// recorder that receives the reply. handled: whether the plugin knew the command.
struct Call {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  bool handled = false;

  std::optional<shell::Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return recorder->wait(limit);
  }
};

inline Call invoke(shell::Plugin& plugin, shell::App* app, const std::string& command, shell::Payload payload,
                   const shell::CallScopes* scopes) {
  Call call;
  shell::Invocation inv;
  inv.command = "plugin:" + std::string(plugin.name()) + "|" + command;
  inv.payload = std::move(payload);
  inv.responder = call.recorder->responder();
  inv.app = app;
  inv.scopes = scopes;
  call.handled = plugin.handle(command, inv);
  return call;
}

// One command scope with the given allow entries.
struct Scope {
  shell::ScopeEntries entries;
  shell::CallScopes scopes;

  explicit Scope(std::vector<Json> allow, std::vector<Json> deny = {}) {
    entries.allow = std::move(allow);
    entries.deny = std::move(deny);
    scopes.command.push_back(&entries);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

inline std::string describe(const shell::Answer& a) {
  switch (a.kind) {
    case shell::Answer::Kind::Value:
      return "value " + a.json.dump();
    case shell::Answer::Kind::Raw:
      return "raw bytes (" + std::to_string(a.bytes.size()) + ")";
    case shell::Answer::Kind::Error:
      return "error " + a.error;
  }
  return "?";
}

}  // namespace vexa::testing_support
