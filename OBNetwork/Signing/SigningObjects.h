#pragma once
// The signed objects that travel in request bodies, the verification of other users'
// signatures, the local user's signing identity, and the one factory that builds every signed
// object. Every signature is Ed25519 over the SHA-256 digest of the message's UTF-8 bytes,
// carried as padded standard base64; a key version is the lower-case hex SHA-256 of a public
// key's base64 text. Keys are derived afresh through `OBSecurity::shared()` on every call and
// never cached or logged. Any thread.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Foundation/Errors.h"
#include "OBNetwork/Signing/SignedMessageFormat.h"
#include "OBVault/Model/ShareTrust.h"
#include "crypto/LibQuarn/Ed25519CBindgen.h"

namespace ob::network {

struct SigningObject {
  std::string message;
  std::string signature;
  std::string vaultId;
  std::string groupKeyVersion;
  std::map<std::string, std::string> toDictionary() const;
  bool operator==(const SigningObject&) const = default;
};

/// One definition, in the vault model below this module.
using UserSigningObject = vault::UserSigningObject;

struct VaultSignature {
  std::string vaultId;
  std::string message;
  std::string signature;
  std::string vaultPublicKeyVersion;
  std::optional<std::string> userKeyVersion;
  std::map<std::string, std::string> toDictionary() const;
  bool operator==(const VaultSignature&) const = default;
};

void to_json(nlohmann::json& j, const SigningObject& o);
void from_json(const nlohmann::json& j, SigningObject& o);
void to_json(nlohmann::json& j, const VaultSignature& o);
void from_json(const nlohmann::json& j, VaultSignature& o);

class UserSignatureVerifier {
 public:
  static bool isValid(const UserSigningObject& object, ByteView signingPublicKey);
  static bool isValid(const std::string& message, const std::string& signatureBase64, ByteView signingPublicKey);
};

struct LocalUserSigningIdentity {
  std::string keyVersion;
  Bytes signingPublicKey;

  /// The identity of a user whose key material is on this device; nothing otherwise.
  static std::optional<LocalUserSigningIdentity> current(const std::string& userId);
  /// Lower-case hex SHA-256 of the text itself (not of the key it encodes); nothing when the
  /// digest fails.
  static std::optional<std::string> keyVersionForKEMPublicKeyBase64(const std::string& kemPublicKeyBase64);
  bool operator==(const LocalUserSigningIdentity&) const = default;
};

/// A failure of the plain-text operations: domain "SigningObjectFactory", code -1.
class SigningObjectFactoryError : public DomainError {
 public:
  explicit SigningObjectFactoryError(const std::string& description)
      : DomainError("SigningObjectFactory", -1, nlohmann::json::object(), description) {}
};

class SigningObjectFactory {
 public:
  static constexpr const char* kUserSigningInfo = "ed25519-group-signing-key";
  static constexpr const char* kGroupSigningInfo = "ed25519-group-signing-key";
  static constexpr const char* kVaultSigningInfo = "ed25519-signing-key";

  static UserSigningObject createUserSigningObject(const std::string& userId);
  static UserSigningObject createUserSigningObject(const std::string& userId, const std::string& role);
  static UserSigningObject createUserSigningObjectWithChecksum(const std::string& userId, const std::string& checksum);

  static UserSigningObject createManifestSigningObject(const std::string& userId, const std::string& fileId,
                                                       const std::string& checksum, Instant now);
  static UserSigningObject createDeleteSigningObject(const std::string& userId, const std::string& fileId, Instant now);
  static UserSigningObject createShareSigningObjectV2(const std::string& userId, const std::string& receiverKeyVersion,
                                                      ByteView receiverSigningPublicKey, const std::string& role,
                                                      ShareSigningType type, const std::optional<std::string>& fileId,
                                                      const std::optional<std::string>& vaultKeyVersion,
                                                      std::optional<Instant> expiredTime, Instant now);

  static SigningObject createSigningObject(const std::string& vaultId, const std::optional<Ed25519KeyPair>& groupSigningKeyPair,
                                           const std::optional<std::string>& groupKeyVersion);
  static VaultSignature createVaultSigningObject(const std::string& vaultId, const std::string& userId,
                                                 const std::string& workspaceId, const std::string& slotPassword,
                                                 const std::string& vaultName, ByteView vaultSalt);

 private:
  static UserSigningObject signUserStatement(const std::string& userId, const std::string& statement);
  static UserSigningObject signPlainUserText(const std::string& userId, const nlohmann::json& text, bool logSteps);
};

/// Builds the vault-group signing object of a queued or background vault request.
class SigningObjectProvider {
 public:
  virtual ~SigningObjectProvider() = default;
  virtual SigningObject createSigningObject() const = 0;
};

struct VaultSigningObjectProviderBase : SigningObjectProvider {
  VaultSigningObjectProviderBase(std::string vaultId, std::string userId, std::string workspaceId, std::string vaultName)
      : vaultId(std::move(vaultId)), userId(std::move(userId)), workspaceId(std::move(workspaceId)),
        vaultName(std::move(vaultName)) {}
  SigningObject createSigningObject() const override;
  std::string vaultId, userId, workspaceId, vaultName;
};

struct ChangePasswordSigningObjectProvider final : VaultSigningObjectProviderBase {
  using VaultSigningObjectProviderBase::VaultSigningObjectProviderBase;
};
struct ResetPasswordSigningObjectProvider final : VaultSigningObjectProviderBase {
  using VaultSigningObjectProviderBase::VaultSigningObjectProviderBase;
};
struct RenameVaultSigningObjectProvider final : VaultSigningObjectProviderBase {
  using VaultSigningObjectProviderBase::VaultSigningObjectProviderBase;
};
struct SyncVaultSettingsSigningObjectProvider final : VaultSigningObjectProviderBase {
  using VaultSigningObjectProviderBase::VaultSigningObjectProviderBase;
};

}  // namespace ob::network
