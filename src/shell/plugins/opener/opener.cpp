/*
 * Answers open_url by checking the URL and the optional application name against the call's
 * scopes, then passing the parsed URL to a DefaultHandler. Refusals are answered at once, while an
 * admitted call is answered when the handler reports back.
 */
#include "shell/plugins/opener/opener.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/args.hpp"
#include "support/patterns/url_pattern.hpp"
#include "support/url/url.hpp"

namespace vexa::plugins {

namespace {

class OpenerPlugin final : public shell::Plugin {
 public:
  explicit OpenerPlugin(DefaultHandler handler) : handler_(std::move(handler)) {
    // An empty std::function would throw when called, so it is replaced here once.
    if (!handler_) handler_ = open_with_default_handler;
  }

  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, shell::Invocation& inv) override {
    if (command != "open_url") return false;
    shell::ArgReader args(inv.command, inv.payload);
    auto url = args.required<std::string>("url");
    if (!url) {
      inv.responder.reject(url.error());
      return true;
    }
    // There are two layers: the outer result fails on a bad argument, the inner optional is empty
    // when no application was named.
    auto with = args.optional<std::string>("with");
    if (!with) {
      inv.responder.reject(with.error());
      return true;
    }

    std::vector<Json> allow, deny;
    if (inv.scopes) {
      allow = inv.scopes->allow();
      deny = inv.scopes->deny();
    }
    // app only views the string inside with, which must stay unchanged until the check is done.
    std::optional<std::string_view> app;
    if (*with) app = **with;
    if (auto ok = patterns::check_open_url(*url, app, allow, deny); !ok) {
      inv.responder.reject(ok.error());
      return true;
    }
    // Comes after the scope check, so a call that the scope refuses gets the scope's answer
    // whatever application it names.
    if (*with && **with != kInAppBrowser) {
      inv.responder.reject("failed to open " + *url + " with " + **with +
                           ": opening with a named application is not supported");
      return true;
    }
    // The parsed form is what the scope decided on, so that is what opens.
    auto parsed = url::parse(*url);
    if (!parsed) {
      inv.responder.reject("Not allowed to open url " + *url);
      return true;
    }
    // The responder is copied into the callback because the outcome can arrive after handle has
    // returned and inv is gone.
    handler_(parsed->href(), [responder = inv.responder](Result<void> done) {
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

std::unique_ptr<shell::Plugin> make_opener_plugin(DefaultHandler handler) {
  return std::make_unique<OpenerPlugin>(std::move(handler));
}

}  // namespace vexa::plugins
