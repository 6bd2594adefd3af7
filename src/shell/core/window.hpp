#pragma once
// A native window as plugins see it. The GTK backend implements it; every
// member is called on the main thread.

#include <optional>
#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace vexa::shell {

struct PhysicalSize {
  int width = 0, height = 0;
};
struct PhysicalPosition {
  int x = 0, y = 0;
};
struct Monitor {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // The label of the window's single web view.
  virtual const std::string& webview_label() const = 0;

  virtual std::string title() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_enabled() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual std::string theme() const = 0;  // "light" or "dark"
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;

  virtual void set_focus() = 0;
  virtual void toggle_maximize() = 0;
  // Used when a saved window state is restored.
  virtual void set_outer_position(PhysicalPosition p) = 0;
  virtual void set_inner_size(PhysicalSize s) = 0;
  virtual void set_maximized(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_visible(bool on) = 0;

  // Evaluates a script in the window's web view (fire and forget).
  virtual void evaluate_script(std::string script) = 0;
};

Json monitor_to_json(const Monitor& m);

}  // namespace vexa::shell
