#pragma once
// Key derivation: HKDF-SHA256 / HKDF-SHA512 (RFC 5869) and Argon2id (RFC 9106, version 0x13,
// 64 MiB, 3 passes, 1 lane, fixed in the core). Keys derived here open material stored
// earlier, so outputs must never change. A requested length below 1 is refused with
// `invalidInput` before the core is called; the core's own limits (HKDF above 255 hash
// lengths, Argon2id salt under 8 bytes or output under 4) surface as `encryptionFailed`.
// An absent salt or info and an empty one give the same key. Stateless; any thread.

#include <cstdint>
#include <optional>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct KDFCBindgen {
  KDFCBindgen() = delete;

  static SecureBytes hkdfSHA256(ByteView ikm, std::optional<ByteView> salt, std::optional<ByteView> info,
                                std::int64_t length);
  static SecureBytes hkdfSHA512(ByteView ikm, std::optional<ByteView> salt, std::optional<ByteView> info,
                                std::int64_t length);
  /// Argon2id over the password bytes as given (the caller encodes typed text).
  static SecureBytes derivePassword(ByteView password, ByteView salt, std::int64_t length);
};

}  // namespace ob
