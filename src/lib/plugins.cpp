// Plugins are registered by name in their fixed place. Those whose behaviour
// is still to come answer every command as unknown.

#include "lib/plugins.hpp"

#include "shell/plugins/deep-link/deep_link.hpp"
#include "shell/plugins/fs/fs.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "shell/plugins/opener/opener.hpp"
#include "shell/plugins/shell/shell_plugin.hpp"
#include "shell/plugins/single-instance/single_instance.hpp"
#include "shell/plugins/sql/sql.hpp"
#include "shell/plugins/web-auth/web_auth.hpp"
#include "shell/plugins/window-state/window_state.hpp"

namespace vexa::app {

namespace {

// A plugin that has a name and nothing else. The view returned by name() points into name_, so it
// is valid only as long as the plugin lives.
class NamedPlugin final : public shell::Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Returning false tells the caller that the command was not handled; the invocation is left
  // unanswered here.
  bool handle(std::string_view, shell::Invocation&) override { return false; }

 private:
  std::string name_;
};

std::unique_ptr<shell::Plugin> named(const char* name) { return std::make_unique<NamedPlugin>(name); }

}  // namespace

// The callback is moved on to the shell's factory, so nothing of it stays here.
std::unique_ptr<shell::Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return shell::make_single_instance_plugin(std::move(callback));
}
// The factories from here on hide which namespace a plugin comes from: most live in plugins,
// deep-link and single-instance in shell. Callers depend only on the names declared in the header.
std::unique_ptr<shell::Plugin> make_opener_plugin() { return plugins::make_opener_plugin(); }
std::unique_ptr<shell::Plugin> make_sql_plugin() { return plugins::make_sql_plugin(); }
std::unique_ptr<shell::Plugin> make_http_plugin() { return plugins::make_http_plugin(); }
std::unique_ptr<shell::Plugin> make_shell_plugin() { return plugins::make_shell_plugin(); }
std::unique_ptr<shell::Plugin> make_fs_plugin() { return plugins::make_fs_plugin(); }
std::unique_ptr<shell::Plugin> make_web_auth_plugin() { return plugins::make_web_auth_plugin(); }
std::unique_ptr<shell::Plugin> make_deep_link_plugin() { return shell::make_deep_link_plugin(); }
// Both arguments go through unchanged; their meaning is settled by the window-state plugin.
std::unique_ptr<shell::Plugin> make_window_state_plugin(std::string state_file, std::uint32_t flags) {
  return plugins::make_window_state_plugin(std::move(state_file), flags);
}
// The one factory here that builds a NamedPlugin, so commands sent to "updater" are reported as
// not handled.
std::unique_ptr<shell::Plugin> make_updater_plugin() { return named("updater"); }

}  // namespace vexa::app
