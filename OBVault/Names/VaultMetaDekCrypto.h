#pragma once
// Vault names under a per-vault meta DEK, and the meta DEK wrapped to users with ML-KEM-768.
//
// Name plaintext: 2-byte big-endian UTF-8 length · the name's bytes as given · zero padding
// to a multiple of 32. Encrypted with AES-256-GCM (nonce ‖ ciphertext ‖ tag, no AAD).
// A wrap: base64(AES-256-GCM(meta DEK) under the ML-KEM shared secret) and base64(the
// ML-KEM-768 ciphertext). Base64 is the strict standard form everywhere.
//
// Stateless; any thread. Crypto-library errors pass through unchanged; nothing is logged.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "OBCore/Foundation/Bytes.h"

namespace ob::vault {

class VaultMetaDekCryptoError : public std::exception {
 public:
  enum class Code { userPublicKeyNotFound, invalidLengthPrefix, nameTooLongForPrefix, utf8DecodeFailed, invalidBase64 };
  explicit VaultMetaDekCryptoError(Code code, std::string userId = {});
  Code code() const noexcept { return code_; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Code code_;
  std::string text_;
};

struct WrappedMetaDek {
  std::string encapMetaDek;
  std::string encapCipherText;
};

struct VaultMetaDekCrypto {
  /// 32 random bytes; throws when the random source fails (never an empty key).
  static SecureBytes generateMetaDek();
  static Bytes encryptName(const std::string& fullName, ByteView metaDek);
  static std::string decryptName(ByteView cipher, ByteView metaDek);
  /// The padded plaintext of a name (exposed for its known-answer test).
  static Bytes paddedName(const std::string& fullName);
  static WrappedMetaDek wrapMetaDek(ByteView metaDek, ByteView publicKey);
  /// Wraps to the user's own ML-KEM-768 public key from OBSecurity.
  static WrappedMetaDek wrapMetaDekForUser(ByteView metaDek, const std::string& userId);
  static SecureBytes unwrapMetaDek(const std::string& encapMetaDek, const std::string& encapCipherText,
                                   ByteView privateKey);
};

struct VaultNameResolveInput {
  std::string serverName;
  std::optional<std::string> encapMetaDekByUser;
  std::optional<std::string> encapMetaCipherTextByUser;
  std::optional<std::string> encapMetaDekByReceiver;
  std::optional<std::string> encapMetaCipherTextByReceiver;
  std::string vaultId;
};

class VaultNameResolveError : public std::exception {
 public:
  enum class Code { missingNameAndWrapFields, corruptCiphertext };
  VaultNameResolveError(Code code, std::string vaultId);
  Code code() const noexcept { return code_; }
  const std::string& vaultId() const noexcept { return vaultId_; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Code code_;
  std::string vaultId_, text_;
};

struct VaultNameResolver {
  /// The name to show: decrypted with the user's wrap (else the receiver's), or the server
  /// name as plaintext when no wrap is usable.
  static std::string resolve(const VaultNameResolveInput& input, ByteView privateKey);
};

}  // namespace ob::vault
