#pragma once
// Whether a share record (an owner's signed version-2 share statement) can be trusted and what
// it binds: before a shared vault is unlocked, for records whose signer is already known, and
// when a stored record is replaced by a newer copy. Pure functions that answer values (a
// parsed statement, an anchor, a rejection); they never throw, log or keep state. Pinning the
// owner's key is the caller's business. Any thread.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBNetwork/Signing/SigningObjects.h"

namespace ob::network {

/// From a public key's base64 text to its key version; nothing when it cannot be computed.
using HashKeyFunction = std::function<std::optional<std::string>(const std::string&)>;

struct ShareRecordKind {
  enum class Case { drive, vault };
  Case kind = Case::vault;
  std::optional<std::string> rootFileId;  // drives only; absent means any root

  static ShareRecordKind vault() { return {Case::vault, std::nullopt}; }
  static ShareRecordKind drive(std::optional<std::string> rootFileId) { return {Case::drive, std::move(rootFileId)}; }
  bool operator==(const ShareRecordKind&) const = default;
};

// The trust types are defined once, in the vault model below this module.
using ShareTrustAnchor = vault::ShareTrustAnchor;
using ShareOwnerKeyChange = vault::ShareOwnerKeyChange;
using ShareUnlockRejection = vault::ShareUnlockRejection;
using ShareUnlockEvaluation = vault::ShareUnlockEvaluation;

enum class ShareRecordUpdateRejection { expiryMismatch, roleMismatch, identityChanged, stale };

class ShareRecordTrust {
 public:
  ShareRecordTrust() = delete;

  static ShareUnlockEvaluation evaluateForUnlock(const std::optional<UserSigningObject>& userSigning,
                                                 const std::optional<std::string>& vaultKeyVersion,
                                                 const std::optional<std::string>& vaultPublicKeyBase64,
                                                 const std::string& myKeyVersion, const HashKeyFunction& hashKey);
  static std::optional<ShareSigningMessage> verifiedMessage(const std::optional<UserSigningObject>& userSigning,
                                                            const ShareRecordKind& kind, ByteView trustedSignerKey);
  static std::optional<ShareSigningMessage> selfSignedVaultMessage(const std::optional<UserSigningObject>& userSigning);
  /// SHA-256 of the five identity fields joined by line feeds, then the key version's bytes.
  static std::optional<Bytes> shareDekAAD(const ShareSigningMessage& message, const std::string& vaultKeyVersion);
  static std::set<std::string> conflictingOwnerKeyVersions(const std::vector<ShareTrustAnchor>& anchors);
  static bool recordExpiryMatchesMessage(const ShareSigningMessage& message,
                                         const std::optional<std::string>& recordExpiredTime);
  static std::optional<ShareRecordUpdateRejection> recordUpdateRejection(const ShareSigningMessage& incoming,
                                                                         const std::optional<ShareSigningMessage>& stored,
                                                                         const std::optional<std::string>& recordExpiredTime,
                                                                         const std::optional<std::string>& recordRole);
};

}  // namespace ob::network
