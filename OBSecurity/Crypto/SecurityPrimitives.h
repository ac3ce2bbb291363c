#pragma once
// The cryptographic operations the security module uses, in one narrow interface over the
// crypto library's wrapper. Failures are the library's own errors (`LibQuarnCBindgenError`,
// `CryptoError`), passed through unchanged; their texts never hold key material.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/Ed25519CBindgen.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"

namespace ob::security {

using Ed25519KeyPair = ob::Ed25519KeyPair;
using KemKeyPair = ob::Crypto::KeyPair;
using KemEncapsulation = ob::Crypto::Encapsulation;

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
/// Cryptographically random bytes; throws when the source fails or the count is below 1.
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
