#pragma once
// Cancellation is cooperative and carried by std::stop_token: long work checks the token at
// its own safe points and ends by throwing `CancellationError`, leaving nothing half-written.

#include <stdexcept>
#include <stop_token>
#include <string>

namespace ob {

class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("Operation cancelled") {}
  std::string localizedDescription() const { return what(); }
};

/// Throws `CancellationError` when a stop was requested on `token`.
inline void checkCancellation(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

}  // namespace ob
