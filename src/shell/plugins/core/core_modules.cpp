#include "shell/plugins/core/core_modules.hpp"

namespace vexa::shell {

std::vector<std::unique_ptr<Plugin>> core_modules() {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(make_event_module());
  modules.push_back(make_app_module());
  modules.push_back(make_path_module());
  modules.push_back(make_window_module());
  modules.push_back(make_resources_module());
  return modules;
}

}  // namespace vexa::shell
