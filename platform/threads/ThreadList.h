#pragma once
// TThreadList: a list shared between threads behind one re-entrant lock. The thread that holds the
// lock may take it again (and releases it as often), which callbacks run under the lock rely on.

#include <algorithm>
#include <mutex>
#include <vector>

namespace gif2bmp {

// T is the element type, typically a pointer that the list does not own.
template <class T>
class TThreadList {
 public:
  // Takes the lock and hands out the list; every LockList is paired with one UnlockList.
  std::vector<T>& LockList() {
    Mutex_.lock();
    return List_;
  }
  void UnlockList() { Mutex_.unlock(); }

  // The lock for one scope: LockList on construction, UnlockList on every way out.
  class TLock {
   public:
    explicit TLock(TThreadList& list) : List_(list), Items_(list.LockList()) {}
    ~TLock() { List_.UnlockList(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;
    std::vector<T>& Items() { return Items_; }

   private:
    TThreadList& List_;
    std::vector<T>& Items_;
  };

  // Appends item unless it is already in the list (duplicates are ignored).
  void Add(const T& item) {
    std::lock_guard lock(Mutex_);
    if (std::find(List_.begin(), List_.end(), item) == List_.end()) List_.push_back(item);
  }
  // Removes item when it is in the list.
  void Remove(const T& item) {
    std::lock_guard lock(Mutex_);
    auto it = std::find(List_.begin(), List_.end(), item);
    if (it != List_.end()) List_.erase(it);
  }
  void Clear() {
    std::lock_guard lock(Mutex_);
    List_.clear();
  }
  size_t Count() {
    std::lock_guard lock(Mutex_);
    return List_.size();
  }

 private:
  std::recursive_mutex Mutex_;
  std::vector<T> List_;
};

}  // namespace gif2bmp
