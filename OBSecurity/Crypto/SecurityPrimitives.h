#pragma once
// The cryptographic operations the security module uses, in one narrow interface. Every
// derivation of the module goes through here, so the algorithms behind it can be exchanged in
// one place. Failures throw `SecurityCryptoError` (a message that never holds key material).

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

class SecurityCryptoError : public std::runtime_error {
 public:
  enum class Code { invalidInput, invalidKey, encryptionFailed, decryptionFailed, randomFailed, unsupported };
  SecurityCryptoError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
  Code code() const noexcept { return code_; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
};

struct Ed25519KeyPair {
  Bytes publicKey;         // 32 bytes
  SecureBytes privateKey;  // the 32-byte seed
};

struct KemKeyPair {
  Bytes publicKey;         // ML-KEM-768: 1184 bytes
  SecureBytes privateKey;  // ML-KEM-768: 2400 bytes
};

struct KemEncapsulation {
  Bytes ciphertext;          // ML-KEM-768: 1088 bytes
  SecureBytes sharedSecret;  // 32 bytes
};

namespace primitives {

inline constexpr std::size_t kMlKem768PublicKeySize = 1184;
inline constexpr std::size_t kMlKem768PrivateKeySize = 2400;
inline constexpr std::size_t kMlKem768CiphertextSize = 1088;

Bytes sha256(ByteView data);
Bytes hmacSha256(ByteView key, ByteView message);
/// HKDF-SHA512 (RFC 5869); an absent or empty salt is 64 zero bytes.
SecureBytes hkdfSha512(ByteView ikm, std::optional<ByteView> salt, ByteView info, std::size_t length);
/// Argon2id v0x13, 65,536 KiB, 3 passes, 1 lane.
SecureBytes argon2id(ByteView password, ByteView salt, std::size_t length);
/// Cryptographically random bytes; throws `randomFailed` when the source fails.
SecureBytes randomBytes(std::size_t count);
/// AES-256-GCM with a fresh 12-byte nonce: nonce ‖ ciphertext ‖ 16-byte tag.
Bytes aesGcmEncrypt(ByteView plaintext, ByteView key, std::optional<ByteView> aad = std::nullopt);
SecureBytes aesGcmDecrypt(ByteView sealed, ByteView key, std::optional<ByteView> aad = std::nullopt);
/// Deterministic ML-KEM-768 key pair of a 64-byte seed (d ‖ z).
KemKeyPair mlKem768KeyPairFromSeed(ByteView seed);
KemEncapsulation mlKem768Encapsulate(ByteView publicKey);
SecureBytes mlKem768Decapsulate(ByteView ciphertext, ByteView privateKey);
Ed25519KeyPair ed25519KeyPairFromSeed32(ByteView seed);
Bytes ed25519Sign(ByteView message, ByteView privateKey);
bool ed25519Verify(ByteView message, ByteView signature, ByteView publicKey);

}  // namespace primitives
}  // namespace ob::security
