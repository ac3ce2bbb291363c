#pragma once
// The Linux stand-in for a device-bound Secure Enclave key: a P-256 key pair created in
// software and kept, as PKCS#8, in the secret store under a fixed tag. Blobs are wrapped with
// ECIES under the public key and opened with the private key:
//   ephemeral P-256 public key (65 bytes, uncompressed) ‖ AES-256-GCM ciphertext ‖ tag (16)
// where key and nonce come from ECDH with the ephemeral key and the ANSI X9.63 KDF (SHA-256,
// shared info = the ephemeral public key). A wrapped blob opens only with the private key of
// the same pair. Failures throw `SoftwareEnclaveError` with a description; "no key" is an
// absent result, not an error. No state between calls: every operation reads the store.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "Platform/Secrets/SecretStore.h"

namespace ob::platform {

class SoftwareEnclaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SoftwareEnclaveKey {
 public:
  static constexpr const char* kDefaultTag = "com.ombrix.fp.se.key";

  /// `accessGroup` is asked anew at every call; an empty group names none.
  SoftwareEnclaveKey(SecretStore& store, std::function<std::string()> accessGroup,
                     std::string tag = kDefaultTag);

  /// True when a key pair can be made and kept here: a transient key is generated and the
  /// store answers. Throws `SoftwareEnclaveError` describing why not.
  void probe();
  /// True when the key pair exists; store failures count as absent.
  bool exists();
  /// Creates and stores a new key pair (does not look for one first).
  void create();
  /// Wraps `plaintext` under the stored key; nothing when there is no key.
  std::optional<Bytes> encrypt(ByteView plaintext);
  /// Opens a blob with the stored key; nothing when there is no key; throws
  /// `SoftwareEnclaveError` on a blob that does not open and `SecretStoreError` when the store
  /// cannot be read (which says nothing about the key).
  std::optional<SecureBytes> decrypt(ByteView blob);
  /// Removes the key pair of the tag in every group; a missing key is no error.
  void remove();

  /// The ECIES primitives on explicit keys (DER SubjectPublicKeyInfo / PKCS#8), for tests.
  static Bytes wrap(ByteView publicKeyDer, ByteView plaintext);
  static SecureBytes unwrap(ByteView privateKeyDer, ByteView blob);
  static SecureBytes generatePrivateKeyDer();
  static Bytes publicKeyDerOf(ByteView privateKeyDer);

 private:
  SecretQuery query(bool withGroup) const;
  std::optional<SecureBytes> loadPrivateKey();
  std::optional<SecureBytes> readPrivateKey();  // store failures thrown

  SecretStore& store_;
  std::function<std::string()> accessGroup_;
  std::string tag_;
};

}  // namespace ob::platform
