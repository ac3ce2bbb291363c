#include "OBSync/Rotation/DEKRotationAPIClient.h"

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/Interceptors/OBRetryInterceptor.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/API/ServerHashVerification.h"
#include "OBSync/Session/SyncSessionHooks.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::sync {

using vault::DEKRotationSyncError;
using Code = vault::DEKRotationSyncError::Code;

namespace {

void logSync(const std::string& line) { OB_LOG_INFO(AppLogCategory::sync, line); }

std::vector<vault::ServerVaultRotation> rotationList(const nlohmann::json& v) {
  if (!v.is_array()) throw RecordDecodingError("\"data\" is not an array");
  std::vector<vault::ServerVaultRotation> out;
  for (const auto& e : v) out.push_back(vault::ServerVaultRotation::fromJson(e));
  return out;
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return coding::integer(*it, key);
}

std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return coding::text(*it, key);
}

std::optional<std::vector<vault::ServerVaultRotation>> optionalRotations(const nlohmann::json& j) {
  auto it = j.find("data");
  if (it == j.end() || it->is_null()) return std::nullopt;
  return rotationList(*it);
}

nlohmann::json rotationsJSON(const std::vector<vault::ServerVaultRotation>& list) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& r : list) a.push_back(nlohmann::json(r.toJson()));
  return a;
}

network::VaultSignature networkSignature(const vault::VaultSignature& s) {
  return {s.vaultId, s.message, s.signature, s.vaultPublicKeyVersion, s.userKeyVersion};
}

/// The failure message of an answer: the error's text for users, else the operation's own.
template <class T>
std::string messageOf(const network::OBNetworkResponse<T>& r, const char* fallback) {
  return r.error ? r.error->error.userFriendlyMessage() : std::string(fallback);
}

template <class T>
bool succeeded(const network::OBNetworkResponse<T>& r) {
  return !r.error && r.metadata.status.isSuccess;
}

[[noreturn]] void throwMapped(std::int64_t code, const std::string& message) {
  const int status = static_cast<int>(code);
  if (code == 0) throw DEKRotationSyncError::networkError(message);
  if (code == 401 || code == 403) throw DEKRotationSyncError(Code::unauthorized, message, 0, status);
  if (code == 404) throw DEKRotationSyncError(Code::notFound, message, 0, status);
  throw DEKRotationSyncError::serverError(status, message);
}

std::set<long> serverErrorCodes() {
  std::set<long> codes;
  for (long c = 500; c <= 599; ++c) codes.insert(c);
  return codes;
}

}  // namespace

void from_json(const nlohmann::json& j, RotationsQueryResponse& r) {
  if (!j.is_object()) throw RecordDecodingError("rotation listing is not an object");
  r.data = optionalRotations(j);
  r.total = optionalInteger(j, "total");
  r.limit = optionalInteger(j, "limit");
  r.offset = optionalInteger(j, "offset");
}

void to_json(nlohmann::json& j, const RotationsQueryResponse& r) {
  j = nlohmann::json::object();
  if (r.data) j["data"] = rotationsJSON(*r.data);
  if (r.total) j["total"] = *r.total;
  if (r.limit) j["limit"] = *r.limit;
  if (r.offset) j["offset"] = *r.offset;
}

void from_json(const nlohmann::json& j, RotationResponse& r) {
  if (!j.is_object()) throw RecordDecodingError("rotation answer is not an object");
  r.status = optionalString(j, "status");
  r.data = optionalRotations(j);
  r.message = optionalString(j, "message");
}

void to_json(nlohmann::json& j, const RotationResponse& r) {
  j = nlohmann::json::object();
  if (r.status) j["status"] = *r.status;
  if (r.data) j["data"] = rotationsJSON(*r.data);
  if (r.message) j["message"] = *r.message;
}

std::optional<std::int64_t> quotaSizeFromResponseData(const Bytes& responseData) {
  const auto j = nlohmann::json::parse(responseData.begin(), responseData.end(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto data = j.find("data");
  if (data == j.end() || !data->is_array() || data->empty() || !data->front().is_object()) return std::nullopt;
  auto size = data->front().find("quota_size");
  if (size == data->front().end() || !size->is_number_integer()) return std::nullopt;
  if (size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return size->get<std::int64_t>();
}

std::shared_ptr<network::AsyncNetworkServiceProtocol> DEKRotationAPIClient::makeNetworkManager(
    std::shared_ptr<network::AuthenticationServiceProtocol> authService) {
  return network::OBNetwork::withAuthentication(
      std::move(authService), {std::make_shared<network::OBRetryInterceptor>(3, 1.0, serverErrorCodes())});
}

DEKRotationAPIClient::DEKRotationAPIClient(std::shared_ptr<OBSyncService> syncService,
                                           std::shared_ptr<ManifestAPIProtocol> manifestAPIClient,
                                           std::shared_ptr<network::AuthenticationServiceProtocol> authService,
                                           std::string baseURL, RotationQuotaContext quota)
    : DEKRotationAPIClient(std::move(syncService), std::move(manifestAPIClient),
                           makeNetworkManager(std::move(authService)), std::move(baseURL), std::move(quota)) {}

DEKRotationAPIClient::DEKRotationAPIClient(std::shared_ptr<OBSyncService> syncService,
                                           std::shared_ptr<ManifestAPIProtocol> manifestAPIClient,
                                           std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager,
                                           std::string baseURL, RotationQuotaContext quota, ServerHashCheck hashCheck,
                                           ChunkHasher hasher)
    : syncService_(std::move(syncService)),
      manifestAPIClient_(std::move(manifestAPIClient)),
      networkManager_(std::move(networkManager)),
      baseURL_(std::move(baseURL)),
      quota_(std::move(quota)),
      hashCheck_(hashCheck ? std::move(hashCheck) : ServerHashCheck(verifyServerHash)),
      hasher_(hasher ? std::move(hasher) : ChunkHasher(MerkleTree::hashChunkData)) {
  if (baseURL_.empty() || baseURL_.back() != '/') baseURL_ += '/';
  if (!quota_.defaults) quota_.defaults = platform::UserDefaults::standard();
  if (!quota_.mainQueue) quota_.mainQueue = &MainQueue::shared();
  if (!quota_.center) quota_.center = &NotificationCenter::defaultCenter();
  if (!quota_.currentUserId) quota_.currentUserId = [] { return sessionUserId(); };
  if (!quota_.currentWorkspaceId) quota_.currentWorkspaceId = [] { return sessionWorkspaceId(); };
}

network::RequestOptions DEKRotationAPIClient::networkOptions(const vault::RequestOptions& options) const {
  return network::RequestOptions(options.workspaceId);
}

// ---- out-of-quota bookkeeping ----

void DEKRotationAPIClient::quotaTest(const std::optional<network::OBErrorDetail>& error) {
  if (errorCodeOf(error) != "OUT_OF_QUOTA") return;
  recordOutOfQuota(*error->responseData);
  throw DEKRotationSyncError(Code::outOfQuota, {}, 0, error->statusCode ? std::optional<int>(static_cast<int>(*error->statusCode)) : std::nullopt);
}

void DEKRotationAPIClient::recordOutOfQuota(const Bytes& responseData) {
  const auto quotaSize = quotaSizeFromResponseData(responseData);
  const auto userId = quota_.currentUserId ? quota_.currentUserId() : std::nullopt;
  const auto workspaceId = quota_.currentWorkspaceId();
  auto defaults = quota_.defaults;
  auto* center = quota_.center;
  quota_.mainQueue->post([=] {
    if (userId) {
      const auto key = security::OBSecurity::shared().getOutOfQuotaKey(*userId, workspaceId);
      const bool wasSet = defaults->boolForKey(key);
      defaults->set(key, true);
      if (quotaSize) defaults->set(security::OBSecurity::shared().getQuotaSizeKey(*userId, workspaceId), *quotaSize);
      if (wasSet) return;  // the notice marks the transition only
    }
    center->post(vault::VaultNotificationName::vaultOutOfQuota, nlohmann::json::object());
  });
}

void DEKRotationAPIClient::clearOutOfQuotaAfterSubmit() {
  const auto userId = quota_.currentUserId ? quota_.currentUserId() : std::nullopt;
  const auto workspaceId = quota_.currentWorkspaceId();
  auto defaults = quota_.defaults;
  auto* center = quota_.center;
  quota_.mainQueue->post([=] {
    if (!userId) return;
    const auto key = security::OBSecurity::shared().getOutOfQuotaKey(*userId, workspaceId);
    if (!defaults->boolForKey(key)) return;
    defaults->removeObject(key);  // the stored quota size stays
    center->post(vault::VaultNotificationName::vaultOutOfQuota, nlohmann::json{{"cleared", true}});
  });
}

// ---- manifest operations ----

std::string DEKRotationAPIClient::createManifestDraft(const vault::DEKRotationManifestUpdateRequest& request,
                                                      const vault::RequestOptions& options) {
  logSync("🔄 [DEKRotationAPIClient] Creating manifest draft for: " + request.manifestId);
  ManifestDraftCreateRequestDTO draft;
  draft.parentId = request.parentId.empty() ? "ROOT" : request.parentId;
  draft.vaultId = request.vaultId;
  draft.fileId = request.fileId;
  draft.manifestId = request.manifestId;
  draft.versionId = request.versionId;
  draft.encryptAlgorithm = request.encryptAlgorithm;
  draft.metadataEncrypted = request.metadataEncrypted;
  draft.vaultPublicKey = request.vaultPublicKey;
  draft.vaultPublicKeyVersion = request.vaultPublicKeyVersion;
  draft.encapAlgorithm = request.encapAlgorithm;
  draft.encapDekByVault = request.encapDekByVault;
  draft.encapCipherTextByVault = request.encapCipherTextByVault;
  draft.dekEncrypted = request.encryptedDekByParent;
  draft.prevVersionId = request.prevVersionId;
  draft.signature = networkSignature(request.signature);
  draft.reason = kReason;
  draft.userSigning = request.userSigning;

  logSync("🌐 [DEKRotationAPIClient] API Call - createDraft for DEK rotation");
  const auto netOptions = networkOptions(options);
  bool retryAllowed = true;
  for (int attempt = 1;; ++attempt) {
    auto r = manifestAPIClient_->createDraft(draft, netOptions);
    if (succeeded(r) && r.data) {
      logSync("✅ [DEKRotationAPIClient] Draft created: manifestId=" + r.data->manifestId);
      return r.data->manifestId;
    }
    const std::string message = messageOf(r, "Failed to create draft");
    logSync("❌ [DEKRotationAPIClient] createDraft failed (attempt " + std::to_string(attempt) + "/2): " + message);
    quotaTest(r.error);
    if (r.metadata.status.code == 409) {
      // The manifest is still locked by an open draft: release it and try once more.
      const bool aborted = abortManifest(request.vaultId, request.manifestId, request.fileId, request.signature, options);
      if (aborted && retryAllowed) {
        logSync("✅ [DEKRotationAPIClient] Abort successful, retrying createDraft");
        retryAllowed = false;
        continue;
      }
      logSync(std::string("⚠️ [DEKRotationAPIClient] Manifest still locked after abort (aborted=") +
              (aborted ? "true" : "false") + ")");
      throw DEKRotationSyncError(Code::existed, {}, 0, 409);
    }
    throwMapped(r.metadata.status.code, message);
  }
}

bool DEKRotationAPIClient::abortManifest(const std::string& vaultId, const std::string& manifestId,
                                         const std::string& fileId, const vault::VaultSignature& signature,
                                         const vault::RequestOptions& options) noexcept {
  try {
    auto r = manifestAPIClient_->abortFile(
        AbortRequest::make(vaultId, manifestId, fileId, kReason, networkSignature(signature)), networkOptions(options));
    const bool aborted = succeeded(r);
    if (!aborted) {
      logSync("⚠️ [DEKRotationAPIClient] Abort failed with status " + std::to_string(r.metadata.status.code) +
              " for manifest " + manifestId);
    }
    return aborted;
  } catch (...) {
    return false;
  }
}

void DEKRotationAPIClient::submitManifest(const std::string& vaultId, const std::string& manifestId,
                                          const std::string& versionId, const vault::VaultSignature& signature,
                                          const vault::RequestOptions& options) {
  logSync("🌐 [DEKRotationAPIClient] API Call - submitManifest for DEK rotation");
  ManifestSubmitRequestDTO submit{vaultId,        manifestId,   versionId,    "ACTIVE", networkSignature(signature),
                                  kReason,        std::nullopt, std::nullopt, std::nullopt};
  auto r = manifestAPIClient_->submitManifest(submit, networkOptions(options));
  if (succeeded(r)) {
    logSync("✅ [DEKRotationAPIClient] Manifest submitted successfully: " + manifestId);
    clearOutOfQuotaAfterSubmit();
    return;
  }
  const std::string message = messageOf(r, "Failed to submit manifest");
  logSync("❌ [DEKRotationAPIClient] submitManifest failed: " + message);
  throwMapped(r.metadata.status.code, message);
}

void DEKRotationAPIClient::uploadRotatedChunks(const std::string& vaultId, const std::string& manifestId,
                                               const std::vector<vault::RotatedChunk>& chunks,
                                               const vault::VaultSignature& signature,
                                               const vault::RequestOptions& options) {
  const std::string count = std::to_string(chunks.size());
  logSync("📤 [DEKRotationAPIClient] Uploading " + count + " rotated chunks for manifest: " + manifestId);
  const auto netOptions = networkOptions(options);
  const auto sig = networkSignature(signature);
  std::vector<Bytes> hashes;
  hashes.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    const std::string index = std::to_string(chunk.index);
    // A chunk is never sent without its content hash: the server check below could not
    // cover it, and a rotation would pass with content nobody verified.
    Bytes hash;
    try {
      hash = hasher_(chunk.data, chunk.index);
    } catch (const std::exception& e) {
      logSync("⚠️ [DEKRotationAPIClient] Failed to compute hash for chunk " + index + ": " + e.what());
      throw;
    }
    const std::string contentHash = hexEncodedString(hash);
    hashes.push_back(std::move(hash));

    UploadGenerateURLRequestDTO req{vaultId, manifestId, static_cast<std::int64_t>(chunk.data.size()),
                                    contentHash, sig, kReason, std::nullopt};
    auto url = manifestAPIClient_->generateUploadURL(req, netOptions);
    if (!succeeded(url) || !url.data) {
      const std::string message = messageOf(url, "Failed to generate upload URL");
      logSync("❌ [DEKRotationAPIClient] Failed to generate upload URL for chunk " + index + ": " + message);
      quotaTest(url.error);
      throw DEKRotationSyncError::serverError(static_cast<int>(url.metadata.status.code), message);
    }
    auto uploaded = manifestAPIClient_->uploadFileToS3(url.data->target(), chunk.data, "application/octet-stream");
    if (!succeeded(uploaded)) {
      const std::string message = messageOf(uploaded, "Failed to upload chunk");
      logSync("❌ [DEKRotationAPIClient] Failed to upload chunk " + index + ": " + message);
      throw DEKRotationSyncError::serverError(static_cast<int>(uploaded.metadata.status.code), message);
    }
    logSync("✅ [DEKRotationAPIClient] Uploaded chunk " + std::to_string(chunk.index + 1) + "/" + count);
  }
  if (!hashes.empty()) {
    try {
      const std::string root = MerkleTree::computeRoot(hashes);
      hashCheck_(manifestId, vaultId, root, netOptions, *manifestAPIClient_);
    } catch (const std::exception& e) {
      const auto* localized = dynamic_cast<const LocalizedError*>(&e);
      logSync("❌ [DEKRotationAPIClient] Server hash verification failed: " +
              (localized ? localized->localizedDescription() : std::string(e.what())));
      throw;
    }
  }
  logSync("✅ [DEKRotationAPIClient] All " + count + " chunks uploaded for manifest: " + manifestId);
}

// ---- rotation records ----

std::vector<vault::ServerVaultRotation> DEKRotationAPIClient::queryRotations(const vault::QueryRotationsRequest& request,
                                                                             const vault::RequestOptions& options) {
  const std::string url = baseURL_ + "my-vault/rotations";
  logSync("🔄 [DEKRotationAPIClient] Query rotations: " + url);
  nlohmann::json body = nlohmann::json::object();
  nlohmann::json filter = nlohmann::json::object();
  if (request.vaultId) filter["vault_id"] = *request.vaultId;
  if (request.status) filter["status"] = vault::rawValue(*request.status);
  if (!filter.empty()) body["filter"] = std::move(filter);
  if (request.limit) body["limit"] = *request.limit;
  if (request.offset) body["offset"] = *request.offset;
  auto r = networkManager_->request<RotationsQueryResponse>(url, network::HTTPMethod::query, std::move(body),
                                                            network::ParameterEncoding::json, std::nullopt,
                                                            networkOptions(options));
  if (succeeded(r)) {
    auto list = r.data && r.data->data ? *r.data->data : std::vector<vault::ServerVaultRotation>{};
    logSync("✅ [DEKRotationAPIClient] Query rotations success: " + std::to_string(list.size()) + " items");
    return list;
  }
  const std::string message = messageOf(r, "Failed to query rotations");
  logSync("❌ [DEKRotationAPIClient] queryRotations failed: " + message);
  throwMapped(r.metadata.status.code, message);
}

vault::ServerVaultRotation DEKRotationAPIClient::createRotation(const vault::CreateRotationRequest& request,
                                                                const vault::RequestOptions& options) {
  const std::string url = baseURL_ + "my-vault/rotation";
  logSync("🔄 [DEKRotationAPIClient] Create rotation: " + url);
  auto r = networkManager_->request<RotationResponse>(url, network::HTTPMethod::post, nlohmann::json(request.toJson()),
                                                      network::ParameterEncoding::json, std::nullopt,
                                                      networkOptions(options));
  if (succeeded(r)) {
    if (!r.data || !r.data->data || r.data->data->empty()) throw DEKRotationSyncError(Code::invalidResponse);
    const auto first = r.data->data->front();
    logSync("✅ [DEKRotationAPIClient] Create rotation success: " + first.id.value_or("unknown"));
    return first;
  }
  const std::string message = messageOf(r, "Failed to create rotation");
  logSync("❌ [DEKRotationAPIClient] createRotation failed: " + message);
  quotaTest(r.error);
  throwMapped(r.metadata.status.code, message);
}

vault::ServerVaultRotation DEKRotationAPIClient::updateRotationStatus(const vault::UpdateRotationStatusRequest& request,
                                                                      const vault::RequestOptions& options) {
  const std::string url = baseURL_ + "my-vault/rotation";
  logSync("🔄 [DEKRotationAPIClient] Update rotation status: " + url + " -> " + vault::rawValue(request.status));
  auto r = networkManager_->request<RotationResponse>(url, network::HTTPMethod::put, nlohmann::json(request.toJson()),
                                                      network::ParameterEncoding::json, std::nullopt,
                                                      networkOptions(options));
  if (succeeded(r)) {
    if (!r.data || !r.data->data || r.data->data->empty()) throw DEKRotationSyncError(Code::invalidResponse);
    const auto first = r.data->data->front();
    logSync("✅ [DEKRotationAPIClient] Update rotation status success: " +
            (first.status ? vault::rawValue(*first.status) : std::string("unknown")));
    return first;
  }
  const std::string message = messageOf(r, "Failed to update rotation status");
  logSync("❌ [DEKRotationAPIClient] updateRotationStatus failed: " + message);
  throwMapped(r.metadata.status.code, message);
}

}  // namespace ob::sync
