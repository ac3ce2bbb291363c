#pragma once
// The rotation engine's server client. Manifest drafts, rotated chunks, submissions and
// aborts go through a manifest client (every body with the reason "manifest_rotation"); the
// rotation records go through a network service of its own (token refresh, then 3 attempts on
// 500-599 after a 1.0 s base delay). Answers with "OUT_OF_QUOTA" set the user's out-of-quota
// flag (and post "vaultOutOfQuota" on entering that state); a later submit clears it. Both
// run on the main queue. Operations block the caller; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBVault/Rotation/DEKRotationMessages.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::sync {

class OBSyncService;

struct RotationsQueryResponse {
  std::optional<std::vector<vault::ServerVaultRotation>> data;
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
void from_json(const nlohmann::json& j, RotationsQueryResponse& r);
void to_json(nlohmann::json& j, const RotationsQueryResponse& r);

struct RotationResponse {
  std::optional<std::string> status;
  std::optional<std::vector<vault::ServerVaultRotation>> data;
  std::optional<std::string> message;
};
void from_json(const nlohmann::json& j, RotationResponse& r);
void to_json(nlohmann::json& j, const RotationResponse& r);

/// Where the out-of-quota bookkeeping finds the signed-in user and workspace, its store, the
/// main queue and the notification centre. Unset members are the program's shared ones (the
/// user and workspace of the installed session, `sessionUserId`/`sessionWorkspaceId`).
struct RotationQuotaContext {
  std::function<std::optional<std::string>()> currentUserId;
  std::function<std::string()> currentWorkspaceId;
  std::shared_ptr<platform::UserDefaults> defaults;
  Executor* mainQueue = nullptr;
  NotificationCenter* center = nullptr;
};

/// Checks the service's content hashes of a manifest against the root of its uploaded chunks.
using ServerHashCheck = std::function<void(const std::string& manifestId, const std::string& vaultId,
                                           const std::string& expectedMerkleRoot,
                                           const network::RequestOptions& options, const ManifestAPIProtocol& client)>;

/// The leaf hash of a chunk at its index; throws when it cannot be computed.
using ChunkHasher = std::function<Bytes(ByteView chunk, std::int64_t index)>;

class DEKRotationAPIClient final : public vault::DEKRotationAPIClientProtocol {
 public:
  static constexpr const char* kReason = "manifest_rotation";

  /// The rotation-record calls go to `baseURL` (a final "/" is added when missing) through a
  /// network service made with `authService`, token refresh first, then the retry of 500-599.
  DEKRotationAPIClient(std::shared_ptr<OBSyncService> syncService, std::shared_ptr<ManifestAPIProtocol> manifestAPIClient,
                       std::shared_ptr<network::AuthenticationServiceProtocol> authService, std::string baseURL,
                       RotationQuotaContext quota = {});
  /// With a network service of the caller's (tests).
  DEKRotationAPIClient(std::shared_ptr<OBSyncService> syncService, std::shared_ptr<ManifestAPIProtocol> manifestAPIClient,
                       std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager, std::string baseURL,
                       RotationQuotaContext quota = {}, ServerHashCheck hashCheck = {}, ChunkHasher hasher = {});

  /// The rotation-record network service: authentication, then 3 attempts on 500-599.
  static std::shared_ptr<network::AsyncNetworkServiceProtocol> makeNetworkManager(
      std::shared_ptr<network::AuthenticationServiceProtocol> authService);

  const std::string& baseURL() const { return baseURL_; }

  std::string createManifestDraft(const vault::DEKRotationManifestUpdateRequest& request,
                                  const vault::RequestOptions& options) override;
  void uploadRotatedChunks(const std::string& vaultId, const std::string& manifestId,
                           const std::vector<vault::RotatedChunk>& chunks, const vault::VaultSignature& signature,
                           const vault::RequestOptions& options) override;
  void submitManifest(const std::string& vaultId, const std::string& manifestId, const std::string& versionId,
                      const vault::VaultSignature& signature, const vault::RequestOptions& options) override;
  bool abortManifest(const std::string& vaultId, const std::string& manifestId, const std::string& fileId,
                     const vault::VaultSignature& signature, const vault::RequestOptions& options) noexcept override;
  std::vector<vault::ServerVaultRotation> queryRotations(const vault::QueryRotationsRequest& request,
                                                         const vault::RequestOptions& options) override;
  vault::ServerVaultRotation createRotation(const vault::CreateRotationRequest& request,
                                            const vault::RequestOptions& options) override;
  vault::ServerVaultRotation updateRotationStatus(const vault::UpdateRotationStatusRequest& request,
                                                  const vault::RequestOptions& options) override;

 private:
  network::RequestOptions networkOptions(const vault::RequestOptions& options) const;
  /// Throws `outOfQuota` (after scheduling the bookkeeping) when the answer says so.
  void quotaTest(const std::optional<network::OBErrorDetail>& error);
  void recordOutOfQuota(const Bytes& responseData);
  void clearOutOfQuotaAfterSubmit();

  std::shared_ptr<OBSyncService> syncService_;
  std::shared_ptr<ManifestAPIProtocol> manifestAPIClient_;
  std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager_;
  std::string baseURL_;
  RotationQuotaContext quota_;
  ServerHashCheck hashCheck_;
  ChunkHasher hasher_;
};

/// The quota size of an "OUT_OF_QUOTA" answer: "data"[0]."quota_size" as an integer.
std::optional<std::int64_t> quotaSizeFromResponseData(const Bytes& responseData);

}  // namespace ob::sync
