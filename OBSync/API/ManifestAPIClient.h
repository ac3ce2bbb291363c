#pragma once
// Typed client of the sync server's manifest, upload, chunk, content-hash and sync-status
// endpoints for one kind of vault, and the presigned chunk transfer. Every call answers an
// `OBNetworkResponse`; none throws. The client holds no mutable state: any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/ManifestQueryRecords.h"
#include "OBSync/API/ManifestWriteRecords.h"
#include "OBSync/API/PresignedTransfer.h"
#include "OBSync/API/SyncStatusRecords.h"
#include "OBSync/API/VaultType.h"

namespace ob::sync {

// Bridges for the network layer, which decodes from and logs through plain `nlohmann::json`.
void from_json(const nlohmann::json& j, ChunkByManifestResponseDTO& r);
void from_json(const nlohmann::json& j, ContentHashesResponseDTO& r);
void from_json(const nlohmann::json& j, VoidResponse& r);
void from_json(const nlohmann::json& j, SyncStatusByVaultResponseDTO& r);
void from_json(const nlohmann::json& j, ManifestDraftCreateResponseDTO& r);
void from_json(const nlohmann::json& j, UploadGenerateURLResponseDTO& r);
void from_json(const nlohmann::json& j, ManifestSubmitResponseDTO& r);
void from_json(const nlohmann::json& j, ManifestQueryResponseDTO& r);
void to_json(nlohmann::json& j, const ChunkByManifestResponseDTO& r);
void to_json(nlohmann::json& j, const ContentHashesResponseDTO& r);
void to_json(nlohmann::json& j, const VoidResponse& r);
void to_json(nlohmann::json& j, const SyncStatusByVaultResponseDTO& r);
void to_json(nlohmann::json& j, const ManifestDraftCreateResponseDTO& r);
void to_json(nlohmann::json& j, const UploadGenerateURLResponseDTO& r);
void to_json(nlohmann::json& j, const ManifestSubmitResponseDTO& r);
void to_json(nlohmann::json& j, const ManifestQueryResponseDTO& r);

using network::OBNetworkResponse;
using OptionalRequestOptions = std::optional<network::RequestOptions>;

/// What the sync and rotation engines hold of the manifest client.
class ManifestAPIProtocol {
 public:
  virtual ~ManifestAPIProtocol() = default;
  virtual VaultType vaultType() const = 0;
  virtual OBNetworkResponse<ManifestDraftCreateResponseDTO> createDraft(const ManifestDraftCreateRequestDTO& request,
                                                                        OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<ManifestSubmitResponseDTO> submitManifest(const ManifestSubmitRequestDTO& request,
                                                                      OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<VoidResponse> abortFile(const AbortRequest& request,
                                                    OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<UploadGenerateURLResponseDTO> generateUploadURL(
      const UploadGenerateURLRequestDTO& request, OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<VoidResponse> uploadFileToS3(const PresignedUploadTarget& upload, ByteView data,
                                                         std::optional<std::string> contentType = {}) const = 0;
  virtual OBNetworkResponse<ManifestQueryResponseDTO> manifestsByParent(const ManifestByParentRequestDTO& request,
                                                                        OptionalRequestOptions options = {}) const = 0;
  /// `xSourceJSON`, when present and not empty, travels unchanged as "X-Source".
  virtual OBNetworkResponse<ManifestQueryResponseDTO> manifestsByVersionChange(
      const ManifestByVersionChangeRequestDTO& request, std::optional<std::string> xSourceJSON = {},
      OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<ManifestQueryResponseDTO> manifestById(const ManifestByIdRequestDTO& request,
                                                                   OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<ChunkByManifestResponseDTO> chunksByManifest(const ChunkByManifestRequestDTO& request,
                                                                         OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<ContentHashesResponseDTO> contentHashesByManifest(
      const ContentHashesRequestDTO& request, OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<SyncStatusByVaultResponseDTO> listSyncStatusByVault(
      const SyncStatusByVaultRequestDTO& request, OptionalRequestOptions options = {}) const = 0;
  virtual OBNetworkResponse<Bytes> downloadFromPresignedURL(const std::string& url,
                                                            std::optional<std::uint64_t> expectedSize = {}) const = 0;
  /// The download into a new file (see PresignedTransfer::downloadToFile). The default goes
  /// through `downloadFromPresignedURL` and writes the bytes; clients with a transfer stream.
  virtual OBNetworkResponse<std::uint64_t> downloadToFile(const std::string& url,
                                                          const std::filesystem::path& destination,
                                                          const std::function<void(ByteView)>& onData = {},
                                                          std::optional<std::uint64_t> expectedSize = {}) const;
};

class ManifestAPIClient : public ManifestAPIProtocol {
 public:
  /// `baseURL` loses every leading and trailing "/". Presigned addresses are accepted only
  /// for this service's host and `storageHosts`.
  ManifestAPIClient(std::shared_ptr<network::AsyncNetworkServiceProtocol> network, std::string baseURL,
                    VaultType vaultType, std::vector<std::string> storageHosts = {},
                    PresignedTransferOptions transferOptions = {});

  VaultType vaultType() const override { return vaultType_; }
  const std::string& baseURL() const { return baseURL_; }

  /// Base, "/", the vault kind's prefix, then the path.
  std::string endpoint(const std::string& path) const;

  OBNetworkResponse<ManifestDraftCreateResponseDTO> createDraft(const ManifestDraftCreateRequestDTO& request,
                                                                OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<ManifestSubmitResponseDTO> submitManifest(const ManifestSubmitRequestDTO& request,
                                                              OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<VoidResponse> abortFile(const AbortRequest& request,
                                            OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<UploadGenerateURLResponseDTO> generateUploadURL(const UploadGenerateURLRequestDTO& request,
                                                                    OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<VoidResponse> uploadFileToS3(const PresignedUploadTarget& upload, ByteView data,
                                                 std::optional<std::string> contentType = {}) const override {
    return transfer_.uploadFileToS3(upload, data, std::move(contentType));
  }
  OBNetworkResponse<ManifestQueryResponseDTO> manifestsByParent(const ManifestByParentRequestDTO& request,
                                                                OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<ManifestQueryResponseDTO> manifestsByVersionChange(
      const ManifestByVersionChangeRequestDTO& request, std::optional<std::string> xSourceJSON = {},
      OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<ManifestQueryResponseDTO> manifestById(const ManifestByIdRequestDTO& request,
                                                           OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<ChunkByManifestResponseDTO> chunksByManifest(const ChunkByManifestRequestDTO& request,
                                                                 OptionalRequestOptions options = {}) const override;
  /// Never prefixed, whatever the vault kind.
  OBNetworkResponse<ContentHashesResponseDTO> contentHashesByManifest(
      const ContentHashesRequestDTO& request, OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<SyncStatusByVaultResponseDTO> listSyncStatusByVault(
      const SyncStatusByVaultRequestDTO& request, OptionalRequestOptions options = {}) const override;
  OBNetworkResponse<Bytes> downloadFromPresignedURL(const std::string& url,
                                                    std::optional<std::uint64_t> expectedSize = {}) const override {
    return transfer_.downloadFromPresignedURL(url, expectedSize);
  }
  OBNetworkResponse<std::uint64_t> downloadToFile(const std::string& url, const std::filesystem::path& destination,
                                                  const std::function<void(ByteView)>& onData = {},
                                                  std::optional<std::uint64_t> expectedSize = {}) const override {
    return transfer_.downloadToFile(url, destination, onData, expectedSize);
  }

 private:
  template <class T>
  OBNetworkResponse<T> send(const std::string& url, const char* method, const ojson& body,
                            std::optional<network::HTTPHeaders> headers, OptionalRequestOptions options,
                            bool responseLog = false) const;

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
