#pragma once
// Where a vault's root data-encryption key is kept (the slot key configuration, or a rotation
// in progress): the key sealed with AES-256-GCM (base64 of nonce, ciphertext and tag) and the
// ML-KEM-768 ciphertext whose shared secret is the AES key. The key manager opens any such
// container; the stored records implement it.

#include <string>

namespace ob {

class RootDEKContainerProtocol {
 public:
  virtual ~RootDEKContainerProtocol() = default;
  virtual std::string encryptedDekByVaultText() const = 0;
  virtual std::string encapCipherTextByVaultText() const = 0;

  bool operator==(const RootDEKContainerProtocol&) const = default;

 protected:
  RootDEKContainerProtocol() = default;
  RootDEKContainerProtocol(const RootDEKContainerProtocol&) = default;
  RootDEKContainerProtocol& operator=(const RootDEKContainerProtocol&) = default;
};

}  // namespace ob
