#pragma once
// The kit's last stop for exceptions that nobody waits for (posted tasks, timer and clock
// callbacks, observers delivered through an executor): they are logged at error level rather
// than lost or allowed to end the process.

#include <exception>
#include <string_view>

namespace ob {

/// Logs `error` at error level, naming `where` it escaped. Never throws.
void reportUnhandledTaskError(const std::exception_ptr& error, std::string_view where) noexcept;

/// Runs `fn`, reporting anything it throws. Never throws.
template <class F>
void runReportingErrors(F& fn, std::string_view where) noexcept {
  try {
    fn();
  } catch (...) {
    reportUnhandledTaskError(std::current_exception(), where);
  }
}

}  // namespace ob
