#pragma once
// Long-lived objects the page refers to by a numeric id ("rid"), such as an
// HTTP request in flight. "plugin:resources|close" drops one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vexa::shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called when the page closes the resource (it may still be in use elsewhere).
  virtual void close() {}
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    table_.emplace(rid, std::move(resource));
    return rid;
  }

  // The resource as T, or null when the id is unknown or of another kind.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(rid);
    if (it == table_.end()) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second);
  }

  // Removes the resource; answers whether it existed.
  bool close(std::uint32_t rid) {
    std::shared_ptr<Resource> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = table_.find(rid);
      if (it == table_.end()) return false;
      gone = std::move(it->second);
      table_.erase(it);
    }
    gone->close();
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Resource>> table_;
  std::uint32_t next_ = 1;
};

}  // namespace vexa::shell
