/*
 * Holds native and page listeners in one list, in order of registration, and sends each event to
 * those whose name matches. Both emit forms go through deliver, which copies the matching entries
 * under the lock and then works on that copy with the lock released. Native listeners get the
 * payload object itself; page listeners get a script with the payload as JSON text, handed to the
 * delivery function. That function has to be set before page listeners can receive anything.
 */
#include "shell/core/event_bus.hpp"

#include <algorithm>

namespace vexa::shell {

bool EventBus::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void EventBus::set_delivery(Delivery delivery) {
  std::lock_guard lock(mutex_);
  delivery_ = std::move(delivery);
}

std::uint64_t EventBus::listen(std::string event, NativeListener listener) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  // The empty webview is what marks a listener as native; the handler number 0 is not used for it.
  listeners_.push_back(std::make_shared<const Listener>(Listener{id, std::move(event), std::nullopt, 0, std::move(listener)}));
  return id;
}

std::uint64_t EventBus::listen_page(std::string event, std::string webview, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.push_back(std::make_shared<const Listener>(Listener{id, std::move(event), std::move(webview), handler, {}}));
  return id;
}

// An emission that has already taken its snapshot still holds the listener and may call it after
// this returns.
void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& l) { return l->id == id; });
}

void EventBus::forget_webview(std::string_view webview) {
  std::lock_guard lock(mutex_);
  // Native listeners have no webview and therefore stay.
  std::erase_if(listeners_, [webview](const auto& l) { return l->webview && *l->webview == webview; });
}

std::string EventBus::dispatch_script(std::uint64_t handler, std::string_view event, std::uint64_t id,
                                      const std::string& payload_json) {
  std::string s;
  s.reserve(96 + event.size() + payload_json.size());
  s += "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.dispatch(";
  s += std::to_string(handler);
  s += ",{\"event\":";
  // Written through the JSON encoder, which adds the quotes and any escapes.
  s += dump_json(Json(std::string(event)));
  s += ",\"id\":";
  s += std::to_string(id);
  s += ",\"payload\":";
  // Inserted as it stands, so the caller must pass finished JSON text, not a raw string.
  s += payload_json;
  s += "})";
  return s;
}

Result<void> EventBus::deliver(std::string_view event, const Json& payload, const std::string* only_webview) {
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  std::vector<std::shared_ptr<const Listener>> matched;
  const Delivery* delivery_ptr = nullptr;
  Delivery delivery;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l->event != event) continue;
      // Only page listeners can be filtered out here; a native one passes whatever the target
      // label.
      if (l->webview && only_webview && *l->webview != *only_webview) continue;
      matched.push_back(l);
      if (l->webview && !delivery_ptr) {
        // Copied under the lock and only once a page listener matches, so a concurrent
        // set_delivery cannot change it during the loop below and purely native events skip the
        // copy.
        delivery = delivery_;
        delivery_ptr = &delivery;
      }
    }
  }
  std::string payload_json;
  bool have_json = false;
  for (const auto& ptr : matched) {
    const Listener& l = *ptr;
    if (!l.webview) {
      if (l.native) l.native(payload);
      continue;
    }
    if (!delivery_ptr || !delivery) continue;
    // The payload is encoded at the first page listener and reused for the rest; an event with
    // none never pays for it.
    if (!have_json) {
      payload_json = dump_json(payload);
      have_json = true;
    }
    delivery(*l.webview, dispatch_script(l.handler, event, l.id, payload_json));
  }
  return {};
}

Result<void> EventBus::emit(std::string_view event, const Json& payload) { return deliver(event, payload, nullptr); }

Result<void> EventBus::emit_to(std::string_view webview, std::string_view event, const Json& payload) {
  std::string label(webview);
  return deliver(event, payload, &label);
}

}  // namespace vexa::shell
