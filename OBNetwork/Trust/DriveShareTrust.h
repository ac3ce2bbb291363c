#pragma once
// Whether a received drive share's record yields its owner's trust anchor: a version-2
// "DRIVE" record for exactly this shared root item, addressed to this user's key version,
// signed by the owner key it names and bound to the public key recorded for the share.
// A pure function answering the anchor or the reason for refusal; it never throws or logs.

#include <variant>

#include "OBNetwork/Trust/ShareRecordTrust.h"

namespace ob::network {

struct DriveShareOwnerAnchor {
  ShareTrustAnchor anchor;
  ShareSigningMessage message;
  bool operator==(const DriveShareOwnerAnchor&) const = default;
};

enum class DriveShareTrustRejection { legacyRecord, malformedMessage, notForThisShare, badOwnerSignature, vaultKeyMismatch };

class DriveShareTrust {
 public:
  DriveShareTrust() = delete;
  static std::variant<DriveShareOwnerAnchor, DriveShareTrustRejection> anchor(
      const std::optional<UserSigningObject>& userSigning, const std::string& rootFileId, const std::string& myKeyVersion,
      const std::optional<std::string>& recordVaultPublicKeyBase64, const HashKeyFunction& hashKey);
};

}  // namespace ob::network
