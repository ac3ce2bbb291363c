#include "OBSync/API/ManifestAPIClient.h"

#include "OBCore/Logging/AppLogger.h"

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
void from_json(const nlohmann::json& j, ManifestDraftCreateResponseDTO& r) {
  r = ManifestDraftCreateResponseDTO::fromJSON(ojson(j));
}
void from_json(const nlohmann::json& j, UploadGenerateURLResponseDTO& r) {
  r = UploadGenerateURLResponseDTO::fromJSON(ojson(j));
}
void from_json(const nlohmann::json& j, ManifestSubmitResponseDTO& r) {
  r = ManifestSubmitResponseDTO::fromJSON(ojson(j));
}
void from_json(const nlohmann::json& j, ManifestQueryResponseDTO& r) {
  r = ManifestQueryResponseDTO::fromJSON(ojson(j));
}

namespace {

std::string trimSlashes(std::string s) {
  const auto b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of('/');
  return s.substr(b, e - b + 1);
}

/// The body as the network layer takes it; nothing when the record cannot be written as JSON
/// text (a text that is not UTF-8) or is not an object.
std::optional<nlohmann::json> encodeBody(const ojson& record) {
  try {
    auto j = nlohmann::json::parse(record.dump());
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string debugText(const network::OBNetworkError& error) {
  using K = network::OBNetworkError::Kind;
  switch (error.kind()) {
    case K::serverError: return "serverError(code: " + std::to_string(error.code()) + ")";
    case K::clientError: return "clientError(code: " + std::to_string(error.code()) + ")";
    case K::decodingError: return "decodingError(\"" + error.text() + "\")";
    case K::encodingError: return "encodingError(\"" + error.text() + "\")";
    case K::unknown: return "unknown(\"" + error.text() + "\")";
    case K::noInternetConnection: return "noInternetConnection";
    case K::timeout: return "timeout";
    case K::unauthorized: return "unauthorized";
    case K::authenticationTokenUnavailable: return "authenticationTokenUnavailable";
    case K::forbidden: return "forbidden";
    case K::notFound: return "notFound";
    case K::invalidURL: return "invalidURL";
    case K::noData: return "noData";
  }
  return "unknown";
}

void logSyncAPIResponse(const std::string& endpoint, bool hasData, const std::optional<network::OBErrorDetail>& error,
                        std::chrono::system_clock::time_point, const std::string& clientName) {
  if (hasData || !error) return;
  OB_LOG_INFO(AppLogCategory::general, "❌ [" + clientName + "] API Error - " + endpoint);
  OB_LOG_INFO(AppLogCategory::general, "❌ [" + clientName + "] Error: " + debugText(error->error));
  OB_LOG_INFO(AppLogCategory::general, "❌ [" + clientName + "] Status Code: " +
                                           (error->statusCode ? "Optional(" + std::to_string(*error->statusCode) + ")"
                                                              : std::string("nil")));
  if (error->responseData) {
    OB_LOG_INFO(AppLogCategory::general, "📄 [" + clientName + "] Error Response Data (" +
                                             std::to_string(error->responseData->size()) + " bytes):");
  }
}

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

template <class T>
OBNetworkResponse<T> ManifestAPIClient::send(const std::string& url, const char* method, const ojson& body,
                                             std::optional<network::HTTPHeaders> headers,
                                             OptionalRequestOptions options, bool responseLog) const {
  const auto start = std::chrono::system_clock::now();
  auto encoded = encodeBody(body);
  if (!encoded) {
    // Nothing is sent for a body that cannot be written.
    return OBNetworkResponse<T>(
        std::nullopt, network::OBResponseMetadata::unsent(url, method),
        network::OBErrorDetail(network::OBNetworkError::encodingError("Failed to encode request body"), std::nullopt,
                               std::nullopt, std::nullopt, url, method));
  }
  auto r = network_->request<T>(url, method, std::move(encoded), network::ParameterEncoding::json, std::move(headers),
                                std::move(options));
  if (responseLog) logSyncAPIResponse(url, r.data.has_value(), r.error, start, "APIClient");
  return r;
}

OBNetworkResponse<ManifestDraftCreateResponseDTO> ManifestAPIClient::createDraft(
    const ManifestDraftCreateRequestDTO& request, OptionalRequestOptions options) const {
  return send<ManifestDraftCreateResponseDTO>(endpoint("manifest/draft"), network::HTTPMethod::post, request.toJSON(),
                                              std::nullopt, std::move(options), true);
}

OBNetworkResponse<ManifestSubmitResponseDTO> ManifestAPIClient::submitManifest(const ManifestSubmitRequestDTO& request,
                                                                               OptionalRequestOptions options) const {
  return send<ManifestSubmitResponseDTO>(endpoint("manifest/submit"), network::HTTPMethod::put, request.toJSON(),
                                         std::nullopt, std::move(options));
}

OBNetworkResponse<VoidResponse> ManifestAPIClient::abortFile(const AbortRequest& request,
                                                             OptionalRequestOptions options) const {
  return send<VoidResponse>(endpoint("manifest/abort"), network::HTTPMethod::put, request.toJSON(), std::nullopt,
                            std::move(options));
}

OBNetworkResponse<UploadGenerateURLResponseDTO> ManifestAPIClient::generateUploadURL(
    const UploadGenerateURLRequestDTO& request, OptionalRequestOptions options) const {
  return send<UploadGenerateURLResponseDTO>(endpoint("upload/generate-url"), network::HTTPMethod::post,
                                            request.toJSON(), std::nullopt, std::move(options));
}

OBNetworkResponse<ManifestQueryResponseDTO> ManifestAPIClient::manifestsByParent(
    const ManifestByParentRequestDTO& request, OptionalRequestOptions options) const {
  return send<ManifestQueryResponseDTO>(endpoint("manifest/by-parent"), network::HTTPMethod::post, request.toJSON(),
                                        std::nullopt, std::move(options));
}

OBNetworkResponse<ManifestQueryResponseDTO> ManifestAPIClient::manifestsByVersionChange(
    const ManifestByVersionChangeRequestDTO& request, std::optional<std::string> xSourceJSON,
    OptionalRequestOptions options) const {
  const auto url = endpoint("manifest/by-version-change");
  OB_LOG_INFO(AppLogCategory::network, "url: " + url);
  std::optional<network::HTTPHeaders> headers;
  if (xSourceJSON && !xSourceJSON->empty()) headers = network::HTTPHeaders{{"X-Source", *xSourceJSON}};
  return send<ManifestQueryResponseDTO>(url, network::HTTPMethod::query, request.toJSON(), std::move(headers),
                                        std::move(options));
}

OBNetworkResponse<ManifestQueryResponseDTO> ManifestAPIClient::manifestById(const ManifestByIdRequestDTO& request,
                                                                           OptionalRequestOptions options) const {
  // The by-id read shares the version-change path; only the body differs.
  const auto url = endpoint("manifest/by-version-change");
  OB_LOG_INFO(AppLogCategory::network, "url: " + url);
  return send<ManifestQueryResponseDTO>(url, network::HTTPMethod::query, request.toJSON(), std::nullopt,
                                        std::move(options));
}

OBNetworkResponse<ChunkByManifestResponseDTO> ManifestAPIClient::chunksByManifest(
    const ChunkByManifestRequestDTO& request, OptionalRequestOptions options) const {
  return send<ChunkByManifestResponseDTO>(endpoint("chunk/by-manifest"), network::HTTPMethod::query, request.toJSON(),
                                          std::nullopt, std::move(options));
}

OBNetworkResponse<ContentHashesResponseDTO> ManifestAPIClient::contentHashesByManifest(
    const ContentHashesRequestDTO& request, OptionalRequestOptions options) const {
  return send<ContentHashesResponseDTO>(baseURL_ + "/upload/content-hashes", network::HTTPMethod::query,
                                        request.toJSON(), std::nullopt, std::move(options));
}

OBNetworkResponse<SyncStatusByVaultResponseDTO> ManifestAPIClient::listSyncStatusByVault(
    const SyncStatusByVaultRequestDTO& request, OptionalRequestOptions options) const {
  return send<SyncStatusByVaultResponseDTO>(endpoint("sync-status/by-vault"), network::HTTPMethod::query,
                                            request.toJSON(), std::nullopt, std::move(options), true);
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
