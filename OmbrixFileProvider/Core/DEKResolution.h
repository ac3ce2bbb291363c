#pragma once
// Turning a file's manifest into its data-encryption key.
//
// A manifest carries the key in the clear ("dek", base64) or encapsulated to the vault's
// ML-KEM-768 key pair, which is derived from the vault's encapsulation seed. The versioned
// resolution (reading content) also opens keys encapsulated to an earlier key pair, whose
// private key the slot keeps in "slot_key_material" by key version; the current-key
// resolution (rewriting content) uses only the derived pair.
//
// Nothing is cached: every resolution asks its sources anew. Key material is never logged.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::fileprovider {

struct DEKSources {
  /// The vault's encapsulation seed, or nothing while none is held.
  std::function<std::optional<SecureBytes>()> encapSeed;
  /// The slot's private key of an earlier key version. May throw (the missing-key error when
  /// no slot key is held, database errors); nothing when no usable row exists.
  std::function<std::optional<SecureBytes>(const std::string& keyVersion)> oldPrivateKey;
};

/// Lower-case hex SHA-256 of the UTF-8 bytes of `text` (64 digits): the key version of a
/// public key's base64 text.
std::string keyVersionHash(std::string_view text);

/// The key of a manifest for reading. Throws `FileProviderError` ("Decryption" -1 for key
/// fields that are not base64, -1000 without a seed) or the crypto library's error.
SecureBytes resolveDEKVersioned(const FileManifest& manifest, const DEKSources& sources);
/// The key of a manifest for rewriting: the current key pair only.
SecureBytes resolveDEKCurrent(const FileManifest& manifest, const DEKSources& sources);

/// The first usable private key of `slotName` and `keyVersion` in the slot-info database
/// (both bound), or nothing. Database errors pass through.
std::optional<SecureBytes> oldPrivateKeyFromSlotInfo(SQLCipherRepositoryProtocol& slotInfo, const std::string& slotName,
                                                     const std::string& keyVersion);

}  // namespace ob::fileprovider
