#pragma once
// The share-record trust types the container needs to open a vault another user shares:
// the owner's signed statement, the trust anchor a record was accepted under, and the
// rejections an unlock can end in. The checks themselves belong to the request-signing
// layer above this module; it implements `ShareRecordTrust` (VaultServices.h) and names
// these same types (ob::network aliases them), so there is one definition of each.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Foundation/Errors.h"

namespace ob::vault {

struct UserSigningObject {
  std::string message;
  std::string signature;
  std::string userKeyVersion;
  std::map<std::string, std::string> toDictionary() const;
  bool operator==(const UserSigningObject&) const = default;
};
void to_json(nlohmann::json& j, const UserSigningObject& o);
void from_json(const nlohmann::json& j, UserSigningObject& o);

struct ShareTrustAnchor {
  std::string ownerKeyVersion;
  Bytes ownerSigningPublicKey;
  bool operator==(const ShareTrustAnchor&) const = default;
};
/// {"ownerKeyVersion", "ownerSigningPublicKey" (base64)}; a key that is not base64 is a
/// DecodingError.
void to_json(nlohmann::json& j, const ShareTrustAnchor& a);
void from_json(const nlohmann::json& j, ShareTrustAnchor& a);

struct ShareOwnerKeyChange {
  std::string ownerUserId;
  std::optional<std::string> ownerEmail;
  ShareTrustAnchor anchor;
  bool operator==(const ShareOwnerKeyChange&) const = default;
};

class ShareUnlockRejection : public LocalizedError {
 public:
  enum class Code {
    ownerKeyChanged,
    legacyRecord,
    malformedMessage,
    wrongShareType,
    notForThisReceiver,
    badOwnerSignature,
    vaultKeyMismatch,
    conflictingOwnerKeys,
    ownerKeyPinMismatch,
    pinStoreUnavailable,
  };
  ShareUnlockRejection(Code code);  // NOLINT: payload-free cases convert implicitly
  static ShareUnlockRejection ownerKeyChanged(ShareOwnerKeyChange change);

  Code code() const noexcept { return code_; }
  const std::optional<ShareOwnerKeyChange>& ownerKeyChange() const { return change_; }
  const std::optional<ShareOwnerKeyChange>& change() const { return change_; }
  /// The case name ("badOwnerSignature").
  std::string caseName() const;
  bool operator==(const ShareUnlockRejection& o) const { return code_ == o.code_ && change_ == o.change_; }

  /// The rejection to report after trying `candidateCount` candidates, or nothing: the first
  /// ownerKeyChanged; else ownerKeyPinMismatch; else, when every candidate left exactly one
  /// rejection, legacyRecord when all are, the common one when all are equal, else
  /// conflictingOwnerKeys.
  static std::optional<ShareUnlockRejection> unlockFailure(const std::vector<ShareUnlockRejection>& rejections,
                                                           std::size_t candidateCount);

 private:
  Code code_;
  std::optional<ShareOwnerKeyChange> change_;
};

/// `v2` (aad and anchor) when the record verified, else the reason it was rejected.
struct ShareUnlockEvaluation {
  struct V2 {
    Bytes aad;
    ShareTrustAnchor anchor;
    bool operator==(const V2&) const = default;
  };
  std::variant<V2, ShareUnlockRejection> value;

  static ShareUnlockEvaluation v2(Bytes aad, ShareTrustAnchor anchor) { return {V2{std::move(aad), std::move(anchor)}}; }
  static ShareUnlockEvaluation reject(ShareUnlockRejection r) { return {std::move(r)}; }
  const V2* accepted() const { return std::get_if<V2>(&value); }
  const V2* v2() const { return accepted(); }
  const ShareUnlockRejection* rejection() const { return std::get_if<ShareUnlockRejection>(&value); }
  bool operator==(const ShareUnlockEvaluation&) const = default;
};

/// Owner key versions that two or more anchors claim with different signing keys.
std::set<std::string> conflictingOwnerKeyVersions(const std::vector<ShareTrustAnchor>& anchors);

}  // namespace ob::vault
