#include "OBSync/API/ManifestAPIClient.h"

namespace ob::sync {

void from_json(const nlohmann::json& j, ChunkByManifestResponseDTO& r) {
  r = ChunkByManifestResponseDTO::fromJSON(ojson(j));
}
void from_json(const nlohmann::json& j, ContentHashesResponseDTO& r) {
  r = ContentHashesResponseDTO::fromJSON(ojson(j));
}
void from_json(const nlohmann::json&, VoidResponse&) {}
void from_json(const nlohmann::json& j, SyncStatusByVaultResponseDTO& r) {
  r = SyncStatusByVaultResponseDTO::fromJSON(ojson(j));
}

namespace {

std::string trimSlashes(std::string s) {
  const auto b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of('/');
  return s.substr(b, e - b + 1);
}

}  // namespace

ManifestAPIClient::ManifestAPIClient(std::shared_ptr<network::AsyncNetworkServiceProtocol> network, std::string baseURL,
                                     VaultType vaultType, std::vector<std::string> storageHosts,
                                     PresignedTransferOptions transferOptions)
    : network_(std::move(network)),
      baseURL_(trimSlashes(std::move(baseURL))),
      vaultType_(vaultType),
      transfer_(PresignedAddressPolicy{baseURL_, std::move(storageHosts)}, transferOptions) {}

std::string ManifestAPIClient::endpoint(const std::string& path) const {
  return baseURL_ + "/" + std::string(urlPrefix(vaultType_)) + path;
}

network::OBNetworkResponse<ChunkByManifestResponseDTO> ManifestAPIClient::chunksByManifest(
    const ChunkByManifestRequestDTO& request, std::optional<network::RequestOptions> options) const {
  return network_->query<ChunkByManifestResponseDTO>(endpoint("chunk/by-manifest"), nlohmann::json(request.toJSON()),
                                                     network::ParameterEncoding::json, std::nullopt,
                                                     std::move(options));
}

network::OBNetworkResponse<ContentHashesResponseDTO> ManifestAPIClient::contentHashesByManifest(
    const ContentHashesRequestDTO& request, std::optional<network::RequestOptions> options) const {
  return network_->query<ContentHashesResponseDTO>(baseURL_ + "/upload/content-hashes",
                                                   nlohmann::json(request.toJSON()), network::ParameterEncoding::json,
                                                   std::nullopt, std::move(options));
}

network::OBNetworkResponse<SyncStatusByVaultResponseDTO> ManifestAPIClient::listSyncStatusByVault(
    const SyncStatusByVaultRequestDTO& request, std::optional<network::RequestOptions> options) const {
  return network_->query<SyncStatusByVaultResponseDTO>(endpoint("sync-status/by-vault"),
                                                       nlohmann::json(request.toJSON()),
                                                       network::ParameterEncoding::json, std::nullopt,
                                                       std::move(options));
}

std::shared_ptr<ManifestAPIClient> ManifestAPIClientFactory::create(
    std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL, VaultType vaultType) {
  return std::make_shared<ManifestAPIClient>(std::move(network), baseURL, vaultType);
}
std::shared_ptr<ManifestAPIClient> ManifestAPIClientFactory::createMyVaultClient(
    std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL) {
  return create(std::move(network), baseURL, VaultType::myVault);
}
std::shared_ptr<ManifestAPIClient> ManifestAPIClientFactory::createSharedVaultClient(
    std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL) {
  return create(std::move(network), baseURL, VaultType::sharedVault);
}
std::shared_ptr<ManifestAPIClient> ManifestAPIClientFactory::createDriveShareClient(
    std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL) {
  return create(std::move(network), baseURL, VaultType::driveShare);
}

}  // namespace ob::sync
