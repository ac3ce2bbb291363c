#pragma once
// A stored vault root data-encryption key: the key sealed with AES-256-GCM (base64 of nonce,
// ciphertext and tag) and the ML-KEM-768 ciphertext whose shared secret is the AES key.
// The key manager that opens it takes any such container.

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
