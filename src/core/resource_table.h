#pragma once
// Immutable objects the back end hands to the page by number (a resource id, "rid") and keeps until
// the page closes them, such as an offered update and its downloaded bytes. An id names one
// object of one kind; asking for it as another kind finds nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace kestrova {

class ResourceTable {
 public:
  // Keeps the object and gives its new id (never 0, never one in use).
  template <class T>
  std::uint32_t add(std::shared_ptr<const T> object) {
    std::lock_guard lock(mutex_);
    while (next_ == 0 || entries_.contains(next_)) ++next_;
    std::uint32_t rid = next_++;
    entries_.emplace(rid, Entry{std::move(object), &typeid(T)});
    return rid;
  }

  // The object of that id and kind, else null. The object stays alive for the caller even
  // when the id is closed meanwhile.
  template <class T>
  std::shared_ptr<const T> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || *it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(it->second.object);
  }

  // Drops the id; false when no object has it.
  bool close(std::uint32_t rid) {
    std::shared_ptr<const void> dropped;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return false;
    dropped = std::move(it->second.object);
    entries_.erase(it);
    return true;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::shared_ptr<const void> object;
    const std::type_info* type;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t next_ = 1;
};

}  // namespace kestrova
