#pragma once
// The HTTP layer of the vault registry: for each operation the path, method, body, encoding,
// extra header and answer type, handed to the request pipeline. Every path is appended to
// the base URL as it is (no separator added). The bodies are assembled member by member; the
// JSON nulls they carry for absent optional members are what the service expects, on purpose.
// No retry interceptor: the pipeline's authentication interceptor alone refreshes the token.
// Nothing is thrown: every failure arrives in the response wrapper's `error`. Read-only after
// construction; operations block the calling thread and may overlap.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"
#include "OBSync/Registry/RegistryRecords.h"
#include "OBSync/Registry/VaultListRecords.h"

namespace ob::sync {

struct ServerStatusResponse {
  std::string status;
  std::string timestamp;
  std::optional<std::string> version;
  /// "ok" or "healthy" in any case.
  bool isHealthy() const;
  bool operator==(const ServerStatusResponse&) const = default;
};

struct VaultListResponse {
  std::string status;
  std::string message;
  std::optional<std::vector<VaultResponseModel>> data;
  std::optional<std::string> errorCode;
  /// One entry per element; an element without a vault gives a record of empty texts.
  std::vector<VaultResponseInfo> vaultInfoList() const;
  bool operator==(const VaultListResponse&) const = default;
};

struct VaultDeletionResponse {
  std::string status;
  std::string message;
  std::optional<std::string> errorCode;
  bool operator==(const VaultDeletionResponse&) const = default;
};

OB_SYNC_JSON_CODING(ServerStatusResponse)
OB_SYNC_JSON_CODING(VaultListResponse)
OB_SYNC_JSON_CODING(VaultDeletionResponse)

class OBSyncNetworkService {
 public:
  /// The pipeline is `OBNetwork::withAuthentication(authService)`.
  OBSyncNetworkService(std::string baseURL, double timeout, bool enableLogging,
                       std::shared_ptr<network::AuthenticationServiceProtocol> authService);
  /// On a pipeline of the caller's (tests, or a program that wires its own).
  OBSyncNetworkService(std::string baseURL, double timeout, bool enableLogging,
                       std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager);

  const std::string& baseURL() const { return baseURL_; }
  double timeout() const { return timeout_; }
  bool enableLogging() const { return enableLogging_; }
  const std::shared_ptr<network::AsyncNetworkServiceProtocol>& networkManager() const { return network_; }

  network::OBNetworkResponse<VaultCreationResponse> createVault(const std::optional<std::string>& vaultId,
                                                                const VaultCreationRequest& request,
                                                                const network::RequestOptions& options) const;
  /// The request's own signing is replaced by `signing` (absent included).
  network::OBNetworkResponse<VaultCreationResponse> updateVault(const std::string& vaultId,
                                                                const VaultCreationRequest& request,
                                                                const std::optional<network::SigningObject>& signing,
                                                                const network::RequestOptions& options) const;
  network::OBNetworkResponse<RenameVaultResponse> renameVault(
      const RenameVaultRequest& request, const network::RequestOptions& options,
      const std::optional<std::string>& encapMetaDekByUser = std::nullopt,
      const std::optional<std::string>& encapMetaCipherTextByUser = std::nullopt) const;
  network::OBNetworkResponse<VaultsResponseDTO> listVaultsByCurrentUser(
      const std::string& userKeyVersion, std::int64_t offset, std::int64_t limit,
      const std::optional<network::UserSigningObject>& signing, const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultCreationResponse> getVaultBySlotHash(
      const VaultFilterSlotHash& filter, const std::optional<VaultQueryOptions>& vaultQueryOptions,
      const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultDeletionResponse> deleteVault(const std::string& vaultId,
                                                                const network::RequestOptions& options) const;
  network::OBNetworkResponse<VaultListResponse> listVaults(const network::RequestOptions& options) const;
  network::OBNetworkResponse<std::string> testConnectivity() const;
  network::OBNetworkResponse<ServerStatusResponse> testServerResponseTime() const;

  /// Pass-throughs for a caller's own request on the same pipeline.
  template <class T>
  network::OBNetworkResponse<T> post(const std::string& url, network::Parameters parameters,
                                     network::ParameterEncoding encoding, std::optional<network::HTTPHeaders> headers,
                                     std::optional<network::RequestOptions> options) const {
    return network_->post<T>(url, std::move(parameters), encoding, std::move(headers), std::move(options));
  }
  template <class T>
  network::OBNetworkResponse<T> get(const std::string& url, network::Parameters parameters = std::nullopt,
                                    std::optional<network::HTTPHeaders> headers = std::nullopt,
                                    std::optional<network::RequestOptions> options = std::nullopt) const {
    return network_->get<T>(url, std::move(parameters), std::move(headers), std::move(options));
  }

  // Body builders.
  nlohmann::json buildVaultParameters(const VaultCreationRequest& request,
                                      const std::optional<std::string>& vaultId) const;
  nlohmann::json buildRenameParameters(const RenameVaultRequest& request,
                                       const std::optional<std::string>& encapMetaDekByUser,
                                       const std::optional<std::string>& encapMetaCipherTextByUser) const;
  static nlohmann::json buildUserKeyListParameters(const std::string& userKeyVersion, std::int64_t offset,
                                                   std::int64_t limit,
                                                   const std::optional<network::UserSigningObject>& signing);
  static nlohmann::json buildSlotHashParameters(const VaultFilterSlotHash& filter,
                                                const std::optional<VaultQueryOptions>& vaultQueryOptions);

 private:
  template <class T>
  network::OBNetworkResponse<T> send(const char* method, const std::string& path, network::Parameters body,
                                     const network::RequestOptions& options) const {
    const auto encoding = body ? network::ParameterEncoding::json : network::ParameterEncoding::url;
    return network_->request<T>(baseURL_ + path, method, std::move(body), encoding,
                                network::HTTPHeaders{{"Content-Type", "application/json"}}, options);
  }

  std::string baseURL_;
  double timeout_;
  bool enableLogging_;
  std::shared_ptr<network::AsyncNetworkServiceProtocol> network_;
};

}  // namespace ob::sync
