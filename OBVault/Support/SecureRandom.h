#pragma once
// Uniform draws from the platform's secure random source (getrandom(2)), without modulo bias.
// Throws std::system_error when the source fails. Any thread.

#include <cstdint>
#include <cstddef>

namespace ob::vault {

/// Fills `out` with `count` bytes from getrandom(2); returns 0 on success, else the errno.
int platformRandomBytes(void* out, std::size_t count);
/// A uniform integer in [lo, hi] (inclusive).
std::int64_t secureUniformInt(std::int64_t lo, std::int64_t hi);
/// lo + (hi - lo) * k / 2^53 with k uniform in [0, 2^53], so hi itself can be drawn.
double secureUniformReal(double lo, double hi);

}  // namespace ob::vault
