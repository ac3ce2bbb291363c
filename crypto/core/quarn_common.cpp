// Process-ending invariants, wiped allocations and the entropy source of the crypto core.
#include "crypto/core/quarn_internal.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ob::quarn {

namespace {

int systemEntropy(void* buf, std::size_t len) { return ::getentropy(buf, len); }

std::atomic<EntropySource> gEntropySource{&systemEntropy};

}  // namespace

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "crypto core: fatal: %s\n", what);
  std::abort();
}

void* allocOrDie(std::size_t size) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) fatal("memory allocation failed");
  return p;
}

void wipeAndFree(void* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  OPENSSL_cleanse(p, size);
  std::free(p);
}

bool fillEntropy(std::uint8_t* out, std::size_t len) noexcept {
  // getentropy refuses requests above 256 bytes, so larger draws go in pieces.
  constexpr std::size_t kMaxRequest = 256;
  EntropySource source = gEntropySource.load(std::memory_order_acquire);
  while (len > 0) {
    const std::size_t piece = std::min(len, kMaxRequest);
    if (source(out, piece) != 0) return false;
    out += piece;
    len -= piece;
  }
  return true;
}

void setEntropySourceForTesting(EntropySource source) noexcept {
  gEntropySource.store(source != nullptr ? source : &systemEntropy, std::memory_order_release);
}

}  // namespace ob::quarn
