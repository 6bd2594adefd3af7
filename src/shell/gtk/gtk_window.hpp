/*
 * Puts a toplevel GTK window behind the shell::Window interface, so that callers can work in
 * physical pixels and without GTK types. The static handlers receive GTK and WebKit signals with
 * the object as user data; they update its fields or pass the event on to the application. The
 * object can outlive its GTK window, and window_ tells the two cases apart.
 */
#pragma once
// A GTK window with its single web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/core/config.hpp"
#include "shell/core/window.hpp"

namespace vexa::gtk {

// A forward declaration is enough for the reference held here; only the implementation needs the
// full type.
class Application;

class GtkAppWindow final : public shell::Window {
 public:
  GtkAppWindow(Application& app, const shell::WindowConfig& config, WebKitWebContext* context,
               WebKitUserContentManager* scripts, bool console_to_stdout);
  ~GtkAppWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  void load(const std::string& uri);
  void show();

  const std::string& label() const override { return label_; }
  // The window has one view, so both share a label; the event bus forgets the page's listeners
  // under it.
  const std::string& webview_label() const override { return label_; }
  std::string title() const override;
  shell::PhysicalSize inner_size() const override;
  shell::PhysicalSize outer_size() const override;
  shell::PhysicalPosition inner_position() const override;
  shell::PhysicalPosition outer_position() const override;
  double scale_factor() const override;
  bool is_fullscreen() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  // Follows the current resizable state as well as the configuration, so it also turns false once
  // the window is gone.
  bool is_maximizable() const override { return maximizable_ && is_resizable(); }
  bool is_minimizable() const override { return minimizable_; }
  bool is_closable() const override { return closable_; }
  bool is_visible() const override;
  bool is_enabled() const override;
  bool is_always_on_top() const override { return always_on_top_; }
  std::string theme() const override;
  std::optional<shell::Monitor> current_monitor() const override;
  std::optional<shell::Monitor> primary_monitor() const override;
  std::vector<shell::Monitor> available_monitors() const override;
  std::optional<shell::PhysicalPosition> cursor_position() const override;

  void set_focus() override;
  void toggle_maximize() override;
  void set_outer_position(shell::PhysicalPosition p) override;
  void set_inner_size(shell::PhysicalSize s) override;
  void set_maximized(bool on) override;
  void set_fullscreen(bool on) override;
  void set_decorations(bool on) override;
  void set_visible(bool on) override;
  void evaluate_script(std::string script) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

  // Must outlive this object, since the signal handlers call into it.
  Application& app_;
  std::string label_;
  // Null once GTK has destroyed the window.
  GtkWindow* window_ = nullptr;
  // Belongs to the window as its child and keeps its old value after the window is destroyed, so
  // test window_ before using it.
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  // The wanted visibility, which can differ from is_visible() until show() has run.
  bool visible_ = true;
  bool shown_ = false;
  bool maximizable_ = true, minimizable_ = true, closable_ = true, always_on_top_ = false;
  bool fullscreen_at_start_ = false, maximized_at_start_ = false;
};

}  // namespace vexa::gtk
