#include "OBSync/Context/SharedVaultContext.h"

#include <nlohmann/json.hpp>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob {
namespace {

constexpr const char* kFile = "OBSync/SharedVaultContext";

void logAs(AppLogCategory::Case category, const std::string& message, const char* function) {
  Log().info(message, logCategory(AppLogCategory(category)), kFile, function, 0);
}
#define SHARED_LOG(message) logAs(AppLogCategory::sync, (message), __func__)

std::optional<SecureBytes> tryDecrypt(ByteView sealed, ByteView key) {
  try {
    return AESCBindgen::decrypt(sealed, key);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

SharedVaultContext::SharedVaultContext(std::string vaultId, std::string userId, std::string vaultName,
                                       std::string slotName, SecureBytes rootDek, std::string groupKeyVersion,
                                       std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository,
                                       SharedVaultContextEnvironment environment)
    : vaultId_(std::move(vaultId)),
      userId_(std::move(userId)),
      vaultName_(std::move(vaultName)),
      slotName_(std::move(slotName)),
      rootDek_(std::move(rootDek)),
      groupKeyVersion_(std::move(groupKeyVersion)),
      dataRepository_(std::move(dataRepository)),
      clock_(environment.clock ? *environment.clock : SystemClock::shared()),
      mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      notifications_(environment.notifications ? *environment.notifications : NotificationCenter::defaultCenter()),
      userSigning_(environment.userSigning
                       ? std::move(environment.userSigning)
                       : SharedVaultContextEnvironment::UserSigningProvider(
                             [](const std::string& userId) {
                               return network::SigningObjectFactory::createUserSigningObject(userId);
                             })),
      signatures_(clock_) {}

std::optional<network::VaultSignature> SharedVaultContext::generateSignature(std::stop_token stop) {
  if (stop.stop_requested()) {
    SHARED_LOG("🛑 [SharedVaultContext] Task cancelled before generateSignature");
    return std::nullopt;
  }
  try {
    const network::UserSigningObject signing = userSigning_(userId_);
    network::VaultSignature result{vaultId_, signing.message, signing.signature, "", signing.userKeyVersion};
    signatures_.store(result);
    return result;
  } catch (...) {
    SHARED_LOG("❌ [SharedVaultContext] Failed to generate signature: " +
               localizedDescriptionOf(std::current_exception()));
    return std::nullopt;
  }
}

std::vector<ManifestChangeRecord> SharedVaultContext::fetchRemoteChangesBatch(
    Timestamp lastSyncTime, std::int64_t limit, ManifestChangeBatchSource& client,
    const std::optional<network::RequestOptions>& options, std::stop_token stop) {
  return ChangeBatchFetch::run("[SharedVaultContext]", vaultId_, lastSyncTime, limit, client, options, stop, clock_,
                               signatures_, [&] { generateSignature(stop); });
}

// MARK: Quota

void SharedVaultContext::postQuotaStatus(bool outOfQuota) {
  NotificationCenter* center = &notifications_;
  mainQueue_.post([center, vaultName = vaultName_, outOfQuota] {
    center->post(vault::VaultNotificationName::sharedVaultQuotaStatusChanged,
                 nlohmann::json{{"vaultName", vaultName}, {"outOfQuota", outOfQuota}});
  });
}

bool SharedVaultContext::handleOutOfQuotaError(const std::optional<Bytes>& responseData) {
  if (!responseData) return false;
  auto json = nlohmann::json::parse(responseData->begin(), responseData->end(), nullptr, false);
  if (json.is_discarded()) {
    SHARED_LOG("⚠️ [SharedVaultContext] Failed to parse error response: not JSON");
    return false;
  }
  auto code = json.is_object() ? json.find("error_code") : json.end();
  if (!json.is_object() || code == json.end() || !code->is_string() || code->get<std::string>() != "OUT_OF_QUOTA")
    return false;
  postQuotaStatus(true);
  return true;
}

void SharedVaultContext::clearOutOfQuotaStatus() { postQuotaStatus(false); }

// MARK: Metadata

std::optional<DecryptedMetadata> SharedVaultContext::decryptMetadata(const std::string& metadataEncrypted,
                                                                     const ManifestChangeRecord& change,
                                                                     SQLCipherRepositoryProtocol* dataRepository,
                                                                     SQLCipherRepositoryProtocol*, std::stop_token) {
  SHARED_LOG("🔗 [SharedVaultContext] Using AES decryption flow with dekEncrypted");
  if (!change.dekEncrypted || change.dekEncrypted->empty()) {
    SHARED_LOG("⚠️ [SharedVaultContext] No dekEncrypted in change");
    return std::nullopt;
  }
  const std::string parentId = change.parentId.value_or("");
  SHARED_LOG("🔗 [SharedVaultContext] Item fileId: " + change.fileId.value_or("") + ", parentId: " + parentId);
  auto wrapped = base64DecodeSecure(*change.dekEncrypted);
  if (!wrapped) {
    SHARED_LOG("❌ [SharedVaultContext] Failed to decode dekEncrypted from base64");
    return std::nullopt;
  }
  std::optional<SecureBytes> dek = tryDecrypt(*wrapped, rootDek_);
  if (dek) {
    SHARED_LOG("✅ [SharedVaultContext] Tier 2 - unwrapped dekEncrypted with rootDek");
  } else {
    SHARED_LOG("⚠️ [SharedVaultContext] Tier 2 - rootDek unwrap failed, trying parentDek fallback");
    std::optional<FileManifest> parent;
    if (!parentId.empty() && parentId != "-" && dataRepository) {
      try {
        parent = dataRepository->get<FileManifest>(parentId);
      } catch (...) {
      }
    }
    std::optional<SecureBytes> parentDek;
    if (parent && parent->dek && !parent->dek->empty()) parentDek = base64DecodeSecure(*parent->dek);
    if (parentDek) {
      dek = tryDecrypt(*wrapped, *parentDek);
      SHARED_LOG(dek ? "✅ [SharedVaultContext] Tier 3 - unwrapped dekEncrypted with parentDek fallback (legacy)"
                     : "❌ [SharedVaultContext] Tier 3 - parentDek fallback unwrap failed");
    }
    if (!dek) {
      logAs(AppLogCategory::general, "⚠️ [SharedVaultContext] Failed to decrypt dekEncrypted to get original DEK",
            __func__);
      return std::nullopt;
    }
  }
  auto sealed = base64DecodeSecure(metadataEncrypted);
  if (!sealed) {
    SHARED_LOG("❌ [SharedVaultContext] Failed to decode base64 metadata");
    return std::nullopt;
  }
  const SecureBytes plain = AESCBindgen::decrypt(*sealed, *dek);  // a failure here is the caller's error
  FileMetadata metadata = FileMetadata::decodeMetadata(plain, clock_.wallNow());
  // The decrypted name is plaintext the server never sees: it stays out of the log.
  SHARED_LOG("✅ [SharedVaultContext] Successfully decoded metadata (fileId=" + change.fileId.value_or("") +
             ", path derived on read from parent_id)");
  return DecryptedMetadata{std::move(metadata), std::move(*dek)};
}

std::optional<std::string> SharedVaultContext::encryptMetadata(const FileMetadata& metadata, const FileManifest& row,
                                                               std::stop_token) {
  SHARED_LOG("🔒 [SharedVaultContext] Encrypting metadata with itemDek... fileId=" + row.id);
  std::optional<SecureBytes> dek;
  if (row.dek && !row.dek->empty()) dek = base64DecodeSecure(*row.dek);
  if (!dek) {
    SHARED_LOG("❌ [SharedVaultContext] Invalid itemDek (fileId=" + row.id +
               ", dekLen=" + std::to_string(row.dek ? row.dek->size() : 0) + ", dekEncryptedLen=" +
               std::to_string(row.encryptedDekByParent ? row.encryptedDekByParent->size() : 0) + ")");
    return std::nullopt;
  }
  FileMetadata copy = metadata;
  copy.parentId = row.parentId;
  const std::string json = copy.toJson().dump();
  std::string result = base64Encode(AESCBindgen::encrypt(view(json), *dek));
  SHARED_LOG("✅ [SharedVaultContext] Successfully encrypted metadata (fileId=" + row.id + ")");
  return result;
}

LegacyDekProof SharedVaultContext::proveChangeDek(const ManifestChangeRecord& change,
                                                  const std::optional<DecryptedMetadata>& decrypted,
                                                  SQLCipherRepositoryProtocol* dataRepository,
                                                  SQLCipherRepositoryProtocol*, std::stop_token) {
  if (!change.metadataEncrypted || change.metadataEncrypted->empty())
    return LegacyDekProof::notProven("metadata_encrypted missing");
  if (decrypted) return LegacyDekProof::proven();
  const std::string reason = "dek_encrypted does not unwrap with the share's rootDEK / parent DEK";
  const std::string parentId = change.parentId.value_or("");
  if (parentId.empty() || parentId == "-") return LegacyDekProof::notProven(reason);
  std::optional<FileManifest> parent;
  try {
    if (dataRepository) parent = dataRepository->get<FileManifest>(parentId);
  } catch (...) {
  }
  return parent ? LegacyDekProof::notProven(reason) : LegacyDekProof::parentMissing();
}

}  // namespace ob
