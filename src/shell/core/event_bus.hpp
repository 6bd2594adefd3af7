#pragma once
// Events between native code and the pages.
//
// Page listeners are registered through "plugin:event|listen": the page's core
// script keeps the handler under a numeric callback id, and the bus delivers an
// event to it by evaluating one call of the script's dispatcher in that web view:
//   window.__SHELL_INTERNALS__.dispatch(<callback id>, {"event": ..., "id": ..., "payload": ...})
// Native listeners are called by the bus directly, on the emitting thread.
//
// The bus's lock is held for one registration, removal or snapshot only, never
// while a listener runs or a script is delivered.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"
#include "support/result/result.hpp"

namespace vexa::shell {

class EventBus {
 public:
  using NativeListener = std::function<void(const Json& payload)>;
  // Evaluates a script in the web view with the given label (the backend posts it to the main thread).
  using Delivery = std::function<void(const std::string& webview, std::string script)>;

  // Event names may only hold letters, digits, '-', '/', ':' and '_'.
  static bool valid_event_name(std::string_view name);

  void set_delivery(Delivery delivery);

  std::uint64_t listen(std::string event, NativeListener listener);
  std::uint64_t listen_page(std::string event, std::string webview, std::uint64_t handler);
  // Removes a listener of either kind by its id.
  void unlisten(std::uint64_t id);
  // Removes every page listener of a web view (its page is reloading or closing).
  void forget_webview(std::string_view webview);

  // Sends to every web view's listeners and every native listener of the event.
  Result<void> emit(std::string_view event, const Json& payload);
  // Sends only to page listeners in the web view with the given label (native listeners too).
  Result<void> emit_to(std::string_view webview, std::string_view event, const Json& payload);

  // The script that delivers one event to one page callback.
  static std::string dispatch_script(std::uint64_t handler, std::string_view event, std::uint64_t id,
                                     const std::string& payload_json);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::optional<std::string> webview;  // none: native
    std::uint64_t handler = 0;
    NativeListener native;
  };
  Result<void> deliver(std::string_view event, const Json& payload, const std::string* only_webview);

  std::mutex mutex_;
  // Shared, so an emission takes a snapshot of the matching listeners without
  // copying them (progress events are emitted once per chunk of a download).
  std::vector<std::shared_ptr<const Listener>> listeners_;
  std::uint64_t next_id_ = 1;
  Delivery delivery_;
};

}  // namespace vexa::shell
