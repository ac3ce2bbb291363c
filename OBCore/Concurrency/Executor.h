#pragma once
// Something that runs submitted work: a thread pool, a serial queue or the main queue.
// `post` never blocks on the work itself and never runs it inline, so a caller may post while
// holding its own state lock only if the work does not need that lock before it is released.

#include <functional>

namespace ob {

using Task = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
};

}  // namespace ob
