#include "OBNetwork/Trust/ShareRecordTrust.h"

#include <algorithm>
#include <map>

#include "OBCore/Utilities/Base64.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::network {

using Code = ShareUnlockRejection::Code;

namespace {

ShareUnlockEvaluation reject(Code code) { return {ShareUnlockRejection(code)}; }

// (D): Ed25519 over the SHA-256 digest of the message, under `key`.
bool signatureHolds(const UserSigningObject& record, ByteView key) { return UserSignatureVerifier::isValid(record, key); }

}  // namespace

std::optional<Bytes> ShareRecordTrust::shareDekAAD(const ShareSigningMessage& message, const std::string& vaultKeyVersion) {
  std::string joined;
  auto fields = message.identityFields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += '\n';
    joined += fields[i];
  }
  try {
    Bytes aad = SHA256CBindgen::hash(view(joined));
    aad.insert(aad.end(), vaultKeyVersion.begin(), vaultKeyVersion.end());
    return aad;
  } catch (...) {
    return std::nullopt;
  }
}

ShareUnlockEvaluation ShareRecordTrust::evaluateForUnlock(const std::optional<UserSigningObject>& record,
                                                          const std::optional<std::string>& vaultKeyVersion,
                                                          const std::optional<std::string>& vaultPublicKeyBase64,
                                                          const std::string& myKeyVersion, const HashKeyFunction& hashKey) {
  if (!record || !SignedMessageParser::isVersioned(record->message)) return reject(Code::legacyRecord);
  auto message = SignedMessageParser::parseShareV2(record->message);
  if (!message) return reject(Code::malformedMessage);
  if (message->type != "VAULT") return reject(Code::wrongShareType);
  if (message->receiverKeyVersion != myKeyVersion) return reject(Code::notForThisReceiver);
  auto ownerKey = message->ownerSigningKey();
  if (!ownerKey || !signatureHolds(*record, *ownerKey)) return reject(Code::badOwnerSignature);
  if (!vaultPublicKeyBase64 || vaultPublicKeyBase64->empty()) return reject(Code::vaultKeyMismatch);
  auto computed = hashKey ? hashKey(*vaultPublicKeyBase64) : std::nullopt;
  if (!computed) return reject(Code::vaultKeyMismatch);
  bool given = vaultKeyVersion && !vaultKeyVersion->empty();
  if (given && *vaultKeyVersion != *computed) return reject(Code::vaultKeyMismatch);
  auto aad = shareDekAAD(*message, given ? *vaultKeyVersion : *computed);
  if (!aad) return reject(Code::malformedMessage);
  return {ShareUnlockEvaluation::V2{*aad, ShareTrustAnchor{message->ownerKeyVersion, *ownerKey}}};
}

std::optional<ShareSigningMessage> ShareRecordTrust::verifiedMessage(const std::optional<UserSigningObject>& record,
                                                                     const ShareRecordKind& kind, ByteView trustedKey) {
  if (!record) return std::nullopt;
  auto message = SignedMessageParser::parseShareV2(record->message);
  if (!message) return std::nullopt;
  if (kind.kind == ShareRecordKind::Case::vault) {
    if (message->type != "VAULT") return std::nullopt;
  } else {
    if (message->type != "DRIVE" || !message->fileId || message->fileId->empty()) return std::nullopt;
    if (kind.rootFileId && *message->fileId != *kind.rootFileId) return std::nullopt;
  }
  auto ownerKey = message->ownerSigningKey();
  if (!ownerKey || !std::equal(ownerKey->begin(), ownerKey->end(), trustedKey.begin(), trustedKey.end())) return std::nullopt;
  if (trustedKey.size() != 32 || !signatureHolds(*record, trustedKey)) return std::nullopt;
  return message;
}

std::optional<ShareSigningMessage> ShareRecordTrust::selfSignedVaultMessage(const std::optional<UserSigningObject>& record) {
  if (!record) return std::nullopt;
  auto message = SignedMessageParser::parseShareV2(record->message);
  if (!message || message->type != "VAULT") return std::nullopt;
  auto ownerKey = message->ownerSigningKey();
  if (!ownerKey || !signatureHolds(*record, *ownerKey)) return std::nullopt;
  return message;
}

std::set<std::string> ShareRecordTrust::conflictingOwnerKeyVersions(const std::vector<ShareTrustAnchor>& anchors) {
  return vault::conflictingOwnerKeyVersions(anchors);
}

bool ShareRecordTrust::recordExpiryMatchesMessage(const ShareSigningMessage& message,
                                                  const std::optional<std::string>& recordExpiredTime) {
  std::optional<std::string> record = recordExpiredTime && !recordExpiredTime->empty() ? recordExpiredTime : std::nullopt;
  if (!message.expiredTime) return !record;
  if (!record) return false;
  auto instant = SignedMessageFormat::parseTimestamp(*record);
  if (!instant) return false;
  return SignedMessageFormat::timestamp(*instant) == *message.expiredTime;
}

std::optional<ShareRecordUpdateRejection> ShareRecordTrust::recordUpdateRejection(
    const ShareSigningMessage& incoming, const std::optional<ShareSigningMessage>& stored,
    const std::optional<std::string>& recordExpiredTime, const std::optional<std::string>& recordRole) {
  if (!recordExpiryMatchesMessage(incoming, recordExpiredTime)) return ShareRecordUpdateRejection::expiryMismatch;
  auto upper = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  };
  if (upper(recordRole.value_or("")) != upper(incoming.role)) return ShareRecordUpdateRejection::roleMismatch;
  if (!stored) return std::nullopt;
  if (!stored->hasSameIdentity(incoming)) return ShareRecordUpdateRejection::identityChanged;
  // A copy whose time cannot be read cannot prove it is newer; a stored time that cannot be
  // read must not keep a readable copy out.
  auto incomingTime = SignedMessageFormat::parseTimestamp(incoming.time);
  if (!incomingTime) return ShareRecordUpdateRejection::stale;
  auto storedTime = SignedMessageFormat::parseTimestamp(stored->time);
  if (!storedTime) return std::nullopt;
  if (*incomingTime < *storedTime) return ShareRecordUpdateRejection::stale;
  return std::nullopt;
}

}  // namespace ob::network
