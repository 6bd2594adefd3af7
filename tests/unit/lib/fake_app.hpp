/*
 * Gives command code an App to run against and turns its asynchronous answer into a string.
 * FakeApp supplies the services that commands ask for and answers null or empty for windows and
 * plugins. Call builds an invocation bound to such an app, and result() blocks until the responder
 * has been used.
 */
#pragma once
// An App for command tests: a real runtime and event bus, directories in a
// temporary home, no windows.

#include <filesystem>
#include <future>
#include <map>
#include <unistd.h>

#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "shell/core/invocation.hpp"

namespace vexa::testing {

class FakeApp final : public shell::App {
 public:
  FakeApp()
      : home_(std::filesystem::temp_directory_path() / ("vexa-lib-test-" + std::to_string(::getpid()))),
        dirs_("com.Folioport.vexa", [this](const char* name) -> std::optional<std::string> {
          if (std::string(name) == "HOME") return home_.string();
          return std::nullopt;
        }),
        runtime_(2) {}
  ~FakeApp() override {
    // The error_code overload keeps the destructor from throwing, for instance when a file cannot
    // be removed.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  const shell::Context& context() const override { return context_; }
  shell::EventBus& events() override { return bus_; }
  shell::Runtime& runtime() override { return runtime_; }
  shell::ResourceTable& resources() override { return resources_; }
  const shell::platform::Directories& directories() const override { return dirs_; }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::vector<shell::Window*> windows() override { return {}; }
  shell::Plugin* plugin(std::string_view) override { return nullptr; }
  void exit(int) override {}
  const std::vector<std::string>& args() const override { return args_; }

 private:
  std::filesystem::path home_;
  shell::Context context_;
  shell::EventBus bus_;
  shell::platform::Directories dirs_;
  shell::Runtime runtime_;
  shell::ResourceTable resources_;
  std::vector<std::string> args_;
};

// An invocation whose answer can be awaited.
struct Call {
  shell::Invocation inv;
  // Declared before future, whose initialiser calls get_future() on it.
  std::shared_ptr<std::promise<shell::Answer>> promise = std::make_shared<std::promise<shell::Answer>>();
  std::future<shell::Answer> future = promise->get_future();

  Call(shell::App& app, std::string command, shell::Payload payload) {
    inv.command = std::move(command);
    inv.payload = std::move(payload);
    inv.app = &app;
    // The responder keeps its own reference to the promise, so it can still answer after the Call
    // is gone.
    auto p = promise;
    inv.responder = shell::Responder([p](shell::Answer a) { p->set_value(std::move(a)); });
  }
  // "ok: <json>" or "error: <text>", for compact expectations.
  std::string result() {
    // Can be used once per Call, since get() empties the future. The limit of ten seconds turns a
    // lost answer into a readable mismatch instead of a hang.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no answer>";
    shell::Answer a = future.get();
    if (a.kind == shell::Answer::Kind::Error) return "error: " + a.error;
    if (a.kind == shell::Answer::Kind::Raw) return "bytes: " + std::to_string(a.bytes.size());
    return "ok: " + dump_json(a.json);
  }
};

}  // namespace vexa::testing
