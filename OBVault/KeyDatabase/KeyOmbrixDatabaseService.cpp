#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"

#include <algorithm>
#include <cstdio>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/FormatUtils.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "OBVault/Services/VaultServices.h"
#include "OBVault/Support/VaultPathHelper.h"
#include "OBVault/Support/VaultTestHooks.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::vault {

namespace {

AppLogCategory category() { return AppLogCategory::database; }

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

/// Fisher–Yates with indices from the secure random source (rejection sampling, no bias).
template <class T>
void secureShuffle(std::vector<T>& items) {
  for (std::size_t i = items.size(); i > 1; --i) {
    const std::uint64_t bound = i;
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
    std::uint64_t r;
    do {
      auto b = secureRandomBytes(8);
      r = 0;
      for (auto byte : b) r = (r << 8) | byte;
    } while (r >= limit);
    std::swap(items[i - 1], items[static_cast<std::size_t>(r % bound)]);
  }
}

}  // namespace

KeyOmbrixDatabaseService::KeyOmbrixDatabaseService(std::filesystem::path path,
                                                   std::shared_ptr<LiveSQLCipherRepository> repository)
    : path_(std::move(path)), repository_(std::move(repository)) {}

KeyOmbrixDatabaseService::~KeyOmbrixDatabaseService() {
  if (repository_) repository_->close();
}

std::filesystem::path KeyOmbrixDatabaseService::databasePath(const std::string& vaultName,
                                                             const std::optional<std::string>& workspaceId) {
  auto services = VaultServices::current();
  const std::string userId = services.session->getCurrentUserId();
  const std::string ws = workspaceId ? trimmed(*workspaceId) : std::string();
  std::string folder;
  if (!ws.empty()) {
    try {
      folder = services.databasePaths->getWorkspaceFolderPath(userId, ws);
    } catch (const std::exception&) {
      folder.clear();
    }
  } else {
    folder = services.session->getWorkspacePath().value_or("");
  }
  return VaultPathHelper::vaultFolderURL(folder, vaultName) / VaultFileConstants::componentNameNew;
}

std::shared_ptr<KeyOmbrixDatabaseService> KeyOmbrixDatabaseService::open(const std::string& vaultName,
                                                                         const std::optional<std::string>& workspaceId) {
  return openAt(databasePath(vaultName, workspaceId), VaultServices::current().session->getCurrentUserId());
}

std::shared_ptr<KeyOmbrixDatabaseService> KeyOmbrixDatabaseService::openForSlot(const std::filesystem::path& slotURL,
                                                                                const std::string& userId) {
  return openAt(slotURL.parent_path() / VaultFileConstants::componentNameNew, userId);
}

std::shared_ptr<KeyOmbrixDatabaseService> KeyOmbrixDatabaseService::openAt(const std::filesystem::path& path,
                                                                           const std::string& userId) {
  OB_LOG_INFO(category(), "🔄 [VaultKeyDB] Initializing database at: " + path.string());
  auto key = security::OBSecurity::shared().getCommonDatabaseEncryptedKey(userId);
  if (!key) throw DatabaseError(DatabaseError::Code::encryptionKeyNotFound);
  auto repository = LiveSQLCipherRepository::open(path.string(), std::move(*key));
  repository->ensureTableExists<KeySlotConfig>();
  KeySlotConfig::migrateTableIfNeeded(*repository);
  return std::shared_ptr<KeyOmbrixDatabaseService>(new KeyOmbrixDatabaseService(path, std::move(repository)));
}

std::shared_ptr<LiveSQLCipherRepository> KeyOmbrixDatabaseService::repository() const {
  std::lock_guard g(lock_);
  return repository_;
}

LiveSQLCipherRepository& KeyOmbrixDatabaseService::requireOpen() {
  if (!repository_) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  return *repository_;
}

void KeyOmbrixDatabaseService::runInTransaction(const std::function<void(LiveSQLCipherRepository&)>& work) {
  std::lock_guard g(lock_);
  auto& repo = requireOpen();
  inTransaction(repo, [&] { work(repo); });
}

void KeyOmbrixDatabaseService::saveSlotConfigWithDummies(const KeySlotConfig& config,
                                                         const std::optional<std::string>&) {
  std::lock_guard g(lock_);
  auto& repo = requireOpen();
  inTransaction(repo, [&] {
    auto stored = repo.getAll<KeySlotConfig>();
    std::vector<KeySlotConfig> rows = stored;
    rows.push_back(config);
    secureShuffle(rows);
    for (const auto& r : stored) repo.deleteById<KeySlotConfig>(r.id);
    hooks::checkpoint("keydb.store.deleted");
    for (auto r : rows) {
      r.id = makeUUIDString();
      r.createdTime = currentTime();
      repo.create(r);
      hooks::checkpoint("keydb.store.inserted");
    }
  });
}

std::vector<KeySlotConfig> KeyOmbrixDatabaseService::buildDummySlots(int nRd, const std::string& saltBase64) const {
  std::vector<KeySlotConfig> out;
  for (int i = 0; i < nRd; ++i) {
    auto slot = SlotData::generateDummySlotBytes();
    auto dek = secureRandomBytes(60);
    auto ct = secureRandomBytes(1088);
    auto recovery = secureRandomBytes(370);
    KeySlotConfig c(makeUUIDString(), currentTime(), currentTime(), base64Encode(slot), saltBase64, "AES-256-GCM",
                    base64Encode(dek), base64Encode(ct), FormatString::formatRecoveryKey(hexEncodedString(recovery)));
    out.push_back(std::move(c));
  }
  return out;
}

void KeyOmbrixDatabaseService::updateSlotConfig(const KeySlotConfig& config) {
  std::lock_guard g(lock_);
  requireOpen().update(config);
  OB_LOG_INFO(category(), "✅ [VaultKeyDB] Updated slot config: " + config.id);
}

void KeyOmbrixDatabaseService::updateSlotConfigs(const std::vector<KeySlotConfig>& configs) {
  std::lock_guard g(lock_);
  auto& repo = requireOpen();
  inTransaction(repo, [&] {
    for (const auto& c : configs) {
      repo.update(c);
      hooks::checkpoint("keydb.update.row");
    }
  });
  for (const auto& c : configs) OB_LOG_INFO(category(), "✅ [VaultKeyDB] Updated slot config: " + c.id);
}

std::optional<KeySlotConfig> KeyOmbrixDatabaseService::getSlotConfig(const std::string& id) {
  std::lock_guard g(lock_);
  return requireOpen().get<KeySlotConfig>(id);
}

std::optional<KeySlotConfig> KeyOmbrixDatabaseService::getSlotConfigBySlot(const std::string& slotEncrypted) {
  std::lock_guard g(lock_);
  auto rows = requireOpen().getAllWithWhere<KeySlotConfig>("slot = ?", Bindings{slotEncrypted});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

Bytes KeyOmbrixDatabaseService::reencryptAndPersistSlotData(ByteView slotEncrypted, ByteView oldSlotKey,
                                                           ByteView newSlotKey) {
  std::lock_guard g(lock_);
  auto& repo = requireOpen();
  auto rows = repo.getAllWithWhere<KeySlotConfig>("slot = ?", Bindings{base64Encode(slotEncrypted)});
  if (rows.empty()) throw DatabaseError(DatabaseError::Code::invalidData);
  const KeySlotConfig live = rows.front();
  const std::string backupId = live.id + "__reheal-backup";
  auto decoded = base64Decode(live.slot);
  if (!decoded) throw DatabaseError(DatabaseError::Code::invalidData);
  const std::string prefix = "❌ [VaultKeyDB] Self-heal aborted for slot=" + live.id + ": ";
  SecureBytes plain;
  try {
    plain = AESCBindgen::decrypt(*decoded, oldSlotKey);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(category(), prefix + "decrypt-with-old-key failed: " + e.what());
    throw;
  }
  Bytes sealed;
  try {
    sealed = AESCBindgen::encrypt(plain, newSlotKey);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(category(), prefix + "re-encrypt-with-new-key failed: " + e.what());
    throw;
  }
  bool verified = false;
  try {
    verified = AESCBindgen::decrypt(sealed, newSlotKey) == plain;
  } catch (const std::exception&) {
    verified = false;
  }
  if (!verified) {
    OB_LOG_ERROR(category(), prefix +
                                 "round-trip verify failed — live row left untouched (still legacy-formula, still "
                                 "decryptable)");
    throw DatabaseError(DatabaseError::Code::invalidData);
  }
  KeySlotConfig updated = live;
  updated.slot = base64Encode(sealed);
  updated.lastUpdatedTime = currentTime();
  // The backup, the live update and the clean-up commit together: a failure or a kill
  // leaves the live row as it was.
  inTransaction(repo, [&] {
    KeySlotConfig backup = updated;
    backup.id = backupId;
    try {
      repo.createOrReplace(backup);
    } catch (const std::exception& e) {
      OB_LOG_ERROR(category(), prefix + "backup-row write failed: " + e.what() + " — live row untouched");
      throw;
    }
    try {
      repo.update(updated);
    } catch (const std::exception& e) {
      OB_LOG_ERROR(category(), "❌ [VaultKeyDB] Self-heal re-encrypt failed to persist live row for slot " + live.id +
                                   ": " + e.what() + " — live row untouched");
      throw;
    }
    try {
      repo.deleteById<KeySlotConfig>(backupId);
    } catch (const std::exception& e) {
      OB_LOG_WARNING(category(), "⚠️ [VaultKeyDB] Failed to clean up self-heal backup row " + backupId + ": " + e.what());
    }
  });
  return sealed;
}

std::vector<KeySlotConfig> KeyOmbrixDatabaseService::getAllSlotConfigs() {
  std::lock_guard g(lock_);
  return requireOpen().getAll<KeySlotConfig>();
}

std::optional<KeySlotConfig> KeyOmbrixDatabaseService::getSlotConfigOneAny() {
  std::lock_guard g(lock_);
  auto rows = requireOpen().getPaginated<KeySlotConfig>(1, 0);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

void KeyOmbrixDatabaseService::deleteSlotConfig(const std::string& id) {
  std::lock_guard g(lock_);
  requireOpen().deleteById<KeySlotConfig>(id);
  OB_LOG_INFO(category(), "✅ [VaultKeyDB] Deleted slot config: " + id);
}

void KeyOmbrixDatabaseService::closeDatabase() {
  std::shared_ptr<LiveSQLCipherRepository> repo;
  {
    std::lock_guard g(lock_);
    repo = std::move(repository_);
    repository_.reset();
  }
  if (repo) repo->close();
  OB_LOG_INFO(category(), "✅ [VaultKeyDB] Database closed");
}

KeyOmbrixDBCache& KeyOmbrixDBCache::shared() {
  static KeyOmbrixDBCache* cache = new KeyOmbrixDBCache();
  return *cache;
}

std::shared_ptr<KeyOmbrixDatabaseService> KeyOmbrixDBCache::get(const std::string& vaultName) {
  {
    std::lock_guard g(lock_);
    auto it = cache_.find(vaultName);
    if (it != cache_.end() && it->second->repository()) return it->second;
  }
  auto service = KeyOmbrixDatabaseService::open(vaultName);
  std::lock_guard g(lock_);
  cache_[vaultName] = service;
  return service;
}

void KeyOmbrixDBCache::evict(const std::string& vaultName) {
  std::shared_ptr<KeyOmbrixDatabaseService> s;
  {
    std::lock_guard g(lock_);
    auto it = cache_.find(vaultName);
    if (it == cache_.end()) return;
    s = std::move(it->second);
    cache_.erase(it);
  }
  s->closeDatabase();
}

void KeyOmbrixDBCache::evictAll() {
  std::unordered_map<std::string, std::shared_ptr<KeyOmbrixDatabaseService>> taken;
  {
    std::lock_guard g(lock_);
    taken.swap(cache_);
  }
  for (auto& [name, s] : taken) s->closeDatabase();
}

}  // namespace ob::vault
