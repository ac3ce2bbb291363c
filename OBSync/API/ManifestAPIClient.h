#pragma once
// Typed client of the sync server's chunk and content-hash endpoints for one kind of vault,
// and the presigned chunk transfer. Every call answers an `OBNetworkResponse`; none throws.

#include <memory>
#include <optional>
#include <string>

#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/PresignedTransfer.h"
#include "OBSync/API/SyncStatusRecords.h"
#include "OBSync/API/VaultType.h"

namespace ob::sync {

void from_json(const nlohmann::json& j, ChunkByManifestResponseDTO& r);
void from_json(const nlohmann::json& j, ContentHashesResponseDTO& r);
void from_json(const nlohmann::json& j, VoidResponse& r);
void from_json(const nlohmann::json& j, SyncStatusByVaultResponseDTO& r);

class ManifestAPIClient {
 public:
  /// `baseURL` loses every leading and trailing "/". Presigned addresses are accepted only
  /// for this service's host and `storageHosts`.
  ManifestAPIClient(std::shared_ptr<network::AsyncNetworkServiceProtocol> network, std::string baseURL,
                    VaultType vaultType, std::vector<std::string> storageHosts = {},
                    PresignedTransferOptions transferOptions = {});

  VaultType vaultType() const { return vaultType_; }
  const std::string& baseURL() const { return baseURL_; }

  /// Base, "/", the vault kind's prefix, then the path.
  std::string endpoint(const std::string& path) const;

  network::OBNetworkResponse<ChunkByManifestResponseDTO> chunksByManifest(
      const ChunkByManifestRequestDTO& request, std::optional<network::RequestOptions> options = {}) const;
  /// Never prefixed, whatever the vault kind.
  network::OBNetworkResponse<ContentHashesResponseDTO> contentHashesByManifest(
      const ContentHashesRequestDTO& request, std::optional<network::RequestOptions> options = {}) const;

  network::OBNetworkResponse<SyncStatusByVaultResponseDTO> listSyncStatusByVault(
      const SyncStatusByVaultRequestDTO& request, std::optional<network::RequestOptions> options = {}) const;

  network::OBNetworkResponse<VoidResponse> uploadFileToS3(const PresignedUploadTarget& upload, ByteView data,
                                                         std::optional<std::string> contentType = {}) const {
    return transfer_.uploadFileToS3(upload, data, std::move(contentType));
  }
  network::OBNetworkResponse<Bytes> downloadFromPresignedURL(const std::string& url,
                                                            std::optional<std::uint64_t> expectedSize = {}) const {
    return transfer_.downloadFromPresignedURL(url, expectedSize);
  }

 private:
  std::shared_ptr<network::AsyncNetworkServiceProtocol> network_;
  std::string baseURL_;
  VaultType vaultType_;
  PresignedTransfer transfer_;
};

struct ManifestAPIClientFactory {
  ManifestAPIClientFactory() = delete;
  static std::shared_ptr<ManifestAPIClient> create(std::shared_ptr<network::AsyncNetworkServiceProtocol> network,
                                                   const std::string& baseURL, VaultType vaultType);
  static std::shared_ptr<ManifestAPIClient> createMyVaultClient(
      std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL);
  static std::shared_ptr<ManifestAPIClient> createSharedVaultClient(
      std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL);
  static std::shared_ptr<ManifestAPIClient> createDriveShareClient(
      std::shared_ptr<network::AsyncNetworkServiceProtocol> network, const std::string& baseURL);
};

}  // namespace ob::sync
