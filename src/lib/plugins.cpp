// Plugins are registered by name in their fixed place. Those whose behaviour
// is still to come answer every command as unknown.

#include "lib/plugins.hpp"

#include "shell/plugins/deep-link/deep_link.hpp"
#include "shell/plugins/single-instance/single_instance.hpp"

namespace vexa::app {

namespace {

class NamedPlugin final : public shell::Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view, shell::Invocation&) override { return false; }

 private:
  std::string name_;
};

std::unique_ptr<shell::Plugin> named(const char* name) { return std::make_unique<NamedPlugin>(name); }

}  // namespace

std::unique_ptr<shell::Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return shell::make_single_instance_plugin(std::move(callback));
}
std::unique_ptr<shell::Plugin> make_opener_plugin() { return named("opener"); }
std::unique_ptr<shell::Plugin> make_sql_plugin() { return named("sql"); }
std::unique_ptr<shell::Plugin> make_http_plugin() { return named("http"); }
std::unique_ptr<shell::Plugin> make_shell_plugin() { return named("shell"); }
std::unique_ptr<shell::Plugin> make_fs_plugin() { return named("fs"); }
std::unique_ptr<shell::Plugin> make_web_auth_plugin() { return named("web-auth"); }
std::unique_ptr<shell::Plugin> make_deep_link_plugin() { return shell::make_deep_link_plugin(); }
std::unique_ptr<shell::Plugin> make_window_state_plugin(std::string, std::uint32_t) { return named("window-state"); }
std::unique_ptr<shell::Plugin> make_updater_plugin() { return named("updater"); }

}  // namespace vexa::app
