/*
 * Provides in-memory implementations of the window and application interfaces, so that code
 * written against them runs without a display. The application owns its windows, refers to plugins
 * owned elsewhere, and finds both by name with a linear search. A window answers queries with
 * fixed values and ignores changes, except for focus requests, which it counts. Tests fill the
 * public lists first and then pass the application to the code they exercise.
 */
#pragma once
// An application handle for tests: the real event bus and runtime, a
// configuration with the program's identifier and deep-link schemes, and
// windows that record what is asked of them.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/window.hpp"

namespace vexa::testing_support {

class FakeWindow final : public shell::Window {
 public:
  // The window label and the web view label are given separately, so a test can make them differ.
  FakeWindow(std::string label, std::string webview) : label_(std::move(label)), webview_(std::move(webview)) {}

  // Atomic, because a request may come from another thread than the one that reads the count.
  std::atomic<int> focus_requests{0};
  // Starts true and is only ever cleared, so a single request off the main thread is remembered
  // even if later ones come from the right thread.
  std::atomic<bool> focus_on_main_thread{true};

  const std::string& label() const override { return label_; }
  const std::string& webview_label() const override { return webview_; }
  std::string title() const override { return "Vexa vUvivi"; }
  shell::PhysicalSize inner_size() const override { return {}; }
  shell::PhysicalSize outer_size() const override { return {}; }
  shell::PhysicalPosition inner_position() const override { return {}; }
  shell::PhysicalPosition outer_position() const override { return {}; }
  double scale_factor() const override { return 1.0; }
  bool is_fullscreen() const override { return false; }
  bool is_maximized() const override { return false; }
  bool is_minimized() const override { return false; }
  bool is_focused() const override { return false; }
  bool is_decorated() const override { return true; }
  bool is_resizable() const override { return true; }
  bool is_maximizable() const override { return true; }
  bool is_minimizable() const override { return true; }
  bool is_closable() const override { return true; }
  bool is_visible() const override { return true; }
  bool is_enabled() const override { return true; }
  bool is_always_on_top() const override { return false; }
  std::string theme() const override { return "light"; }
  std::optional<shell::Monitor> current_monitor() const override { return std::nullopt; }
  std::optional<shell::Monitor> primary_monitor() const override { return std::nullopt; }
  std::vector<shell::Monitor> available_monitors() const override { return {}; }
  std::optional<shell::PhysicalPosition> cursor_position() const override { return std::nullopt; }

  // The flag is written before the count goes up, so a thread that sees the new count also sees
  // the flag for that request.
  void set_focus() override {
    if (!shell::on_main_thread()) focus_on_main_thread = false;
    ++focus_requests;
  }
  void toggle_maximize() override {}
  void set_outer_position(shell::PhysicalPosition) override {}
  void set_inner_size(shell::PhysicalSize) override {}
  void set_maximized(bool) override {}
  void set_fullscreen(bool) override {}
  void set_decorations(bool) override {}
  void set_visible(bool) override {}
  void evaluate_script(std::string) override {}

 private:
  std::string label_, webview_;
};

class FakeApp final : public shell::App {
 public:
  // The default arguments hold the program path alone, like a launch without links. The identifier
  // given to the directories matches the one in the configuration below.
  explicit FakeApp(std::vector<std::string> args = {"/usr/bin/vexa-vuvivi"}) : args_(std::move(args)), dirs_("com.Folioport.vexa") {
    context_.config.identifier = "com.Folioport.vexa";
    context_.config.plugins = Json::object();
    context_.config.plugins["deep-link"] = {{"desktop", {{"schemes", Json::array({"vexa", "com.vexa.vuvivi"})}}}};
  }

  // Windows are held by pointer, so references returned by add_window stay valid when the list
  // grows.
  std::vector<std::unique_ptr<FakeWindow>> window_list;
  // Not owned: each plugin must stay alive for as long as it can still be looked up here.
  std::vector<shell::Plugin*> plugin_list;

  // Labels are not checked for duplicates; a lookup returns the earliest window with a given
  // label.
  FakeWindow& add_window(std::string label, std::string webview) {
    window_list.push_back(std::make_unique<FakeWindow>(std::move(label), std::move(webview)));
    return *window_list.back();
  }

  const shell::Context& context() const override { return context_; }
  shell::EventBus& events() override { return events_; }
  shell::Runtime& runtime() override { return runtime_; }
  shell::ResourceTable& resources() override { return resources_; }
  const shell::platform::Directories& directories() const override { return dirs_; }
  // Gives null when no window has the label, so callers have to be ready for that.
  shell::Window* window(std::string_view label) override {
    for (auto& w : window_list)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  // Builds a new list on each call, in the order the windows were added; the pointers remain owned
  // by this object.
  std::vector<shell::Window*> windows() override {
    std::vector<shell::Window*> out;
    for (auto& w : window_list) out.push_back(w.get());
    return out;
  }
  // Matches the name the plugin reports for itself, and gives null when it was not added.
  shell::Plugin* plugin(std::string_view name) override {
    for (auto* p : plugin_list)
      if (p->name() == name) return p;
    return nullptr;
  }
  // Leaves the process running, so a test can continue after code that asks to exit.
  void exit(int) override {}
  const std::vector<std::string>& args() const override { return args_; }

 private:
  shell::Context context_;
  std::vector<std::string> args_;
  shell::EventBus events_;
  shell::Runtime runtime_{2};
  shell::ResourceTable resources_;
  shell::platform::Directories dirs_;
};

}  // namespace vexa::testing_support
