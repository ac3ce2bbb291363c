#pragma once
// A process-wide instance built on first use and never destroyed.
//
// Shared instances that a worker thread, a closing database connection or another static's
// destructor may still reach while the process exits live in one of these: having no
// destructor to run, they cannot be used after destruction, whatever order the other statics
// go in. The operating system reclaims the memory with the process. Declare it as a
// function-local static so construction is thread-safe:
//
//   static NeverDestroyed<Service> instance(args...);
//   return instance.get();

#include <new>
#include <utility>

namespace ob {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // The destructor is trivial on purpose: it never runs T's.

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace ob
