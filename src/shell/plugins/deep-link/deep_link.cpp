#include "shell/plugins/deep-link/deep_link.hpp"

#include <glib.h>

#include <utility>

#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "support/url/url.hpp"

namespace vexa::shell {

namespace {

void next_turn_of_main_loop(Task task) {
  auto* boxed = new Task(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Task*>(data); });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(DeferToNextTurn defer) : defer_(std::move(defer)) {
    if (!defer_) defer_ = next_turn_of_main_loop;
  }

  std::string_view name() const override { return "deep-link"; }

  Result<void> initialize(App& app) override {
    app_ = &app;
    const Json& plugins = app.context().config.plugins;
    Json schemes = Json::array();
    if (plugins.is_object()) {
      auto section = plugins.find("deep-link");
      if (section != plugins.end() && section->is_object()) {
        auto desktop = section->find("desktop");
        if (desktop != section->end() && desktop->is_object()) {
          auto s = desktop->find("schemes");
          if (s != desktop->end()) schemes = *s;
        }
      }
    }
    auto urls = start_urls(app.args(), schemes);
    if (!urls.empty()) current_ = std::move(urls);
    return {};
  }

  bool handle(std::string_view command, Invocation& inv) override {
    if (command != "get_current") return false;
    if (!current_) {
      inv.responder.resolve(nullptr);
    } else {
      Json list = Json::array();
      for (const auto& u : *current_) list.push_back(u);
      inv.responder.resolve(std::move(list));
    }
    return true;
  }

  // The setup hook runs in the same turn of the loop as the creation of the
  // first window, so the start URLs go out on the next turn.
  void on_window_created(Window&) override {
    if (sent_ || !current_ || !app_) return;
    sent_ = true;
    Json list = Json::array();
    for (const auto& u : *current_) list.push_back(u);
    App* app = app_;
    defer_([app, list = std::move(list)] { (void)app->emit("deep-link://new-url", list); });
  }

 private:
  DeferToNextTurn defer_;
  App* app_ = nullptr;
  std::optional<std::vector<std::string>> current_;
  bool sent_ = false;
};

}  // namespace

std::vector<std::string> start_urls(const std::vector<std::string>& args, const Json& schemes) {
  std::vector<std::string> wanted;
  if (schemes.is_array())
    for (const Json& s : schemes)
      if (s.is_string()) wanted.push_back(ascii_lower(s.get_ref<const std::string&>()));
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto u = url::parse(args[i]);
    if (!u) continue;
    for (const auto& w : wanted) {
      if (u->scheme == w) {
        out.push_back(u->href());
        break;
      }
    }
  }
  return out;
}

std::unique_ptr<Plugin> make_deep_link_plugin(DeferToNextTurn defer) {
  return std::make_unique<DeepLinkPlugin>(std::move(defer));
}

}  // namespace vexa::shell
