#pragma once
// An application handle for plugin tests: a real runtime, event bus and
// resource table, application directories below a private temporary home,
// and windows the test hands in.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/window.hpp"

namespace vexa::test {

class PluginTestApp final : public shell::App {
 public:
  PluginTestApp()
      : home_(make_home()), directories_("com.Folioport.vexa", [this](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "HOME") return home_;
          return std::nullopt;
        }) {}
  ~PluginTestApp() override {
    runtime_.reset();  // waits for work still on the pools before the folder goes
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  const shell::Context& context() const override { return context_; }
  shell::Context& mutable_context() { return context_; }
  shell::EventBus& events() override { return events_; }
  shell::Runtime& runtime() override { return *runtime_; }
  shell::ResourceTable& resources() override { return resources_; }
  const shell::platform::Directories& directories() const override { return directories_; }
  shell::Window* window(std::string_view label) override {
    for (auto* w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<shell::Window*> windows() override { return windows_; }
  shell::Plugin* plugin(std::string_view) override { return nullptr; }
  void exit(int) override {}
  const std::vector<std::string>& args() const override { return args_; }

  void add_window(shell::Window* w) { windows_.push_back(w); }
  void clear_windows() { windows_.clear(); }

  const std::string& home() const { return home_; }
  std::string app_data() const { return *directories_.app_data(); }
  std::string app_config() const { return *directories_.app_config(); }

 private:
  static std::string make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-plugin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return "/nonexistent";
    // Links in the temporary folder's own path would make every expected path differ.
    std::error_code ec;
    auto real = std::filesystem::canonical(pattern, ec);
    return ec ? pattern : real.string();
  }

  std::string home_;
  shell::platform::Directories directories_;
  shell::Context context_;
  shell::EventBus events_;
  std::unique_ptr<shell::Runtime> runtime_ = std::make_unique<shell::Runtime>(2);
  shell::ResourceTable resources_;
  std::vector<std::string> args_{"test"};
  std::vector<shell::Window*> windows_;
};

// The answer of one call, in a compact form for expectations:
// "ok: <json>", "bytes: <text of the bytes>" or "error: <text>".
inline std::string describe(const shell::Answer& a) {
  switch (a.kind) {
    case shell::Answer::Kind::Error: return "error: " + a.error;
    case shell::Answer::Kind::Raw: return "bytes: " + std::string(a.bytes.begin(), a.bytes.end());
    case shell::Answer::Kind::Value: return "ok: " + dump_json(a.json);
  }
  return "?";
}

// Makes one call of a plugin command and waits for its answer.
struct Caller {
  shell::App& app;
  shell::Plugin& plugin;
  const shell::CallScopes* scopes = nullptr;

  shell::Answer call(std::string_view command, shell::Payload payload,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::Invocation inv;
    inv.command = "plugin:" + std::string(plugin.name()) + "|" + std::string(command);
    inv.payload = std::move(payload);
    inv.headers = std::move(headers);
    inv.app = &app;
    inv.scopes = scopes;
    inv.responder = shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
    if (!plugin.handle(command, inv)) {
      shell::Answer a;
      a.kind = shell::Answer::Kind::Error;
      a.error = "<unknown command>";
      return a;
    }
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      shell::Answer a;
      a.kind = shell::Answer::Kind::Error;
      a.error = "<no answer>";
      return a;
    }
    return future.get();
  }
  std::string text(std::string_view command, shell::Payload payload,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    return describe(call(command, std::move(payload), std::move(headers)));
  }
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vexa::test
