/*
 * Keeps a waiting reader link and the ids of cancelled downloads in two function-local statics,
 * each guarded by its own mutex.
 */
#include "lib/app_state.hpp"

namespace vexa::app {

void PendingDeepLink::replace(std::string link) {
  std::lock_guard lock(mutex_);
  link_ = std::move(link);
}

std::optional<std::string> PendingDeepLink::take() {
  std::lock_guard lock(mutex_);
  // Moving from an optional leaves it engaged with a moved-from string, so without the reset below
  // the next take() would return a stale value, not nothing.
  std::optional<std::string> out = std::move(link_);
  link_.reset();
  return out;
}

void CancelledDownloads::insert(std::string id) {
  std::lock_guard lock(mutex_);
  ids_.insert(std::move(id));
}

bool CancelledDownloads::contains(std::string_view id) {
  std::lock_guard lock(mutex_);
  return ids_.find(id) != ids_.end();
}

bool CancelledDownloads::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(id);
  if (it == ids_.end()) return false;
  ids_.erase(it);
  return true;
}

PendingDeepLink& pending_deep_link() {
  static PendingDeepLink slot;  // created on first use
  return slot;
}

CancelledDownloads& cancelled_downloads() {
  static CancelledDownloads set;  // created on first use
  return set;
}

}  // namespace vexa::app
