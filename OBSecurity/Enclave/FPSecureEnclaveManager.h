#pragma once
// The device-bound key pair that wraps the extension's key bundles, shared by the application
// and the extension through the application group. On Linux the key is the software stand-in
// of the platform layer, kept in the secret store. No operation throws: failures end in false
// or an absent result with one log line; a missing key ends silently.

#include <optional>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

/// What opening a wrapped bundle found. Only `keyAbsent` and `refused` say the blob can never
/// open; `unavailable` (the store could not be read) may pass.
enum class FPBundleOpenStatus { opened, keyAbsent, refused, unavailable };

struct FPBundleOpenResult {
  FPBundleOpenStatus status;
  std::optional<SecureBytes> plaintext;  // set when opened
};

class FPSecureEnclaveManager {
 public:
  static bool isAvailable();
  static bool createKeyPairIfNeeded();
  static std::optional<Bytes> encrypt(ByteView data);
  static std::optional<SecureBytes> decrypt(ByteView data);
  /// As `decrypt`, telling a missing key and a refused blob from a store that cannot answer.
  static FPBundleOpenResult open(ByteView data);
  static void deleteKeyPair();
};

/// The cipher interface the key cache is written against.
class FPKeyBundleCipher {
 public:
  virtual ~FPKeyBundleCipher() = default;
  virtual bool isAvailable() = 0;
  virtual bool createKeyPairIfNeeded() = 0;
  virtual std::optional<Bytes> encrypt(ByteView data) = 0;
  virtual std::optional<SecureBytes> decrypt(ByteView data) = 0;
  /// Opens a blob; by default every failure of `decrypt` counts as refused.
  virtual FPBundleOpenResult open(ByteView data) {
    auto plain = decrypt(data);
    if (!plain) return {FPBundleOpenStatus::refused, std::nullopt};
    return {FPBundleOpenStatus::opened, std::move(plain)};
  }
};

class SecureEnclaveBundleCipher final : public FPKeyBundleCipher {
 public:
  bool isAvailable() override { return FPSecureEnclaveManager::isAvailable(); }
  bool createKeyPairIfNeeded() override { return FPSecureEnclaveManager::createKeyPairIfNeeded(); }
  std::optional<Bytes> encrypt(ByteView data) override { return FPSecureEnclaveManager::encrypt(data); }
  std::optional<SecureBytes> decrypt(ByteView data) override { return FPSecureEnclaveManager::decrypt(data); }
  FPBundleOpenResult open(ByteView data) override { return FPSecureEnclaveManager::open(data); }
};

}  // namespace ob::security
