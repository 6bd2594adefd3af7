/*
 * Answers the "open" command by checking a target against a fixed rule and passing it to a handler
 * that opens it. Refusals are answered at once through the responder; an admitted target is
 * answered by the callback given to the handler. The target rule is tested before the named
 * application, so a target that breaks it gets that answer even when an application is named.
 */
#include "shell/plugins/shell/shell_plugin.hpp"

#include <string>
#include <utility>

#include "shell/core/args.hpp"
#include "support/patterns/shell_open.hpp"

namespace vexa::plugins {

namespace {

class ShellPlugin final : public shell::Plugin {
 public:
  explicit ShellPlugin(DefaultHandler handler) : handler_(std::move(handler)) {
    if (!handler_) handler_ = open_with_default_handler;
  }

  std::string_view name() const override { return "shell"; }

  bool handle(std::string_view command, shell::Invocation& inv) override {
    if (command != "open") return false;
    shell::ArgReader args(inv.command, inv.payload);
    auto path = args.required<std::string>("path");
    if (!path) {
      inv.responder.reject(path.error());
      return true;
    }
    auto with = args.optional<std::string>("with");
    if (!with) {
      inv.responder.reject(with.error());
      return true;
    }
    if (!patterns::shell_open_allowed(*path)) {
      inv.responder.reject("Not allowed to open path " + *path);
      return true;
    }
    if (*with) {
      inv.responder.reject("failed to open " + *path + " with " + **with +
                           ": opening with a named application is not supported");
      return true;
    }
    // The callback keeps its own copy of the responder, because inv is a reference that may be
    // gone when the handler reports.
    handler_(std::move(*path), [responder = inv.responder](Result<void> done) {
      if (done) {
        responder.resolve(nullptr);
      } else {
        responder.reject(done.error());
      }
    });
    return true;
  }

 private:
  DefaultHandler handler_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_shell_plugin(DefaultHandler handler) {
  return std::make_unique<ShellPlugin>(std::move(handler));
}

}  // namespace vexa::plugins
