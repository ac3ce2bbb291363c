#include "OBVault/Support/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace ob::vault {

int platformRandomBytes(void* out, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {
std::uint64_t random64() {
  std::uint64_t v;
  if (int e = platformRandomBytes(&v, sizeof v); e != 0) throw std::system_error(e, std::generic_category(), "getrandom");
  return v;
}

/// Uniform in [0, bound]: draws below 2^64 mod (bound + 1) are thrown away, so every
/// remainder is equally likely.
std::uint64_t uniformUpTo(std::uint64_t bound) {
  if (bound == UINT64_MAX) return random64();
  const std::uint64_t range = bound + 1;
  const std::uint64_t threshold = (0 - range) % range;
  for (;;) {
    const std::uint64_t v = random64();
    if (v >= threshold) return v % range;
  }
}
}  // namespace

std::int64_t secureUniformInt(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return lo;
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + uniformUpTo(span));
}

double secureUniformReal(double lo, double hi) {
  constexpr std::uint64_t two53 = std::uint64_t{1} << 53;
  const std::uint64_t k = uniformUpTo(two53);
  return lo + (hi - lo) * (static_cast<double>(k) / static_cast<double>(two53));
}

}  // namespace ob::vault
