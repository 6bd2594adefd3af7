#include "shell/plugins/window-state/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace vexa::plugins {

namespace {

std::optional<int> int_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> bool_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Whether a window at (x, y) of this size overlaps a monitor; true when none is known.
bool on_some_monitor(const shell::Window& w, int x, int y, int width, int height) {
  auto monitors = w.available_monitors();
  if (monitors.empty()) return true;
  long long right = static_cast<long long>(x) + std::max(width, 1);
  long long bottom = static_cast<long long>(y) + std::max(height, 1);
  for (const auto& m : monitors) {
    long long mx = m.position.x, my = m.position.y;
    if (x < mx + m.size.width && right > mx && y < my + m.size.height && bottom > my) return true;
  }
  return false;
}

Json read_state_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

Result<void> write_state_file(const std::string& path, const Json& state) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return fail("failed to save the window state: " + ec.message());
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::string("failed to save the window state: ") + std::strerror(errno));
  std::string text = dump_json(state);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  int err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(std::string("failed to save the window state: ") + std::strerror(err));
  }
  return {};
}

class WindowStatePlugin final : public shell::Plugin {
 public:
  WindowStatePlugin(std::string file, std::uint32_t flags) : file_(std::move(file)), flags_(flags & state_flags::kAll) {}

  std::string_view name() const override { return "window-state"; }

  Result<void> initialize(shell::App& app) override {
    app_ = &app;
    if (auto config = app.directories().app_config()) path_ = *config + "/" + file_;
    state_ = path_.empty() ? Json::object() : read_state_file(path_);
    return {};
  }

  bool handle(std::string_view command, shell::Invocation& inv) override {
    shell::ArgReader args(inv.command, inv.payload);
    if (command == "filename") {
      inv.responder.resolve(file_);
      return true;
    }
    if (command == "save_window_state") {
      auto flags = args.required<std::uint64_t>("flags");
      if (!flags) return inv.responder.reject(flags.error()), true;
      for (shell::Window* w : app_->windows()) remember(*w, static_cast<std::uint32_t>(*flags));
      if (auto r = save(); !r) return inv.responder.reject(r.error()), true;
      inv.responder.resolve(nullptr);
      return true;
    }
    if (command == "restore_state") {
      auto label = args.required<std::string>("label");
      if (!label) return inv.responder.reject(label.error()), true;
      auto flags = args.required<std::uint64_t>("flags");
      if (!flags) return inv.responder.reject(flags.error()), true;
      shell::Window* w = app_->window(*label);
      if (!w) return inv.responder.reject("window not found"), true;
      restore(*w, static_cast<std::uint32_t>(*flags));
      inv.responder.resolve(nullptr);
      return true;
    }
    return false;
  }

  void on_window_created(shell::Window& window) override { restore(window, flags_); }

  void on_window_close_requested(shell::Window& window) override {
    remember(window, flags_);
    (void)save();  // nobody is left to tell; the next launch starts from the window's defaults
  }

 private:
  void remember(const shell::Window& w, std::uint32_t flags) {
    const std::string& label = w.label();
    Json previous = state_.contains(label) ? state_[label] : Json::object();
    state_[label] = capture_window_state(w, flags & state_flags::kAll, previous);
  }

  void restore(shell::Window& w, std::uint32_t flags) {
    auto it = state_.find(w.label());
    if (it == state_.end() || !it->is_object()) return;
    apply_window_state(w, *it, flags & state_flags::kAll);
  }

  Result<void> save() {
    if (path_.empty()) return fail("failed to save the window state: the config folder could not be resolved");
    return write_state_file(path_, state_);
  }

  std::string file_;
  std::uint32_t flags_;
  std::string path_;
  shell::App* app_ = nullptr;
  Json state_ = Json::object();
};

}  // namespace

Json capture_window_state(const shell::Window& w, std::uint32_t flags, const Json& previous) {
  using namespace state_flags;
  Json e = previous.is_object() ? previous : Json::object();
  bool maximized = w.is_maximized(), fullscreen = w.is_fullscreen();
  if (flags & kMaximized) e["maximized"] = maximized;
  if (flags & kFullscreen) e["fullscreen"] = fullscreen;
  if (flags & kDecorations) e["decorated"] = w.is_decorated();
  if (flags & kVisible) e["visible"] = w.is_visible();
  if (!maximized && !fullscreen && !w.is_minimized()) {
    if (flags & kSize) {
      auto s = w.inner_size();
      if (s.width > 0 && s.height > 0) {
        e["width"] = s.width;
        e["height"] = s.height;
      }
    }
    if (flags & kPosition) {
      auto p = w.outer_position();
      e["x"] = p.x;
      e["y"] = p.y;
    }
  }
  return e;
}

void apply_window_state(shell::Window& w, const Json& e, std::uint32_t flags) {
  using namespace state_flags;
  if (!e.is_object()) return;
  if (flags & kDecorations)
    if (auto d = bool_member(e, "decorated")) w.set_decorations(*d);
  auto width = int_member(e, "width"), height = int_member(e, "height");
  bool has_size = width && height && *width > 0 && *height > 0;
  if ((flags & kSize) && has_size) w.set_inner_size({*width, *height});
  if (flags & kPosition) {
    auto x = int_member(e, "x"), y = int_member(e, "y");
    shell::PhysicalSize size = has_size ? shell::PhysicalSize{*width, *height} : w.outer_size();
    if (x && y && on_some_monitor(w, *x, *y, size.width, size.height)) w.set_outer_position({*x, *y});
  }
  if (flags & kMaximized)
    if (auto m = bool_member(e, "maximized"); m && *m != w.is_maximized()) w.set_maximized(*m);
  if (flags & kFullscreen)
    if (auto f = bool_member(e, "fullscreen"); f && *f != w.is_fullscreen()) w.set_fullscreen(*f);
  if (flags & kVisible)
    if (auto v = bool_member(e, "visible"); v && *v != w.is_visible()) w.set_visible(*v);
}

std::unique_ptr<shell::Plugin> make_window_state_plugin(std::string state_file, std::uint32_t flags) {
  return std::make_unique<WindowStatePlugin>(std::move(state_file), flags);
}

}  // namespace vexa::plugins
