#include "OBVault/Model/ShareTrust.h"

#include <map>

#include "OBCore/Utilities/Base64.h"

namespace ob::vault {

std::map<std::string, std::string> UserSigningObject::toDictionary() const {
  return {{"message", message}, {"signature", signature}, {"user_key_version", userKeyVersion}};
}

void to_json(nlohmann::json& j, const UserSigningObject& o) {
  j = nlohmann::json{{"message", o.message}, {"signature", o.signature}, {"user_key_version", o.userKeyVersion}};
}

void from_json(const nlohmann::json& j, UserSigningObject& o) {
  o.message = j.at("message").get<std::string>();
  o.signature = j.at("signature").get<std::string>();
  o.userKeyVersion = j.at("user_key_version").get<std::string>();
}

void to_json(nlohmann::json& j, const ShareTrustAnchor& a) {
  j = {{"ownerKeyVersion", a.ownerKeyVersion}, {"ownerSigningPublicKey", base64Encode(a.ownerSigningPublicKey)}};
}

void from_json(const nlohmann::json& j, ShareTrustAnchor& a) {
  a.ownerKeyVersion = j.at("ownerKeyVersion").get<std::string>();
  auto key = base64Decode(j.at("ownerSigningPublicKey").get<std::string>());
  if (!key) throw DecodingError(DecodingError::Code::dataCorrupted, "ownerSigningPublicKey is not base64");
  a.ownerSigningPublicKey = *key;
}

namespace {
std::string describe(ShareUnlockRejection::Code c) {
  using C = ShareUnlockRejection::Code;
  switch (c) {
    case C::legacyRecord: return "This vault was shared with an older version. Ask the owner to share it again.";
    case C::ownerKeyChanged:
    case C::ownerKeyPinMismatch:
      return "The owner's signing key differs from the one previously trusted on this device. Opening is blocked "
             "until you verify this with the owner.";
    case C::pinStoreUnavailable:
      return "The owner's key could not be checked against this device's trust store. Please try again.";
    default: return "The share record could not be verified. Ask the owner to share the vault again.";
  }
}
}  // namespace

ShareUnlockRejection::ShareUnlockRejection(Code code) : LocalizedError(describe(code)), code_(code) {}

ShareUnlockRejection ShareUnlockRejection::ownerKeyChanged(ShareOwnerKeyChange change) {
  ShareUnlockRejection r(Code::ownerKeyChanged);
  r.change_ = std::move(change);
  return r;
}

std::string ShareUnlockRejection::caseName() const {
  switch (code_) {
    case Code::ownerKeyChanged: return "ownerKeyChanged";
    case Code::legacyRecord: return "legacyRecord";
    case Code::malformedMessage: return "malformedMessage";
    case Code::wrongShareType: return "wrongShareType";
    case Code::notForThisReceiver: return "notForThisReceiver";
    case Code::badOwnerSignature: return "badOwnerSignature";
    case Code::vaultKeyMismatch: return "vaultKeyMismatch";
    case Code::conflictingOwnerKeys: return "conflictingOwnerKeys";
    case Code::ownerKeyPinMismatch: return "ownerKeyPinMismatch";
    case Code::pinStoreUnavailable: return "pinStoreUnavailable";
  }
  return "unknown";
}

std::optional<ShareUnlockRejection> ShareUnlockRejection::unlockFailure(
    const std::vector<ShareUnlockRejection>& rejections, std::size_t candidateCount) {
  for (const auto& r : rejections)
    if (r.code() == Code::ownerKeyChanged) return r;
  for (const auto& r : rejections)
    if (r.code() == Code::ownerKeyPinMismatch) return r;
  if (rejections.empty() || rejections.size() != candidateCount) return std::nullopt;
  bool allLegacy = true, allEqual = true;
  for (const auto& r : rejections) {
    allLegacy = allLegacy && r.code() == Code::legacyRecord;
    allEqual = allEqual && r == rejections.front();
  }
  if (allLegacy) return ShareUnlockRejection(Code::legacyRecord);
  if (allEqual) return rejections.front();
  return ShareUnlockRejection(Code::conflictingOwnerKeys);
}

std::set<std::string> conflictingOwnerKeyVersions(const std::vector<ShareTrustAnchor>& anchors) {
  std::map<std::string, std::set<Bytes>> keys;
  for (const auto& a : anchors) keys[a.ownerKeyVersion].insert(a.ownerSigningPublicKey);
  std::set<std::string> out;
  for (const auto& [version, set] : keys)
    if (set.size() > 1) out.insert(version);
  return out;
}

}  // namespace ob::vault
