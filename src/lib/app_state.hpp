#pragma once
// The program's only process-wide stores, each a lazily created value behind
// its own lock. A lock is held for one insert, look-up, replace, take or
// removal; never across I/O or an emission, and never two at once.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_set>

namespace vexa::app {

// One slot for at most one reader link.
class PendingDeepLink {
 public:
  void replace(std::string link);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> link_;
};

// Download ids that cancel_download asked to stop.
class CancelledDownloads {
 public:
  void insert(std::string id);
  bool contains(std::string_view id);
  // Removes the id; answers whether it was there.
  bool remove(std::string_view id);

 private:
  // Transparent hashing: a check before every read of a download looks its
  // id up without building a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mutex_;
  std::unordered_set<std::string, Hash, std::equal_to<>> ids_;
};

PendingDeepLink& pending_deep_link();        // PENDING_DEEP_LINK
CancelledDownloads& cancelled_downloads();  // CANCELLED_DOWNLOADS

}  // namespace vexa::app
