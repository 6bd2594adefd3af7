#pragma once
// The application handle the unit tests hand to commands and plugins: the real
// event bus, runtime and resource table, application directories below a
// private temporary home (removed with the handle), windows and plugins the
// test adds, and the exit code the code under test asked for.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/window.hpp"

namespace vexa::testing {

// A window that answers from plain fields and records what is asked of it.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label = "main") : FakeWindow(label, label) {}
  FakeWindow(std::string label, std::string webview) : label_(std::move(label)), webview_(std::move(webview)) {
    monitors.push_back({"screen", {1920, 1080}, {0, 0}, {0, 0}, {1920, 1080}, 1.0});
  }

  const std::string& label() const override { return label_; }
  const std::string& webview_label() const override { return webview_; }
  std::string title() const override { return "Vexa vUvivi"; }
  shell::PhysicalSize inner_size() const override { return size; }
  shell::PhysicalSize outer_size() const override { return {size.width, size.height + 30}; }
  shell::PhysicalPosition inner_position() const override { return {position.x, position.y + 30}; }
  shell::PhysicalPosition outer_position() const override { return position; }
  double scale_factor() const override { return 1.0; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  bool is_focused() const override { return true; }
  bool is_decorated() const override { return decorated; }
  bool is_resizable() const override { return true; }
  bool is_maximizable() const override { return true; }
  bool is_minimizable() const override { return true; }
  bool is_closable() const override { return true; }
  bool is_visible() const override { return visible; }
  bool is_enabled() const override { return true; }
  bool is_always_on_top() const override { return false; }
  std::string theme() const override { return "light"; }
  std::optional<shell::Monitor> current_monitor() const override { return monitors.front(); }
  std::optional<shell::Monitor> primary_monitor() const override { return monitors.front(); }
  std::vector<shell::Monitor> available_monitors() const override { return monitors; }
  std::optional<shell::PhysicalPosition> cursor_position() const override { return std::nullopt; }

  void set_focus() override {
    if (!shell::on_main_thread()) focus_on_main_thread = false;
    ++focus_requests;
  }
  void toggle_maximize() override { maximized = !maximized; }
  void set_outer_position(shell::PhysicalPosition p) override {
    position = p;
    calls.push_back("position");
  }
  void set_inner_size(shell::PhysicalSize s) override {
    size = s;
    calls.push_back("size");
  }
  void set_maximized(bool on) override {
    maximized = on;
    calls.push_back("maximized");
  }
  void set_fullscreen(bool on) override {
    fullscreen = on;
    calls.push_back("fullscreen");
  }
  void set_decorations(bool on) override {
    decorated = on;
    calls.push_back("decorations");
  }
  void set_visible(bool on) override {
    visible = on;
    calls.push_back("visible");
  }
  void evaluate_script(std::string script) override { scripts.push_back(std::move(script)); }

  shell::PhysicalSize size{800, 600};
  shell::PhysicalPosition position{10, 20};
  bool maximized = false, fullscreen = false, minimized = false, decorated = true, visible = true;
  std::vector<shell::Monitor> monitors;
  // The setters called, in order ("position", "size", "maximized", ...).
  std::vector<std::string> calls;
  std::vector<std::string> scripts;
  // set_focus may be called from the main thread's queue while the test reads these.
  std::atomic<int> focus_requests{0};
  std::atomic<bool> focus_on_main_thread{true};

 private:
  std::string label_, webview_;
};

struct TestAppOptions {
  // Names the application directories and is the configuration's identifier.
  std::string identifier = "com.Folioport.vexa";
  // Extra variables the directories see; HOME is the temporary home unless given here.
  std::map<std::string, std::string> env;
  std::vector<std::string> args{"test"};
  std::size_t workers = 2;
  // Events whose payloads a native listener records (see recorded()).
  std::vector<std::string> recorded_events;
};

class TestApp final : public shell::App {
 public:
  explicit TestApp(TestAppOptions options = {})
      : home_(make_home()),
        env_(std::move(options.env)),
        directories_(options.identifier, [this](const char* name) -> std::optional<std::string> {
          auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        }),
        runtime_(std::make_unique<shell::Runtime>(options.workers)),
        args_(std::move(options.args)) {
    env_.emplace("HOME", home_);
    context_.config.identifier = options.identifier;
    for (const std::string& event : options.recorded_events) {
      events_.listen(event, [this, event](const Json& payload) {
        std::lock_guard lock(mutex_);
        recorded_[event].push_back(payload);
      });
    }
  }
  ~TestApp() override {
    runtime_.reset();  // waits for work still on the pools before the folder goes
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  const shell::Context& context() const override { return context_; }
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
  shell::Plugin* plugin(std::string_view name) override {
    for (auto* p : plugins_)
      if (p->name() == name) return p;
    return nullptr;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  // Records the code; the action meant for just before the process ends is not run.
  void exit_then(int code, std::function<void()>) override { exit(code); }
  const std::vector<std::string>& args() const override { return args_; }

  shell::Context& mutable_context() { return context_; }
  const std::string& home() const { return home_; }
  std::string app_data() const { return *directories_.app_data(); }
  std::string app_config() const { return *directories_.app_config(); }

  // A window the application owns.
  FakeWindow& add_window(std::string label, std::string webview) {
    owned_windows_.push_back(std::make_unique<FakeWindow>(std::move(label), std::move(webview)));
    windows_.push_back(owned_windows_.back().get());
    return *owned_windows_.back();
  }
  // A window the test owns; it must outlive its use through the application.
  void add_window(shell::Window* w) { windows_.push_back(w); }
  void clear_windows() { windows_.clear(); }
  void add_plugin(shell::Plugin* p) { plugins_.push_back(p); }

  // The payloads of one of options.recorded_events, in the order they came.
  std::vector<Json> recorded(const std::string& event) {
    std::lock_guard lock(mutex_);
    auto it = recorded_.find(event);
    return it == recorded_.end() ? std::vector<Json>{} : it->second;
  }
  // The code of the last exit() or exit_then(), if any.
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  static std::string make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return "/nonexistent";
    // Links in the temporary folder's own path would make every expected path differ.
    std::error_code ec;
    auto real = std::filesystem::canonical(pattern, ec);
    return ec ? pattern : real.string();
  }

  std::string home_;
  std::map<std::string, std::string> env_;
  shell::platform::Directories directories_;
  shell::Context context_;
  shell::EventBus events_;
  std::unique_ptr<shell::Runtime> runtime_;
  shell::ResourceTable resources_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<FakeWindow>> owned_windows_;
  std::vector<shell::Window*> windows_;
  std::vector<shell::Plugin*> plugins_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Json>> recorded_;
  std::optional<int> exit_code_;
};

// An invocation whose answer can be awaited.
struct Call {
  shell::Invocation inv;
  std::shared_ptr<std::promise<shell::Answer>> promise = std::make_shared<std::promise<shell::Answer>>();
  std::future<shell::Answer> future = promise->get_future();

  Call(shell::App& app, std::string command, shell::Payload payload) {
    inv.command = std::move(command);
    inv.payload = std::move(payload);
    inv.app = &app;
    auto p = promise;
    inv.responder = shell::Responder([p](shell::Answer a) { p->set_value(std::move(a)); });
  }
  // "ok: <json>" or "error: <text>", for compact expectations.
  std::string result() {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no answer>";
    shell::Answer a = future.get();
    if (a.kind == shell::Answer::Kind::Error) return "error: " + a.error;
    if (a.kind == shell::Answer::Kind::Raw) return "bytes: " + std::to_string(a.bytes.size());
    return "ok: " + dump_json(a.json);
  }
};

}  // namespace vexa::testing
