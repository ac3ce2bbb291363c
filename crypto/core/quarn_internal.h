// Internal helpers of the crypto core: shared by its sources and its tests, never part of
// the flat interface that the wrapper calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ob::quarn {

// Ends the process on a broken invariant (failed allocation, exhausted stream counter,
// entropy failure where no status is defined). Never returns, never unwinds.
[[noreturn]] void fatal(const char* what) noexcept;

// malloc that ends the process instead of returning null; a zero size still yields a
// distinct pointer so callers need no special case.
void* allocOrDie(std::size_t size) noexcept;
// Wipes `size` bytes and frees; null is a no-op.
void wipeAndFree(void* p, std::size_t size) noexcept;

// Fills `out` from the operating system's entropy source in requests of at most 256 bytes.
// Returns false when a request fails; `out` then holds unspecified bytes.
bool fillEntropy(std::uint8_t* out, std::size_t len) noexcept;

// Tests replace the entropy source to exercise failure paths; null restores getentropy.
// The function follows getentropy's contract: 0 on success, -1 on failure, len <= 256.
using EntropySource = int (*)(void* buf, std::size_t len);
void setEntropySourceForTesting(EntropySource source) noexcept;

// One-shot AES-256-GCM sealing with a caller-chosen nonce, for known-answer tests only.
// Writes nonce || ciphertext || tag (plaintext_len + 28 bytes) and returns a status.
std::int32_t aesSealWithNonceForTesting(const std::uint8_t* plaintext, std::size_t plaintextLen,
                                        const std::uint8_t* key, const std::uint8_t* nonce,
                                        const std::uint8_t* aad, std::size_t aadLen,
                                        std::uint8_t* out, std::size_t* outLen);

// Whether a 32-byte string is the encoding of a point of edwards25519 (RFC 8032 decoding).
bool ed25519IsCurvePoint(const std::uint8_t publicKey[32]) noexcept;

}  // namespace ob::quarn
