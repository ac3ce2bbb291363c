#pragma once
// The device-bound key pair that wraps the extension's key bundles, shared by the application
// and the extension through the application group. On Linux the key is the software stand-in
// of the platform layer, kept in the secret store. No operation throws: failures end in false
// or an absent result with one log line; a missing key ends silently.

#include <optional>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

class FPSecureEnclaveManager {
 public:
  static bool isAvailable();
  static bool createKeyPairIfNeeded();
  static std::optional<Bytes> encrypt(ByteView data);
  static std::optional<SecureBytes> decrypt(ByteView data);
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
};

class SecureEnclaveBundleCipher final : public FPKeyBundleCipher {
 public:
  bool isAvailable() override { return FPSecureEnclaveManager::isAvailable(); }
  bool createKeyPairIfNeeded() override { return FPSecureEnclaveManager::createKeyPairIfNeeded(); }
  std::optional<Bytes> encrypt(ByteView data) override { return FPSecureEnclaveManager::encrypt(data); }
  std::optional<SecureBytes> decrypt(ByteView data) override { return FPSecureEnclaveManager::decrypt(data); }
};

}  // namespace ob::security
