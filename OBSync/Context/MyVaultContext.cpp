#include "OBSync/Context/MyVaultContext.h"

#include "OBSync/Context/ChangeBatchFetch.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OBVault/Notifications/VaultNotifications.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob {
namespace {

constexpr const char* kAlgorithm = "ml-kem-768";
constexpr const char* kFile = "OBSync/MyVaultContext";

void logSync(const std::string& message, const char* function) {
  Log().info(message, logCategory(AppLogCategory(AppLogCategory::sync)), kFile, function, 0);
}
#define CONTEXT_LOG(message) logSync((message), __func__)

std::mutex gWorkspaceLock;
WorkspaceIdProvider& workspaceProvider() {
  static WorkspaceIdProvider provider;
  return provider;
}

std::optional<SecureBytes> decodeOptional(const std::optional<std::string>& text) {
  return base64DecodeSecure(text ? std::string_view(*text) : std::string_view());
}

std::optional<SecureBytes> tryDecrypt(ByteView sealed, ByteView key) {
  try {
    return AESCBindgen::decrypt(sealed, key);
  } catch (...) {
    return std::nullopt;
  }
}

bool sameBytes(ByteView a, ByteView b) { return a.size() == b.size() && constantTimeEquals(a, b); }

std::vector<KeySlotConfig> readKeyDatabase(const std::filesystem::path& slotDirectory, const std::string& userId) {
  auto db = vault::KeyOmbrixDatabaseService::openForSlot(slotDirectory, userId);
  try {
    auto rows = db->getAllSlotConfigs();
    db->closeDatabase();
    return rows;
  } catch (...) {
    db->closeDatabase();
    throw;
  }
}

bool hasErrorCode(const nlohmann::json& object, const char* code) {
  auto it = object.find("error_code");
  return it != object.end() && it->is_string() && it->get<std::string>() == code;
}

}  // namespace

void installWorkspaceIdProvider(WorkspaceIdProvider provider) {
  std::lock_guard g(gWorkspaceLock);
  workspaceProvider() = std::move(provider);
}

std::string currentWorkspaceId() {
  WorkspaceIdProvider provider;
  {
    std::lock_guard g(gWorkspaceLock);
    provider = workspaceProvider();
  }
  return provider ? provider() : std::string();
}

MyVaultContext::MyVaultContext(std::string vaultId, std::string userId, std::string vaultName, std::string slotName,
                               SecureBytes encapSeed, std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository,
                               bool isOwnVault, Environment environment)
    : vaultId_(std::move(vaultId)),
      userId_(std::move(userId)),
      vaultName_(std::move(vaultName)),
      slotName_(std::move(slotName)),
      encapSeed_(std::move(encapSeed)),
      infoRepository_(std::move(infoRepository)),
      isOwnVault_(isOwnVault),
      clock_(environment.clock ? *environment.clock : SystemClock::shared()),
      mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      notifications_(environment.notifications ? *environment.notifications : NotificationCenter::defaultCenter()),
      defaults_(std::move(environment.defaults)),
      workspaceId_(environment.workspaceId ? std::move(environment.workspaceId) : WorkspaceIdProvider(currentWorkspaceId)),
      rootDekContainers_(environment.rootDekContainers ? std::move(environment.rootDekContainers)
                                                       : RootDekContainerReader(readKeyDatabase)),
      signatures_(clock_) {}

// MARK: Key material

MyVaultContext::KeyPair MyVaultContext::deriveKeyPair() const {
  auto pair = Crypto::generateEncapsulationKeyFromSeed(encapSeed_, kAlgorithm);
  auto version = network::LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(base64Encode(pair.publicKey));
  if (!version) throw std::runtime_error("vault key version could not be computed");
  return {std::move(pair.publicKey), std::move(pair.privateKey), std::move(*version)};
}

std::string MyVaultContext::currentKeyVersion() const { return deriveKeyPair().version; }

std::vector<SlotKeyMaterial> MyVaultContext::loadSlotKeyMaterial(const std::optional<std::string>& keyVersion) {
  if (!infoRepository_) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Info repository not available - cannot read slot key material");
    return {};
  }
  std::string condition = "slot_id = ?";
  Bindings bindings{slotName_};
  if (keyVersion && !keyVersion->empty()) {
    condition += " AND key_version = ?";
    bindings.emplace_back(*keyVersion);
  }
  try {
    return infoRepository_->getAllWithWhere<SlotKeyMaterial>(condition, bindings);
  } catch (...) {
    CONTEXT_LOG("❌ [MyVaultContext] slot_key_material lookup failed (slot=" + slotName_ +
                "): " + localizedDescriptionOf(std::current_exception()));
    return {};
  }
}

// MARK: Signature

std::optional<network::VaultSignature> MyVaultContext::generateSignature(std::stop_token stop) {
  if (stop.stop_requested()) {
    CONTEXT_LOG("🛑 [MyVaultContext] Task cancelled before generateSignature");
    return std::nullopt;
  }
  if (!infoRepository_) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Repository not available for signature generation");
    return std::nullopt;
  }
  if (encapSeed_.empty()) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Encap seed not set - cannot generate signature");
    return std::nullopt;
  }
  try {
    const std::string version = deriveKeyPair().version;
    auto rows = infoRepository_->getAllWithWhere<SlotKeyMaterial>("slot_id = ? AND key_version = ?",
                                                                  Bindings{slotName_, version});
    if (rows.empty()) {
      CONTEXT_LOG("⚠️ [MyVaultContext] No key material found for slot=" + slotName_ + ", version=" + version);
      return std::nullopt;
    }
    const std::string message = GeneratorUtils::generateMessageSignature(vaultId_, clock_.wallNow()).dump();
    const SecureBytes key = base64DecodeSecure(rows.front().signingPrivateKey).value_or(SecureBytes());
    auto signature = security::OBSecurity::shared().genSignatureData(view(message), key);
    if (!signature || signature->empty()) {
      // An empty signature would be cached and sent for 480 s; none is made instead.
      CONTEXT_LOG("❌ [MyVaultContext] Signing with the slot key yielded no signature (slot=" + slotName_ +
                  ") - none cached");
      return std::nullopt;
    }
    network::VaultSignature result{vaultId_, message, base64Encode(*signature), version, std::string()};
    signatures_.store(result);
    return result;
  } catch (...) {
    CONTEXT_LOG("❌ [MyVaultContext] Failed to generate signature: " + localizedDescriptionOf(std::current_exception()));
    return std::nullopt;
  }
}

// MARK: Fetching changes

std::vector<ManifestChangeRecord> MyVaultContext::fetchRemoteChangesBatch(
    Timestamp lastSyncTime, std::int64_t limit, ManifestChangeBatchSource& client,
    const std::optional<network::RequestOptions>& options, std::stop_token stop) {
  return ChangeBatchFetch::run("[MyVaultContext]", vaultId_, lastSyncTime, limit, client, options, stop, clock_,
                               signatures_, [&] { generateSignature(stop); });
}

std::string MyVaultContext::resolveParentId(const FileManifest& row) {
  if (isOwnVault_) return "-";
  return VaultContextProtocol::resolveParentId(row);
}

// MARK: Quota

bool MyVaultContext::handleOutOfQuotaError(const std::optional<Bytes>& responseData) {
  if (!responseData) return false;
  auto json = nlohmann::json::parse(responseData->begin(), responseData->end(), nullptr, false);
  if (json.is_discarded()) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Failed to parse error response: not JSON");
    return false;
  }
  if (!json.is_object() || !hasErrorCode(json, "OUT_OF_QUOTA")) return false;

  const std::string workspace = workspaceId_();
  const auto& security = security::OBSecurity::shared();
  const std::string flagKey = security.getOutOfQuotaKey(userId_, workspace);
  const std::string sizeKey = security.getQuotaSizeKey(userId_, workspace);
  std::optional<std::int64_t> quotaSize;
  if (auto data = json.find("data"); data != json.end() && data->is_array() && !data->empty() &&
                                     data->front().is_object()) {
    auto size = data->front().find("quota_size");
    if (size != data->front().end() && size->is_number_integer() &&
        !(size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
      quotaSize = size->get<std::int64_t>();
  }
  auto defaults = defaults_ ? defaults_ : platform::UserDefaults::standard();
  NotificationCenter* center = &notifications_;
  mainQueue_.post([defaults, center, flagKey, sizeKey, quotaSize, vaultName = vaultName_, slotName = slotName_] {
    const bool wasSet = defaults->boolForKey(flagKey);
    defaults->set(flagKey, true);
    if (quotaSize) defaults->set(sizeKey, *quotaSize);
    if (!wasSet)
      center->post(vault::VaultNotificationName::vaultOutOfQuota,
                   nlohmann::json{{"vaultName", vaultName}, {"slotName", slotName}});
  });
  return true;
}

void MyVaultContext::clearOutOfQuotaStatus() {
  const std::string flagKey = security::OBSecurity::shared().getOutOfQuotaKey(userId_, workspaceId_());
  auto defaults = defaults_ ? defaults_ : platform::UserDefaults::standard();
  NotificationCenter* center = &notifications_;
  mainQueue_.post([defaults, center, flagKey] {
    if (!defaults->boolForKey(flagKey)) return;
    defaults->removeObject(flagKey);
    center->post(vault::VaultNotificationName::vaultOutOfQuota, nlohmann::json{{"cleared", true}});
  });
}

// MARK: Unwrapping

std::optional<SecureBytes> MyVaultContext::decapsulatedDEK(const std::optional<std::string>& vaultPublicKeyVersion,
                                                           const std::optional<std::string>& encapCipherTextByVault,
                                                           const std::optional<std::string>& encapDekByVault,
                                                           SQLCipherRepositoryProtocol* infoRepository) {
  if (encapSeed_.empty()) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Encap seed not set - cannot decode metadata");
    return std::nullopt;
  }
  KeyPair pair = deriveKeyPair();
  SecureBytes key;
  if (vaultPublicKeyVersion && *vaultPublicKeyVersion == pair.version) {
    key = std::move(pair.privateKey);
  } else {
    SQLCipherRepositoryProtocol* repo = infoRepository ? infoRepository : infoRepository_.get();
    if (!repo) throw std::runtime_error("slot info database not available");
    auto rows = repo->getAllWithWhere<SlotKeyMaterial>("slot_id = ? AND key_version = ?",
                                                      Bindings{slotName_, vaultPublicKeyVersion.value_or("")});
    if (!rows.empty()) key = rows.front().getKeyMaterial().value_or(SecureBytes());
  }
  auto ciphertext = decodeOptional(encapCipherTextByVault);
  if (!ciphertext) {
    CONTEXT_LOG("❌ [MyVaultContext] Failed to decode ciphertext from base64");
    return std::nullopt;
  }
  auto encryptedDek = decodeOptional(encapDekByVault);
  if (!encryptedDek) {
    CONTEXT_LOG("❌ [MyVaultContext] Failed to decode encrypted DEK from base64");
    return std::nullopt;
  }
  const SecureBytes shared = Crypto::decapsulate(*ciphertext, key, kAlgorithm);
  return AESCBindgen::decrypt(*encryptedDek, shared);
}

std::optional<SecureBytes> MyVaultContext::recoverDEKFromKeyHistory(ByteView ciphertext, ByteView encryptedDEK,
                                                                    const std::string& fileId) {
  auto rows = loadSlotKeyMaterial(std::nullopt);
  if (rows.empty()) return std::nullopt;
  CONTEXT_LOG("🔎 [MyVaultContext] Trying " + std::to_string(rows.size()) +
              " stored key version(s) for this slot (fileId=" + fileId + ", slot=" + slotName_ + ")");
  for (const auto& row : rows) {
    auto key = row.getKeyMaterial();
    if (!key || key->empty()) continue;
    try {
      const SecureBytes shared = Crypto::decapsulate(ciphertext, *key, kAlgorithm);
      auto dek = tryDecrypt(encryptedDEK, shared);
      if (!dek) continue;
      CONTEXT_LOG("✅ [MyVaultContext] Recovered DEK with stored key version " + row.publicKeyVersion +
                  " (fileId=" + fileId + ")");
      return dek;
    } catch (...) {
      continue;
    }
  }
  return std::nullopt;
}

std::optional<SecureBytes> MyVaultContext::resolveRootDek(SQLCipherRepositoryProtocol* infoRepository) {
  {
    std::lock_guard g(rootDekLock_);
    if (cachedRootDek_ && clock_.now() - cachedRootDek_->second < secondsToDuration(rootDekMaxAge))
      return cachedRootDek_->first;
  }
  SQLCipherRepositoryProtocol* repo = infoRepository ? infoRepository : infoRepository_.get();
  std::string path;
  try {
    if (repo) path = repo->getDatabaseInfo().path;
  } catch (...) {
  }
  if (path.empty()) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Could not resolve slot directory for slot=" + slotName_ +
                " (empty infoRepository path)");
    return std::nullopt;
  }
  std::vector<KeySlotConfig> rows;
  try {
    rows = rootDekContainers_(std::filesystem::path(path).parent_path(), userId_);
  } catch (...) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Failed to open vault key DB for slot=" + slotName_);
    return std::nullopt;
  }
  if (rows.empty()) {
    CONTEXT_LOG("⚠️ [MyVaultContext] No KeySlotConfig rows found for slot=" + slotName_);
    return std::nullopt;
  }
  std::optional<SecureBytes> rootDek;
  for (const auto& row : rows) {
    try {
      rootDek = DEKManager::shared().decryptRootDEK(row, encapSeed_);
      break;
    } catch (...) {
    }
  }
  if (!rootDek) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Could not decrypt root DEK from any KeySlotConfig row for slot=" + slotName_);
    return std::nullopt;
  }
  std::lock_guard g(rootDekLock_);
  cachedRootDek_ = std::make_pair(*rootDek, clock_.now());
  return rootDek;
}

// MARK: Metadata

std::optional<std::string> MyVaultContext::encryptMetadata(const FileMetadata& metadata, const FileManifest& row,
                                                           std::stop_token) {
  // Names and other metadata are plaintext the server must not see: they stay out of logs.
  CONTEXT_LOG("🔒 [MyVaultContext] Encrypting metadata using ML-KEM-768... fileId=" + row.id);
  if (encapSeed_.empty()) {
    CONTEXT_LOG("⚠️ [MyVaultContext] Encap seed not set - cannot encode metadata (fileId=" + row.id + ")");
    return std::nullopt;
  }
  KeyPair pair = deriveKeyPair();
  auto lengthOf = [](const std::optional<std::string>& s) { return std::to_string(s ? s->size() : 0); };
  auto ciphertext = decodeOptional(row.encapCipherTextByVault);
  if (!ciphertext) {
    CONTEXT_LOG("❌ [MyVaultContext] Failed to decode ciphertext from base64 (fileId=" + row.id +
                ", len=" + lengthOf(row.encapCipherTextByVault) + ")");
    return std::nullopt;
  }
  auto encryptedDek = decodeOptional(row.encapDekByVault);
  if (!encryptedDek) {
    CONTEXT_LOG("❌ [MyVaultContext] Failed to decode encrypted DEK from base64 (fileId=" + row.id +
                ", len=" + lengthOf(row.encapDekByVault) + ")");
    return std::nullopt;
  }
  const std::string rowVersion = row.vaultPublicKeyVersion.value_or("");
  SecureBytes key = pair.privateKey;
  if (!rowVersion.empty() && rowVersion != pair.version) {
    CONTEXT_LOG("🔑 [MyVaultContext] Manifest uses older vault key version (fileId=" + row.id +
                ", rowKeyVersion=" + rowVersion + ", currentKeyVersion=" + pair.version +
                ") - looking up slot key material");
    auto rows = loadSlotKeyMaterial(rowVersion);
    std::optional<SecureBytes> stored = rows.empty() ? std::nullopt : rows.front().getKeyMaterial();
    if (stored && !stored->empty()) {
      CONTEXT_LOG("✅ [MyVaultContext] Using slot key material for version " + rowVersion + " (fileId=" + row.id + ")");
      key = std::move(*stored);
    } else {
      CONTEXT_LOG("⚠️ [MyVaultContext] No slot key material for version " + rowVersion + " (fileId=" + row.id +
                  ", slot=" + slotName_ + ") - falling back to current key version");
    }
  }
  std::optional<SecureBytes> dek;
  std::string unwrapError;
  try {
    const SecureBytes shared = Crypto::decapsulate(*ciphertext, key, kAlgorithm);
    dek = AESCBindgen::decrypt(*encryptedDek, shared);
  } catch (...) {
    unwrapError = localizedDescriptionOf(std::current_exception());
  }
  if (!dek) dek = recoverDEKFromKeyHistory(*ciphertext, *encryptedDek, row.id);
  if (!dek) {
    std::string known;
    for (const auto& r : loadSlotKeyMaterial(std::nullopt)) known += (known.empty() ? "" : ", ") + r.publicKeyVersion;
    CONTEXT_LOG("❌ [MyVaultContext] DEK unwrap failed (fileId=" + row.id +
                ", rowKeyVersion=" + (rowVersion.empty() ? "empty" : rowVersion) + ", currentKeyVersion=" +
                pair.version + ", slot=" + slotName_ + ", known versions=[" + known + "]) - error: " + unwrapError);
    return std::nullopt;
  }
  FileMetadata copy = metadata;
  if (isOwnVault_) copy.parentId = row.parentId;
  const std::string json = copy.toJson().dump();
  const std::string result = base64Encode(AESCBindgen::encrypt(view(json), *dek));
  CONTEXT_LOG("✅ [MyVaultContext] Successfully encrypted metadata (fileId=" + row.id + ")");
  return result;
}

std::optional<DecryptedMetadata> MyVaultContext::decryptMetadata(const std::string& metadataEncrypted,
                                                                 const ManifestChangeRecord& change,
                                                                 SQLCipherRepositoryProtocol*,
                                                                 SQLCipherRepositoryProtocol* infoRepository,
                                                                 std::stop_token) {
  CONTEXT_LOG("🏠 [MyVaultContext] Using ML-KEM-768 decryption flow");
  const std::string fileId = change.fileId.value_or("");
  if (isOwnVault_) {
    if (!change.dekEncrypted || change.dekEncrypted->empty()) {
      CONTEXT_LOG("❌ [MyVaultContext] dek_encrypted missing for fileId=" + fileId + " — rejected (TOFU §7.1 T24)");
      return std::nullopt;
    }
    const std::string missed =
        "❌ [MyVaultContext] rootDek path missed for slot=" + slotName_ + " — rejected (TOFU §7.1, no ML-KEM fallback)";
    auto wrapped = base64DecodeSecure(*change.dekEncrypted);
    auto rootDek = wrapped ? resolveRootDek(infoRepository) : std::nullopt;
    auto dek = rootDek ? tryDecrypt(*wrapped, *rootDek) : std::nullopt;
    auto sealed = dek ? base64DecodeSecure(metadataEncrypted) : std::nullopt;
    auto plain = sealed ? tryDecrypt(*sealed, *dek) : std::nullopt;
    if (!plain) {
      CONTEXT_LOG(missed);
      return std::nullopt;
    }
    std::optional<SecureBytes> carried;
    try {
      carried = decapsulatedDEK(change.vaultPublicKeyVersion, change.encapCipherTextByVault, change.encapDekByVault,
                                infoRepository);
    } catch (...) {
    }
    if (!carried || !sameBytes(*carried, *dek)) {
      CONTEXT_LOG("❌ [MyVaultContext] encap_dek_by_vault does not carry the dek_encrypted DEK for fileId=" + fileId +
                  " — rejected (TOFU §7.1 T24b)");
      return std::nullopt;
    }
    FileMetadata metadata = FileMetadata::decodeMetadata(*plain, clock_.wallNow());
    CONTEXT_LOG("✅ [MyVaultContext] Successfully decoded metadata via rootDek (fileId=" + fileId +
                ", path derived on read from parent_id)");
    return DecryptedMetadata{std::move(metadata), std::move(*dek)};
  }

  auto dek = decapsulatedDEK(change.vaultPublicKeyVersion, change.encapCipherTextByVault, change.encapDekByVault,
                             infoRepository);
  if (!dek) return std::nullopt;
  auto sealed = base64DecodeSecure(metadataEncrypted);
  if (!sealed) {
    CONTEXT_LOG("❌ [MyVaultContext] Failed to decode base64 metadata");
    return std::nullopt;
  }
  const SecureBytes plain = AESCBindgen::decrypt(*sealed, *dek);
  FileMetadata metadata = FileMetadata::decodeMetadata(plain, clock_.wallNow());
  CONTEXT_LOG("✅ [MyVaultContext] Successfully decoded metadata (fileId=" + fileId +
              ", path derived on read from parent_id)");
  return DecryptedMetadata{std::move(metadata), std::move(*dek)};
}

LegacyDekProof MyVaultContext::proveChangeDek(const ManifestChangeRecord& change,
                                              const std::optional<DecryptedMetadata>& decrypted,
                                              SQLCipherRepositoryProtocol* dataRepository,
                                              SQLCipherRepositoryProtocol* infoRepository, std::stop_token) {
  if (isOwnVault_) {
    return decrypted ? LegacyDekProof::proven()
                     : LegacyDekProof::notProven("dek_encrypted / encap_dek_by_vault rejected by the vault DEK path");
  }
  if (!decrypted) return LegacyDekProof::notProven("metadata does not decrypt");
  auto rootDek = resolveRootDek(infoRepository);
  std::optional<SecureBytes> wrapped;
  if (change.dekEncrypted && !change.dekEncrypted->empty()) wrapped = base64DecodeSecure(*change.dekEncrypted);
  if (!wrapped || wrapped->empty()) return LegacyDekProof::notProven("dek_encrypted missing");
  if (!rootDek) return LegacyDekProof::notProven("rootDEK unavailable");
  const std::string carries = "encap_dek_by_vault does not carry the proven DEK";
  if (auto dek = tryDecrypt(*wrapped, *rootDek))
    return sameBytes(*dek, decrypted->dek) ? LegacyDekProof::proven() : LegacyDekProof::notProven(carries);

  const std::string parentId = change.parentId.value_or("");
  if (parentId.empty() || parentId == "ROOT")
    return LegacyDekProof::notProven("top-level dek_encrypted does not unwrap with rootDEK");
  std::optional<FileManifest> parent;
  try {
    if (dataRepository) parent = dataRepository->get<FileManifest>(parentId);
  } catch (...) {
  }
  if (!parent) return LegacyDekProof::parentMissing();
  std::optional<SecureBytes> parentDek;
  try {
    parentDek = decapsulatedDEK(parent->vaultPublicKeyVersion, parent->encapCipherTextByVault, parent->encapDekByVault,
                                infoRepository);
  } catch (...) {
  }
  auto dek = parentDek ? tryDecrypt(*wrapped, *parentDek) : std::nullopt;
  if (!dek) return LegacyDekProof::notProven("dek_encrypted does not unwrap with the parent's DEK");
  return sameBytes(*dek, decrypted->dek) ? LegacyDekProof::proven() : LegacyDekProof::notProven(carries);
}

}  // namespace ob
