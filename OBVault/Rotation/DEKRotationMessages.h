#pragma once
// The rotation messages exchanged with the service and the client contract through which
// the engine reaches it. The sync API client of a higher module implements
// `DEKRotationAPIClientProtocol`; tests pass a fake. Records are values built complete;
// an absent optional field is left out of its JSON object, never written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Foundation/Errors.h"
#include "OBVault/Model/ShareTrust.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::vault {

using OrderedJson = nlohmann::ordered_json;

/// The vault signature under "signing" of every request that changes server state.
struct VaultSignature {
  std::string vaultId;
  std::string message;
  std::string signature;
  std::string vaultPublicKeyVersion;
  std::optional<std::string> userKeyVersion;
  bool operator==(const VaultSignature&) const = default;
};
OrderedJson toJson(const VaultSignature& s);
OrderedJson toJson(const UserSigningObject& s);

enum class ServerVaultRotationStatus { waiting, completed, failed, paused, cancelled };
std::string rawValue(ServerVaultRotationStatus s);
/// Exact, case-sensitive match of one of the five texts.
std::optional<ServerVaultRotationStatus> serverVaultRotationStatusFromRaw(std::string_view raw);

struct ServerVaultRotation {
  std::optional<std::string> id, createdTime, lastUpdatedTime, vaultId, deviceId, parentId, rotateId, subRotateId;
  std::optional<ServerVaultRotationStatus> status;
  bool operator==(const ServerVaultRotation&) const = default;

  /// Missing or null keys leave fields absent; a status outside the five texts, or a field of
  /// the wrong type, throws `DecodingError`.
  static ServerVaultRotation fromJson(const nlohmann::json& j);
  OrderedJson toJson() const;
};

struct CreateRotationRequest {
  std::string vaultId;
  std::string rotateId;
  ServerVaultRotationStatus status = ServerVaultRotationStatus::waiting;
  std::optional<std::string> parentId;
  std::optional<std::string> subRotateId;
  std::optional<std::string> groupKeyVersion;
  std::string encapAlgorithm;
  std::string encapDekByVault;
  std::string encapCipherTextByVault;
  VaultSignature signing;
  OrderedJson toJson() const;
};

struct UpdateRotationStatusRequest {
  std::string vaultId;
  std::string rotateId;
  ServerVaultRotationStatus status = ServerVaultRotationStatus::waiting;
  VaultSignature signing;
  OrderedJson toJson() const;
};

struct QueryRotationsRequest {
  std::optional<std::string> vaultId;
  std::optional<ServerVaultRotationStatus> status;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  /// {"filter": {...}, "limit": n, "offset": n}, each key only when it has content.
  OrderedJson toJson() const;
};

struct DEKRotationManifestUpdateRequest {
  std::string vaultId, manifestId, fileId, parentId, versionId, prevVersionId, encryptAlgorithm, metadataEncrypted,
      vaultPublicKey, vaultPublicKeyVersion, encapAlgorithm, encapDekByVault, encapCipherTextByVault,
      encryptedDekByParent;
  VaultSignature signature;
  std::optional<UserSigningObject> userSigning;
  /// The manifest draft body: an empty parent id travels as "ROOT", the reason is
  /// "manifest_rotation", absent optional keys are left out.
  OrderedJson draftRequestBody() const;
};

/// A failure of a client operation. `httpStatus` carries the HTTP status of the answer when
/// there was one; it takes no part in equality.
class DEKRotationSyncError : public LocalizedError {
 public:
  enum class Code { networkError, serverError, invalidResponse, timeout, unauthorized, notFound, existed, outOfQuota };
  explicit DEKRotationSyncError(Code code, std::string message = {}, int statusCode = 0,
                                std::optional<int> httpStatus = std::nullopt);
  static DEKRotationSyncError networkError(std::string message) { return DEKRotationSyncError(Code::networkError, std::move(message)); }
  static DEKRotationSyncError serverError(int statusCode, std::string message) {
    return DEKRotationSyncError(Code::serverError, std::move(message), statusCode, statusCode);
  }

  Code code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  int statusCode() const noexcept { return statusCode_; }
  std::optional<int> httpStatus() const noexcept { return httpStatus_; }
  friend bool operator==(const DEKRotationSyncError& a, const DEKRotationSyncError& b) noexcept {
    if (a.code_ != b.code_) return false;
    if (a.code_ == Code::networkError) return a.message_ == b.message_;
    if (a.code_ == Code::serverError) return a.statusCode_ == b.statusCode_ && a.message_ == b.message_;
    return true;
  }

 private:
  Code code_;
  std::string message_;
  int statusCode_;
  std::optional<int> httpStatus_;
};

struct RotatedChunk {
  std::int64_t index = 0;
  Bytes data;
};

/// The service's rotation interface. Operations block until the answer is known.
class DEKRotationAPIClientProtocol {
 public:
  virtual ~DEKRotationAPIClientProtocol() = default;
  /// The id the server gives the draft.
  virtual std::string createManifestDraft(const DEKRotationManifestUpdateRequest& request,
                                          const RequestOptions& options) = 0;
  virtual void uploadRotatedChunks(const std::string& vaultId, const std::string& manifestId,
                                   const std::vector<RotatedChunk>& chunks, const VaultSignature& signature,
                                   const RequestOptions& options) = 0;
  virtual void submitManifest(const std::string& vaultId, const std::string& manifestId, const std::string& versionId,
                              const VaultSignature& signature, const RequestOptions& options) = 0;
  /// True when the server released the draft; never throws.
  virtual bool abortManifest(const std::string& vaultId, const std::string& manifestId, const std::string& fileId,
                             const VaultSignature& signature, const RequestOptions& options) noexcept = 0;
  virtual std::vector<ServerVaultRotation> queryRotations(const QueryRotationsRequest& request,
                                                          const RequestOptions& options) = 0;
  virtual ServerVaultRotation createRotation(const CreateRotationRequest& request, const RequestOptions& options) = 0;
  virtual ServerVaultRotation updateRotationStatus(const UpdateRotationStatusRequest& request,
                                                   const RequestOptions& options) = 0;
};

}  // namespace ob::vault
