// The live objects behind one kind of handle. A handle is the object's
// address; only handles in the table are accepted, so a stale or foreign
// handle is an error code, never a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

template <typename T>
class HandleTable {
 public:
  static HandleTable& instance() {
    static HandleTable* table = new HandleTable;  // lives as long as the process
    return *table;
  }

  std::uintptr_t add(std::shared_ptr<T> object) {
    const auto handle = reinterpret_cast<std::uintptr_t>(object.get());
    std::lock_guard<std::mutex> lock(mutex_);
    objects_[handle] = std::move(object);
    return handle;
  }

  // Registers object under a handle of the caller's choice (an address inside it).
  void add(std::uintptr_t handle, std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_[handle] = std::move(object);
  }

  std::shared_ptr<T> find(std::uintptr_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Removes the handle; returns its object (null when the handle was unknown).
  std::shared_ptr<T> take(std::uintptr_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  HandleTable() = default;
  mutable std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace platform
