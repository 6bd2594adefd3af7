#include "shell/plugins/web-auth/web_auth.hpp"

namespace vexa::plugins {

namespace {

class WebAuthPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "web-auth"; }
  bool handle(std::string_view command, shell::Invocation& inv) override {
    if (command != "authenticate") return false;
    inv.responder.reject(kWebAuthUnavailable);
    return true;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_web_auth_plugin() { return std::make_unique<WebAuthPlugin>(); }

}  // namespace vexa::plugins
