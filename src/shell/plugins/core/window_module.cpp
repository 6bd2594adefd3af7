// "plugin:window|...": the window getters the page may call, and the maximize toggle.

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/window.hpp"
#include "shell/plugins/core/core_modules.hpp"
#include "shell/plugins/core/module_answers.hpp"

namespace vexa::shell {

namespace {

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json monitor_or_null(const std::optional<Monitor>& m) { return m ? monitor_to_json(*m) : Json(nullptr); }

class WindowModule final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  Result<void> initialize(App& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, Invocation& inv) override {
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (Window* w : app_->windows()) labels.push_back(w->label());
      return answer(inv, std::move(labels));
    }
    ArgReader args(inv.command, inv.payload);
    auto label = args.optional<std::string>("label");
    if (!label) return reject(inv, label.error());
    std::string wanted = label->value_or(inv.caller.window);
    Window* w = app_->window(wanted);
    if (!w) return reject(inv, "window not found");

    if (command == "title") return answer(inv, w->title());
    if (command == "inner_size") return answer(inv, size_json(w->inner_size()));
    if (command == "outer_size") return answer(inv, size_json(w->outer_size()));
    if (command == "inner_position") return answer(inv, position_json(w->inner_position()));
    if (command == "outer_position") return answer(inv, position_json(w->outer_position()));
    if (command == "scale_factor") return answer(inv, w->scale_factor());
    if (command == "is_fullscreen") return answer(inv, w->is_fullscreen());
    if (command == "is_maximized") return answer(inv, w->is_maximized());
    if (command == "is_minimized") return answer(inv, w->is_minimized());
    if (command == "is_focused") return answer(inv, w->is_focused());
    if (command == "is_decorated") return answer(inv, w->is_decorated());
    if (command == "is_resizable") return answer(inv, w->is_resizable());
    if (command == "is_maximizable") return answer(inv, w->is_maximizable());
    if (command == "is_minimizable") return answer(inv, w->is_minimizable());
    if (command == "is_closable") return answer(inv, w->is_closable());
    if (command == "is_visible") return answer(inv, w->is_visible());
    if (command == "is_enabled") return answer(inv, w->is_enabled());
    if (command == "is_always_on_top") return answer(inv, w->is_always_on_top());
    if (command == "theme") return answer(inv, w->theme());
    if (command == "current_monitor") return answer(inv, monitor_or_null(w->current_monitor()));
    if (command == "primary_monitor") return answer(inv, monitor_or_null(w->primary_monitor()));
    if (command == "available_monitors") {
      Json list = Json::array();
      for (const auto& m : w->available_monitors()) list.push_back(monitor_to_json(m));
      return answer(inv, std::move(list));
    }
    if (command == "monitor_from_point") {
      auto x = args.required<double>("x");
      if (!x) return reject(inv, x.error());
      auto y = args.required<double>("y");
      if (!y) return reject(inv, y.error());
      for (const auto& m : w->available_monitors()) {
        if (*x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
            *y < m.position.y + m.size.height)
          return answer(inv, monitor_to_json(m));
      }
      return answer(inv, nullptr);
    }
    if (command == "cursor_position") {
      auto p = w->cursor_position();
      if (!p) return reject(inv, "the cursor position is not available");
      return answer(inv, position_json(*p));
    }
    // Names of other platforms' windowing concepts; there is none here.
    if (command == "activity_name" || command == "scene_identifier") return answer(inv, nullptr);
    if (command == "internal_toggle_maximize") {
      if (w->is_resizable() && w->is_maximizable()) w->toggle_maximize();
      return answer(inv, nullptr);
    }
    return false;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_window_module() { return std::make_unique<WindowModule>(); }

}  // namespace vexa::shell
