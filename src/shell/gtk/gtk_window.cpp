/*
 * Builds a GTK window around a WebKit view from a window configuration, then answers queries and
 * carries out commands on it. The constructor leaves the window unshown; load() and show() expect
 * it to be alive. On a close request on_delete tells the application first, GTK then destroys the
 * widgets, and on_destroy clears window_, which the commands test before touching a widget. GTK
 * works in logical pixels, so window sizes and positions are multiplied by the scale factor on the
 * way out and divided by it on the way in.
 */
#include "shell/gtk/gtk_window.hpp"

#include <memory>

#include "shell/core/plugin.hpp"
#include "shell/gtk/application.hpp"

namespace vexa::gtk {

namespace {

// Sizes and positions come back in physical pixels: a monitor of 1920x1080 logical pixels at scale
// 2 is reported as 3840x2160. A null monitor gives a default-built value.
shell::Monitor to_monitor(GdkMonitor* m) {
  shell::Monitor out;
  if (!m) return out;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.scale_factor = scale;
  out.size = {geo.width * scale, geo.height * scale};
  out.position = {geo.x * scale, geo.y * scale};
  out.work_area_size = {work.width * scale, work.height * scale};
  out.work_area_position = {work.x * scale, work.y * scale};
  return out;
}

}  // namespace

GtkAppWindow::GtkAppWindow(Application& app, const shell::WindowConfig& c, WebKitWebContext* context,
                           WebKitUserContentManager* scripts, bool console_to_stdout)
    : app_(app), label_(c.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, c.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(c.width), static_cast<int>(c.height));
  gtk_window_set_resizable(window_, c.resizable);
  gtk_window_set_decorated(window_, c.decorations);
  gtk_window_set_deletable(window_, c.closable);
  gtk_window_set_keep_above(window_, c.always_on_top);
  gtk_window_set_keep_below(window_, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, c.skip_taskbar);
  gtk_window_set_accept_focus(window_, c.focusable);
  gtk_window_set_focus_on_map(window_, c.focus);
  if (c.visible_on_all_workspaces) gtk_window_stick(window_);
  if (c.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // One coordinate without the other is ignored.
  if (c.x && c.y) gtk_window_move(window_, static_cast<int>(*c.x), static_cast<int>(*c.y));
  // A bound given for one side only is filled in on the other, with 0 for a minimum or G_MAXINT16
  // (32767) for a maximum. With only min_width = 400 the minimum is 400x0 and, as the mask lacks
  // the maximum flag, no upper limit is set.
  if (c.min_width || c.min_height || c.max_width || c.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (c.min_width || c.min_height) {
      g.min_width = static_cast<int>(c.min_width.value_or(0));
      g.min_height = static_cast<int>(c.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_width || c.max_height) {
      g.max_width = static_cast<int>(c.max_width.value_or(G_MAXINT16));
      g.max_height = static_cast<int>(c.max_height.value_or(G_MAXINT16));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &g, GdkWindowHints(mask));
  }
  // The first four are copies that the getters answer from; the last three wait for show().
  maximizable_ = c.maximizable;
  minimizable_ = c.minimizable;
  closable_ = c.closable;
  always_on_top_ = c.always_on_top;
  visible_ = c.visible;
  fullscreen_at_start_ = c.fullscreen;
  maximized_at_start_ = c.maximized;

  const shell::WindowIcon& icon = app.context().default_window_icon;
  // The data must hold exactly four bytes per pixel, 4096 for a 32x32 icon; otherwise the icon
  // stays unset. The pixbuf does not copy the pixels, so the context's icon has to outlive it.
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }

  // The web context and the script manager can be set only while the view is being constructed,
  // which is why they are passed as properties here.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, c.javascript_enabled);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A configured value wins. Left unset, debug builds turn the tools on and release builds keep
  // WebKit's default of off. The else below belongs to this if, so no statement may come between
  // them.
  if (c.devtools) webkit_settings_set_enable_developer_extras(settings, *c.devtools);
#ifndef NDEBUG
  else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout);
  if (c.background_color) {
    // Red sits in the top byte and alpha in the lowest: 0xff800080 gives red 1.0, green about 0.5,
    // blue 0 and alpha about 0.5.
    std::uint32_t rgba = *c.background_color;
    GdkRGBA color{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0,
                  (rgba & 0xff) / 255.0};
    webkit_web_view_set_background_color(view_, &color);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
}

GtkAppWindow::~GtkAppWindow() {
  // window_ is still set only if GTK has not destroyed the window yet. The handlers go first, or
  // gtk_widget_destroy would run on_destroy and report a half-destroyed object to the application.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkAppWindow::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

// show_all is needed even for a window that starts hidden: it marks the web view as shown, so that
// a later set_visible(true), which shows the window alone, brings up the page too.
void GtkAppWindow::show() {
  shown_ = true;
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (!visible_) gtk_widget_hide(GTK_WIDGET(window_));
  if (maximized_at_start_) gtk_window_maximize(window_);
  if (fullscreen_at_start_) gtk_window_fullscreen(window_);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  // Plugins (window state) see the window before it goes.
  w->app_.window_close_requested(*w);
  return FALSE;  // let GTK destroy it
}

// window_ is cleared before the application is told, so if the application drops this object
// during the call, the destructor finds nothing left to destroy. For the same reason `w` must not
// be used after it.
void GtkAppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  w->window_ = nullptr;
  w->app_.window_destroyed(w);
}

// Keeps the state last reported by the desktop. is_fullscreen and is_minimized read it, so right
// after a request they can still give the old answer.
gboolean GtkAppWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  static_cast<GtkAppWindow*>(self)->state_ = e->new_window_state;
  return FALSE;
}

// Acting at the start of a load, and not at its end, keeps the listeners that the new page
// registers while it loads.
void GtkAppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkAppWindow*>(self)->app_.events().forget_webview(
      static_cast<GtkAppWindow*>(self)->label_);
}

GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // No page opens windows of its own; links meant for a new window are handed
  // to the desktop's default handler by the page scripts.
  return nullptr;
}

std::string GtkAppWindow::title() const {
  const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
  return t ? t : "";
}

// Measures the web view, not the window: an allocation of 800x600 at scale 2 gives 1600x1200.
shell::PhysicalSize GtkAppWindow::inner_size() const {
  if (!window_) return {};
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  return {a.width * scale, a.height * scale};
}

// The frame extents include the borders and title bar added by the window manager. Until the
// window is realized there is no GdkWindow, and the GTK size without that frame is used.
shell::PhysicalSize GtkAppWindow::outer_size() const {
  if (!window_) return {};
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return {r.width * scale, r.height * scale};
  }
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {w * scale, h * scale};
}

shell::PhysicalPosition GtkAppWindow::inner_position() const {
  if (!window_) return {};
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  int x = 0, y = 0;
  if (gw) gdk_window_get_origin(gw, &x, &y);
  return {x * scale, y * scale};
}

shell::PhysicalPosition GtkAppWindow::outer_position() const {
  if (!window_) return {};
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {x * scale, y * scale};
}

double GtkAppWindow::scale_factor() const {
  return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
}
bool GtkAppWindow::is_fullscreen() const { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
bool GtkAppWindow::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }
bool GtkAppWindow::is_minimized() const { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkAppWindow::is_focused() const { return window_ && gtk_window_is_active(window_); }
bool GtkAppWindow::is_decorated() const { return window_ && gtk_window_get_decorated(window_); }
bool GtkAppWindow::is_resizable() const { return window_ && gtk_window_get_resizable(window_); }
bool GtkAppWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkAppWindow::is_enabled() const { return window_ && gtk_widget_get_sensitive(GTK_WIDGET(window_)); }

std::string GtkAppWindow::theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

// An unrealized window has no GdkWindow and so is on no monitor yet.
std::optional<shell::Monitor> GtkAppWindow::current_monitor() const {
  if (!window_) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* d = gdk_display_get_default();
  if (!gw || !d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw);
  if (!m) return std::nullopt;
  return to_monitor(m);
}

// A desktop may name no primary monitor; the first one in GDK's list then stands in.
std::optional<shell::Monitor> GtkAppWindow::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return to_monitor(m);
}

std::vector<shell::Monitor> GtkAppWindow::available_monitors() const {
  std::vector<shell::Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(to_monitor(gdk_display_get_monitor(d, i)));
  return out;
}

std::optional<shell::PhysicalPosition> GtkAppWindow::cursor_position() const {
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return shell::PhysicalPosition{x, y};
}

void GtkAppWindow::set_focus() {
  if (window_) gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
}

void GtkAppWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

// The division drops the remainder: x = 101 at scale 2 asks GTK for 50, which is 100 in physical
// pixels.
void GtkAppWindow::set_outer_position(shell::PhysicalPosition p) {
  if (!window_) return;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, p.x / scale, p.y / scale);
}

void GtkAppWindow::set_inner_size(shell::PhysicalSize s) {
  if (!window_ || s.width <= 0 || s.height <= 0) return;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_resize(window_, s.width / scale, s.height / scale);
}

void GtkAppWindow::set_maximized(bool on) {
  if (!window_) return;
  if (on)
    gtk_window_maximize(window_);
  else
    gtk_window_unmaximize(window_);
}

void GtkAppWindow::set_fullscreen(bool on) {
  if (!window_) return;
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}

void GtkAppWindow::set_decorations(bool on) {
  if (window_) gtk_window_set_decorated(window_, on);
}

// The wish is recorded in each case, because show() reads visible_ to decide whether the window
// stays up.
void GtkAppWindow::set_visible(bool on) {
  visible_ = on;
  // Before the window is first shown (a saved state being restored), only the wish is kept.
  if (!window_ || !shown_) return;
  if (on)
    gtk_widget_show(GTK_WIDGET(window_));
  else
    gtk_widget_hide(GTK_WIDGET(window_));
}

void GtkAppWindow::evaluate_script(std::string script) {
  // view_ is not cleared when GTK destroys the window, so window_ has to be tested as well.
  if (!view_ || !window_) return;
  // The length is passed along, so no terminator is relied on. With no callback given, the
  // script's result and its errors are not reported here.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace vexa::gtk
