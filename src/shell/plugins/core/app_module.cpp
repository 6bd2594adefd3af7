// "plugin:app|...": the application's identity, and listeners of application events.

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/core/context.hpp"
#include "shell/core/platform.hpp"
#include "shell/plugins/core/core_modules.hpp"
#include "shell/plugins/core/module_answers.hpp"

namespace vexa::shell {

namespace {

class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  Result<void> initialize(App& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, Invocation& inv) override {
    const Context& ctx = app_->context();
    if (command == "version") return answer(inv, ctx.package.version.to_string());
    if (command == "name") return answer(inv, ctx.package.name);
    if (command == "identifier") return answer(inv, ctx.config.identifier);
    if (command == "shell_version") return answer(inv, kShellVersion);
    if (command == "bundle_type") return answer(inv, std::string(platform::kUpdateTarget.bundle_type));
    if (command == "supports_multiple_windows") return answer(inv, true);
    ArgReader args(inv.command, inv.payload);
    if (command == "register_listener") {
      auto event = args.required<std::string>("event");
      if (!event) return reject(inv, event.error());
      auto handler = args.required<std::uint64_t>("handler");
      if (!handler) return reject(inv, handler.error());
      if (!EventBus::valid_event_name(*event)) return reject(inv, "invalid event name: " + *event);
      return answer(inv, app_->events().listen_page("app://" + *event, inv.caller.webview, *handler));
    }
    if (command == "remove_listener") {
      auto id = args.required<std::uint64_t>("id");
      if (!id) return reject(inv, id.error());
      app_->events().unlisten(*id);
      return answer(inv, nullptr);
    }
    return false;
  }

 private:
  App* app_ = nullptr;
};

// "plugin:resources|close": drops a resource the page holds by id.
class ResourcesModule final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  Result<void> initialize(App& app) override {
    app_ = &app;
    return {};
  }
  bool handle(std::string_view command, Invocation& inv) override {
    if (command != "close") return false;
    auto rid = ArgReader(inv.command, inv.payload).required<std::uint64_t>("rid");
    if (!rid) {
      inv.responder.reject(rid.error());
      return true;
    }
    if (*rid > UINT32_MAX || !app_->resources().close(static_cast<std::uint32_t>(*rid))) {
      inv.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
      return true;
    }
    inv.responder.resolve(nullptr);
    return true;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_app_module() { return std::make_unique<AppModule>(); }
std::unique_ptr<Plugin> make_resources_module() { return std::make_unique<ResourcesModule>(); }

}  // namespace vexa::shell
