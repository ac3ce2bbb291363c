#include "OBSync/Registry/OBSyncService.h"

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBVault/Validation/VaultValidator.h"

namespace ob::sync {

namespace {

constexpr std::int64_t kMaxNameCharacters = 255;
constexpr std::int64_t kMaxPublicKeyCharacters = 8192;
constexpr std::int64_t kMaxSaltCharacters = 256;

}  // namespace

std::string OBSyncService::sharedBaseURL() {
  return AppConfiguration::bffServiceBaseURL() + "/";
}

OBSyncService& OBSyncService::shared() {
  // A function-local static is initialised once even when first reached from several threads.
  static OBSyncService* instance = new OBSyncService(sharedBaseURL(), features::SSOAuthService::shared());
  return *instance;
}

OBSyncService::OBSyncService(std::string baseURL, std::shared_ptr<network::AuthenticationServiceProtocol> authService)
    : baseURL_(std::move(baseURL)),
      networkService_(std::make_shared<OBSyncNetworkService>(baseURL_, kTimeout, true, std::move(authService))) {}

OBSyncService::OBSyncService(std::string baseURL, std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager,
                             OBSyncServiceDependencies deps)
    : baseURL_(std::move(baseURL)),
      networkService_(std::make_shared<OBSyncNetworkService>(baseURL_, kTimeout, true, std::move(networkManager))),
      deps_(deps) {}

network::OBNetworkResponse<VaultCreationResponse> OBSyncService::callCreateVault(
    const std::optional<std::string>& vaultId, const VaultCreationRequest& request,
    const network::RequestOptions& options) const {
  return networkService_->createVault(vaultId, request, options);
}

network::OBNetworkResponse<VaultCreationResponse> OBSyncService::updateVault(
    const std::string& vaultId, const VaultCreationRequest& request,
    const std::optional<network::SigningObject>& signing, const network::RequestOptions& options) const {
  return networkService_->updateVault(vaultId, request, signing, options);
}

network::OBNetworkResponse<RenameVaultResponse> OBSyncService::renameVault(
    const RenameVaultRequest& request, const network::RequestOptions& options,
    const std::optional<std::string>& encapMetaDekByUser,
    const std::optional<std::string>& encapMetaCipherTextByUser) const {
  return networkService_->renameVault(request, options, encapMetaDekByUser, encapMetaCipherTextByUser);
}

network::OBNetworkResponse<VaultsResponseDTO> OBSyncService::pullListVaultsRequest(
    const std::string& userkey, std::int64_t offset, std::int64_t limit,
    const std::optional<network::UserSigningObject>& signing, const network::RequestOptions& options) const {
  auto response = networkService_->listVaultsByCurrentUser(userkey, offset, limit, signing, options);
  checkUserKeyExpired(response.error);
  return response;
}

void OBSyncService::checkUserKeyExpired(const std::optional<network::OBErrorDetail>& error) const {
  if (!error || !error->responseData) return;
  const auto& body = *error->responseData;
  const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  const auto it = parsed.find("error_code");
  if (it == parsed.end() || !it->is_string() || it->get<std::string>() != kUserKeyNotActive) return;
  Executor& main = deps_.mainQueue ? *deps_.mainQueue : MainQueue::shared();
  NotificationCenter* center = deps_.center ? deps_.center : &NotificationCenter::defaultCenter();
  main.post([center] { center->post(network::NotificationName::userKeyExpired); });
}

network::OBNetworkResponse<VaultCreationResponse> OBSyncService::getVaultBySlotHash(
    const VaultFilterSlotHash& filter, const std::optional<VaultQueryOptions>& vaultQueryOptions,
    const network::RequestOptions& options) const {
  return networkService_->getVaultBySlotHash(filter, vaultQueryOptions, options);
}

network::OBNetworkResponse<VaultListResponse> OBSyncService::listVaults(const network::RequestOptions& options) const {
  return networkService_->listVaults(options);
}

network::OBNetworkResponse<VaultDeletionResponse> OBSyncService::deleteVault(
    const std::string& vaultId, const network::RequestOptions& options) const {
  return networkService_->deleteVault(vaultId, options);
}

network::OBNetworkResponse<std::string> OBSyncService::testConnectivity() const {
  return networkService_->testConnectivity();
}
network::OBNetworkResponse<ServerStatusResponse> OBSyncService::checkHealth() const {
  return networkService_->testServerResponseTime();
}
network::OBNetworkResponse<ServerStatusResponse> OBSyncService::getStatus() const {
  return networkService_->testServerResponseTime();
}

VaultRequestValidationResult OBSyncService::validateRequest(const VaultCreationRequest& request) const {
  std::vector<std::string> errors;
  const auto name = request.name();
  const auto key = request.vaultPublicKey();
  const auto salt = request.salt();
  if (name.empty()) {
    errors.emplace_back("Vault name cannot be empty");
  } else if (vault::graphemeCount(name) > kMaxNameCharacters) {
    errors.emplace_back("Vault name cannot exceed 255 characters");
  }
  if (key.empty()) {
    errors.emplace_back("Public key cannot be empty");
  } else if (vault::graphemeCount(key) > kMaxPublicKeyCharacters) {
    errors.emplace_back("Public key cannot exceed 8192 characters");
  }
  if (salt.empty()) {
    errors.emplace_back("Salt cannot be empty");
  } else if (vault::graphemeCount(salt) > kMaxSaltCharacters) {
    errors.emplace_back("Salt cannot exceed 256 characters");
  }
  const bool valid = errors.empty();
  return VaultRequestValidationResult(valid, std::move(errors), {});
}

VaultCreationRequest OBSyncService::createVaultRequest(
    const std::string& vaultName, const std::string& publicKey, const std::string& salt,
    const std::string& algorithmVersion, const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
    const std::string& keyVersion, const std::string& slot, const std::string& groupVersion,
    std::optional<VaultSettings> vaultSettings, const std::string& vaultSigningPublicKey,
    const std::string& groupSigningPublicKey, const std::string& actionType,
    std::optional<network::SigningObject> signing, std::optional<std::string> prevEncapSeedEncryted,
    std::optional<std::string> vaultRecoveryKeyEncrypted, std::optional<std::string> encapMetaDekByUser,
    std::optional<std::string> encapMetaCipherTextByUser, std::optional<std::string> nameHashed) {
  return VaultCreationRequest::flat(vaultName, publicKey, keyVersion, algorithmVersion, encapDekByVault,
                                    encapCipherTextByVault, slot, salt, groupVersion, std::move(vaultSettings),
                                    vaultSigningPublicKey, groupSigningPublicKey, actionType, std::move(signing),
                                    std::move(prevEncapSeedEncryted), std::move(vaultRecoveryKeyEncrypted),
                                    std::move(encapMetaDekByUser), std::move(encapMetaCipherTextByUser),
                                    std::move(nameHashed));
}

VaultCreationRequest OBSyncService::createVaultRequest(std::optional<VaultInfo> vault,
                                                       std::optional<VaultSettings> vaultSetting,
                                                       const std::string& actionType) {
  return VaultCreationRequest(std::move(vault), std::move(vaultSetting), actionType, std::nullopt);
}

RenameVaultRequest OBSyncService::createRenameVaultRequest(const std::string& vaultId,
                                                           const std::string& newNameEncrypted,
                                                           const std::string& groupSigningPublicKey,
                                                           std::optional<network::SigningObject> signing,
                                                           std::optional<std::string> encapMetaDekByUser,
                                                           std::optional<std::string> encapMetaCipherTextByUser,
                                                           std::optional<std::string> nameHashed) {
  return RenameVaultRequest{vaultId,
                            newNameEncrypted,
                            groupSigningPublicKey,
                            std::move(signing),
                            std::move(encapMetaDekByUser),
                            std::move(encapMetaCipherTextByUser),
                            std::move(nameHashed)};
}

std::string OBSyncService::getUserFriendlyError(const std::string& code) {
  static const std::pair<const char*, const char*> kSentences[] = {
      {"INVALID_SESSION", "Your session has expired. Please log in again."},
      {"INVALID_INPUT", "The information provided is not valid. Please check your input."},
      {"VAULT_NAME_EXISTS", "A vault with this name already exists. Please choose a different name."},
      {"NETWORK_ERROR", "Unable to connect to the server. Please check your internet connection."},
      {"SERVER_ERROR", "The server encountered an error. Please try again later."},
      {"UNAUTHORIZED", "You don't have permission to perform this action."},
      {"RATE_LIMITED", "Too many requests. Please wait a moment before trying again."},
  };
  for (const auto& [c, sentence] : kSentences)
    if (code == c) return sentence;
  return "An unexpected error occurred. Please try again.";
}

}  // namespace ob::sync
