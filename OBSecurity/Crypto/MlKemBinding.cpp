// ML-KEM-768 comes from the crypto library's core; until it is linked in, these report that
// the algorithm is unavailable instead of producing anything.
#include "OBSecurity/Crypto/SecurityPrimitives.h"

namespace ob::security::primitives {

namespace {
[[noreturn]] void unavailable() {
  throw SecurityCryptoError(SecurityCryptoError::Code::unsupported, "ML-KEM-768 is not available in this build");
}
}  // namespace

KemKeyPair mlKem768KeyPairFromSeed(ByteView seed) {
  if (seed.size() != 64)
    throw SecurityCryptoError(SecurityCryptoError::Code::invalidInput,
                              "Seed must be exactly 64 bytes, got " + std::to_string(seed.size()) + " bytes");
  unavailable();
}
KemEncapsulation mlKem768Encapsulate(ByteView) { unavailable(); }
SecureBytes mlKem768Decapsulate(ByteView, ByteView) { unavailable(); }

}  // namespace ob::security::primitives
