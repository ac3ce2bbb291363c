#include "OBNetwork/Trust/DriveShareTrust.h"

namespace ob::network {

std::variant<DriveShareOwnerAnchor, DriveShareTrustRejection> DriveShareTrust::anchor(
    const std::optional<UserSigningObject>& record, const std::string& rootFileId, const std::string& myKeyVersion,
    const std::optional<std::string>& recordVaultPublicKeyBase64, const HashKeyFunction& hashKey) {
  using R = DriveShareTrustRejection;
  if (!record || !SignedMessageParser::isVersioned(record->message)) return R::legacyRecord;
  auto message = SignedMessageParser::parseShareV2(record->message);
  if (!message) return R::malformedMessage;
  if (message->type != "DRIVE") return R::notForThisShare;
  if (!message->fileId || *message->fileId != rootFileId) return R::notForThisShare;
  if (message->receiverKeyVersion != myKeyVersion) return R::notForThisShare;
  auto ownerKey = message->ownerSigningKey();
  if (!ownerKey || !UserSignatureVerifier::isValid(*record, *ownerKey)) return R::badOwnerSignature;
  if (!message->vaultKeyVersion || message->vaultKeyVersion->empty() || !recordVaultPublicKeyBase64 ||
      recordVaultPublicKeyBase64->empty())
    return R::vaultKeyMismatch;
  auto computed = hashKey ? hashKey(*recordVaultPublicKeyBase64) : std::nullopt;
  if (!computed || *computed != *message->vaultKeyVersion) return R::vaultKeyMismatch;
  return DriveShareOwnerAnchor{ShareTrustAnchor{message->ownerKeyVersion, *ownerKey}, *message};
}

}  // namespace ob::network
