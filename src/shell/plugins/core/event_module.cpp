// "plugin:event|listen", "unlisten", "emit", "emit_to": the page's side of the event bus.

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/plugins/core/core_modules.hpp"
#include "shell/plugins/core/module_answers.hpp"

namespace vexa::shell {

namespace {

class EventModule final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  Result<void> initialize(App& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, Invocation& inv) override {
    ArgReader args(inv.command, inv.payload);
    if (command == "listen") {
      auto event = args.required<std::string>("event");
      if (!event) return reject(inv, event.error());
      if (!EventBus::valid_event_name(*event)) return reject(inv, "invalid event name: " + *event);
      auto handler = args.required<std::uint64_t>("handler");
      if (!handler) return reject(inv, handler.error());
      std::uint64_t id = app_->events().listen_page(*event, inv.caller.webview, *handler);
      inv.responder.resolve(id);
      return true;
    }
    if (command == "unlisten") {
      auto event = args.required<std::string>("event");
      if (!event) return reject(inv, event.error());
      auto id = args.required<std::uint64_t>("eventId");
      if (!id) return reject(inv, id.error());
      app_->events().unlisten(*id);
      inv.responder.resolve(nullptr);
      return true;
    }
    if (command == "emit") {
      auto event = args.required<std::string>("event");
      if (!event) return reject(inv, event.error());
      auto payload = args.optional<Json>("payload");
      if (!payload) return reject(inv, payload.error());
      auto r = app_->events().emit(*event, payload->value_or(nullptr));
      if (!r) return reject(inv, r.error());
      inv.responder.resolve(nullptr);
      return true;
    }
    if (command == "emit_to") {
      auto event = args.required<std::string>("event");
      if (!event) return reject(inv, event.error());
      auto target = args.required<Json>("target");
      if (!target) return reject(inv, target.error());
      auto payload = args.optional<Json>("payload");
      if (!payload) return reject(inv, payload.error());
      std::string label;
      if (target->is_string()) {
        label = target->get<std::string>();
      } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
        label = (*target)["label"].get<std::string>();
      }
      auto r = label.empty() ? app_->events().emit(*event, payload->value_or(nullptr))
                             : app_->events().emit_to(label, *event, payload->value_or(nullptr));
      if (!r) return reject(inv, r.error());
      inv.responder.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_event_module() { return std::make_unique<EventModule>(); }

}  // namespace vexa::shell
