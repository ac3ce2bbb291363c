#pragma once
// The client of the server's vault registry: register, update, rename, list by user key,
// look up by slot hash, list, delete, probe health; with the request builders, a local check
// of a creation request, readers of a creation answer and the sentences for error codes.
// A thin layer over `OBSyncNetworkService`: it retries nothing and throws nothing; the only
// server error it reacts to itself is "NOT_FOUND_USER_KEY_ACTIVE" in a failed user-key
// listing, which posts `userKeyExpired` on the main queue whatever the HTTP status.
// Read-only after construction; calls may overlap from any thread.

#include <memory>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBSync/Registry/OBSyncNetworkService.h"
#include "OBSync/Registry/VaultRequestValidationResult.h"

namespace ob::sync {

/// Where the user-key check posts; each absent one is the shared instance.
struct OBSyncServiceDependencies {
  Executor* mainQueue = nullptr;
  NotificationCenter* center = nullptr;
};

class OBSyncService {
 public:
  static constexpr double kTimeout = 30.0;
  static constexpr const char* kUserKeyNotActive = "NOT_FOUND_USER_KEY_ACTIVE";

  /// Made once, on first use: `AppConfiguration::bffServiceBaseURL()` + "/", signed in through
  /// `SSOAuthService::shared()`.
  static OBSyncService& shared();
  static std::string sharedBaseURL();

  OBSyncService(std::string baseURL, std::shared_ptr<network::AuthenticationServiceProtocol> authService);
  /// On a pipeline of the caller's; logging of vault operations stays on.
  OBSyncService(std::string baseURL, std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager,
                OBSyncServiceDependencies deps = {});

  const std::string& baseURL() const { return baseURL_; }
  const OBSyncNetworkService& networkService() const { return *networkService_; }

  network::OBNetworkResponse<VaultCreationResponse> callCreateVault(const std::optional<std::string>& vaultId,
                                                                    const VaultCreationRequest& request,
                                                                    const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultCreationResponse> updateVault(const std::string& vaultId,
                                                                const VaultCreationRequest& request,
                                                                const std::optional<network::SigningObject>& signing,
                                                                const network::RequestOptions& options) const;
  network::OBNetworkResponse<RenameVaultResponse> renameVault(
      const RenameVaultRequest& request, const network::RequestOptions& options,
      const std::optional<std::string>& encapMetaDekByUser = std::nullopt,
      const std::optional<std::string>& encapMetaCipherTextByUser = std::nullopt) const;
  network::OBNetworkResponse<VaultsResponseDTO> pullListVaultsRequest(
      const std::string& userkey, std::int64_t offset, std::int64_t limit,
      const std::optional<network::UserSigningObject>& signing, const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultCreationResponse> getVaultBySlotHash(
      const VaultFilterSlotHash& filter, const std::optional<VaultQueryOptions>& vaultQueryOptions,
      const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultListResponse> listVaults(const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultDeletionResponse> deleteVault(const std::string& vaultId,
                                                                const network::RequestOptions& options) const;
  network::OBNetworkResponse<std::string> testConnectivity() const;
  network::OBNetworkResponse<ServerStatusResponse> checkHealth() const;
  network::OBNetworkResponse<ServerStatusResponse> getStatus() const;

  /// Local checks only: name ≤ 255, public key ≤ 8192, salt ≤ 256 user-perceived characters.
  VaultRequestValidationResult validateRequest(const VaultCreationRequest& request) const;

  /// The action type is held in upper case.
  static VaultCreationRequest createVaultRequest(
      const std::string& vaultName, const std::string& publicKey, const std::string& salt,
      const std::string& algorithmVersion, const std::string& encapDekByVault,
      const std::string& encapCipherTextByVault, const std::string& keyVersion, const std::string& slot,
      const std::string& groupVersion, std::optional<VaultSettings> vaultSettings,
      const std::string& vaultSigningPublicKey, const std::string& groupSigningPublicKey,
      const std::string& actionType, std::optional<network::SigningObject> signing,
      std::optional<std::string> prevEncapSeedEncryted = std::nullopt,
      std::optional<std::string> vaultRecoveryKeyEncrypted = std::nullopt,
      std::optional<std::string> encapMetaDekByUser = std::nullopt,
      std::optional<std::string> encapMetaCipherTextByUser = std::nullopt,
      std::optional<std::string> nameHashed = std::nullopt);
  /// Stores its arguments unchanged.
  static VaultCreationRequest createVaultRequest(std::optional<VaultInfo> vault,
                                                 std::optional<VaultSettings> vaultSetting,
                                                 const std::string& actionType);
  static RenameVaultRequest createRenameVaultRequest(const std::string& vaultId, const std::string& newNameEncrypted,
                                                     const std::string& groupSigningPublicKey,
                                                     std::optional<network::SigningObject> signing,
                                                     std::optional<std::string> encapMetaDekByUser,
                                                     std::optional<std::string> encapMetaCipherTextByUser,
                                                     std::optional<std::string> nameHashed);

  static bool isSuccessResponse(const VaultCreationResponse& response) { return response.isSuccess(); }
  static std::optional<VaultResponseInfo> extractVault(const VaultCreationResponse& response) {
    return response.vaultInfo();
  }
  static std::optional<VaultResponseModel> extractVaultResponse(const VaultCreationResponse& response) {
    return response.firstVault();
  }
  static std::string getUserFriendlyError(const std::string& code);

 private:
  void checkUserKeyExpired(const std::optional<network::OBErrorDetail>& error) const;

  std::string baseURL_;
  std::shared_ptr<OBSyncNetworkService> networkService_;
  OBSyncServiceDependencies deps_;
};

}  // namespace ob::sync
