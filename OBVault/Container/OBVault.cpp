#include "OBVault/Container/OBVault.h"

#include <sstream>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OBVault/Support/MainActor.h"
#include "OBVault/Support/VaultPathHelper.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/RandomGenerator.h"

namespace ob::vault {

using security::OBSecurity;
using security::VaultError;

namespace {

std::mutex& sharedLock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<OBVault>& sharedSlot() {
  static std::shared_ptr<OBVault> instance;
  return instance;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockVaultName(const std::string& vaultName) {
  static std::mutex registryLock;
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>> registry;
  std::shared_ptr<std::recursive_mutex> m;
  {
    std::lock_guard g(registryLock);
    auto& entry = registry[vaultName];
    if (!entry) entry = std::make_shared<std::recursive_mutex>();
    m = entry;  // entries live as long as the process: a name's lock is never replaced
  }
  return std::unique_lock<std::recursive_mutex>(*m);
}

const CustomLogCategory& OBVault::logCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.obvault", "VaultManager");
  return c.get();
}

std::shared_ptr<OBVault> OBVault::shared() {
  std::lock_guard g(sharedLock());
  auto& slot = sharedSlot();
  if (!slot) slot = std::shared_ptr<OBVault>(new OBVault());
  return slot;
}

void OBVault::reset() {
  OB_LOG_INFO(logCategory(), "OBVault reset");
  std::shared_ptr<OBVault> dropped;
  std::lock_guard g(sharedLock());
  dropped = std::move(sharedSlot());
}

OBVault::OBVault() {
  auto ws = VaultServices::current().session->getWorkspacePath().value_or("");
  baseVaultDirectory_ = ws;
  std::error_code ec;
  if (!ws.empty()) std::filesystem::create_directories(baseVaultDirectory_, ec);
  OB_LOG_INFO(logCategory(), "OBVault initialized with base directory: " + baseVaultDirectory_.string());
}

std::filesystem::path OBVault::baseVaultDirectory() const {
  std::lock_guard g(lock_);
  return baseVaultDirectory_;
}

void OBVault::setConfiguration(std::optional<VaultConfiguration> c) {
  std::lock_guard g(lock_);
  configuration_ = std::move(c);
}

void OBVault::setUpdateVaultExiste(bool v) {
  std::lock_guard g(lock_);
  updateVaultExiste_ = v;
}

void OBVault::setStatus(StatusPasswordSlotData s) {
  std::lock_guard g(lock_);
  statusUpdatePass_ = s;
}

bool OBVault::updateVaultExiste() const {
  std::lock_guard g(lock_);
  return updateVaultExiste_;
}

StatusPasswordSlotData OBVault::statusUpdatePass() const {
  std::lock_guard g(lock_);
  return statusUpdatePass_;
}

std::filesystem::path OBVault::getVaultDirectory(const std::string& vaultName) const {
  auto ws = VaultServices::current().session->getWorkspacePath().value_or("");
  std::error_code ec;
  if (!ws.empty()) std::filesystem::create_directories(ws, ec);
  return VaultPathHelper::vaultFolderURL(ws, vaultName);
}

std::filesystem::path OBVault::getDataDirectory(int slot) const {
  auto config = getCurrentConfiguration();
  if (!config) throw VaultError(VaultError::Code::vaultNotInitialized);
  return getVaultDirectory(config->vaultName) / ("Slot " + std::to_string(slot)) / "Data";
}

std::filesystem::path OBVault::createEncryptedFolder(const std::string& name, int slot) {
  auto folder = getDataDirectory(slot) / name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    OB_LOG_ERROR(logCategory(), "Failed to create folder " + name + ": " + ec.message());
    throw VaultError::fileSystemError("Failed to create folder: " + ec.message());
  }
  OB_LOG_INFO(logCategory(), "Created encrypted folder: " + name + " in slot " + std::to_string(slot));
  return folder;
}

std::shared_ptr<SQLCipherRepositoryProtocol> OBVault::getDatabaseRepository(int slot) const {
  std::lock_guard g(lock_);
  if (!configuration_) throw VaultError(VaultError::Code::vaultNotInitialized);
  auto it = databaseRepositories_.find(slot);
  if (it == databaseRepositories_.end()) throw VaultError::slotNotFound(slot);
  return it->second;
}

std::optional<VaultConfiguration> OBVault::getCurrentConfiguration() const {
  std::lock_guard g(lock_);
  return configuration_;
}

std::vector<VaultSlotInfo> OBVault::getSlotInformation() const {
  auto config = getCurrentConfiguration();
  if (!config) throw VaultError(VaultError::Code::vaultNotInitialized);
  std::vector<VaultSlotInfo> out;
  auto folder = getVaultDirectory(config->vaultName);
  for (int i = 1; i <= config->slotCount; ++i) {
    out.push_back(VaultSlotInfo{i, VaultSlotType::database("db.sqlite"), config->recordSize, true,
                                (folder / ("Slot " + std::to_string(i)) / "db.sqlite").string()});
  }
  return out;
}

std::string OBVault::genHashedSlotEncryptedData(ByteView data) const {
  return OBSecurity::shared().getHashed(base64Encode(data)).value_or("");
}

void OBVault::closeVault() {
  OB_LOG_INFO(logCategory(), "Closing vault");
  std::map<int, std::shared_ptr<SQLCipherRepositoryProtocol>> repos;
  {
    std::lock_guard g(lock_);
    repos.swap(databaseRepositories_);
    configuration_.reset();
  }
  for (auto& [slot, repo] : repos)
    if (auto live = std::dynamic_pointer_cast<LiveSQLCipherRepository>(repo)) live->close();
  OB_LOG_INFO(logCategory(), "Vault closed successfully");
}

// MARK: Slot loading

std::vector<SlotData> OBVault::parseSlotData(ByteView bytes, const std::string&,
                                             const std::optional<std::string>& remoteSlotKey) const {
  OB_LOG_DEBUG(logCategory(), "(SLotdata bytes: " + std::to_string(bytes.size()) + ")");
  return parseSlotRecord(bytes, remoteSlotKey);
}

std::optional<std::pair<SlotData, Bytes>> OBVault::parseAndLoadSlots(const std::vector<KeySlotConfig>& configs,
                                                                     ByteView slotKey, const std::string& vaultName,
                                                                     ByteView, const RequestOptions& options) {
  std::optional<SlotData> candidate;
  Bytes candidateBytes;
  for (const auto& row : configs) {
    auto sealed = base64Decode(row.slot);
    if (!sealed) {
      OB_LOG_WARNING(logCategory(), "Failed to decode slot data for config: " + row.id);
      continue;
    }
    SecureBytes plain;
    try {
      plain = AESCBindgen::decrypt(*sealed, slotKey);
    } catch (const std::exception&) {
      continue;
    }
    OB_LOG_INFO(logCategory(), "✅ Slot " + row.id + " decrypted successfully");
    std::vector<SlotData> list;
    try {
      list = parseSlotData(plain, "", std::nullopt);
    } catch (const std::exception&) {
      continue;
    }
    if (!list.empty()) {
      candidate = list.front();
      candidateBytes = *sealed;
      OB_LOG_INFO(logCategory(), "✅ Slot " + row.id + " loaded successfully with " + std::to_string(list.size()) +
                                     " entries");
    }
    bool registered = onMainActor([&] {
      auto db = VaultServices::current().userDatabase;
      bool exists = false;
      try {
        exists = db->vaultConfigNameExists(vaultName, false);
      } catch (const std::exception&) {
        exists = false;
      }
      if (exists) {
        OB_LOG_INFO(logCategory(), "✅ Vault config exists for: " + vaultName);
        setUpdateVaultExiste(true);
        return true;
      }
      try {
        db->addVaultConfig(vaultName, getVaultDirectory(vaultName).string(), options);
        OB_LOG_INFO(logCategory(), "✅ Created vault config for: " + vaultName);
        setUpdateVaultExiste(true);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    });
    if (registered) break;
  }
  if (!candidate) {
    OB_LOG_ERROR(logCategory(), "❌ No valid slot data found");
    return std::nullopt;
  }
  // The sealed bytes of the row that opened, whether or not the registration succeeded.
  return std::make_pair(std::move(*candidate), std::move(candidateBytes));
}

std::optional<OBVault::SlotKeyResolution> OBVault::resolveSlotKeyFor(const std::vector<KeySlotConfig>& rows,
                                                                     const std::string& userId,
                                                                     const std::string& workspaceId,
                                                                     const std::string& password,
                                                                     const std::string& vaultName, ByteView salt) const {
  std::vector<Bytes> sealed;
  for (const auto& r : rows)
    if (auto b = base64Decode(r.slot)) sealed.push_back(std::move(*b));
  auto verify = [&](ByteView candidate) {
    for (const auto& s : sealed) {
      try {
        AESCBindgen::decrypt(s, candidate);
        return true;
      } catch (const std::exception&) {
      }
    }
    return false;
  };
  auto& security = OBSecurity::shared();
  if (auto r = security.resolveSlotKey(userId, workspaceId, password, vaultName, salt, verify))
    return SlotKeyResolution{std::move(r->key), r->usedLegacyFormula};
  if (auto k = security.getSlotKey(userId, workspaceId, password, vaultName, salt))
    return SlotKeyResolution{std::move(*k), false};
  return std::nullopt;
}

// MARK: Open

void OBVault::getVault(const std::string& password, const std::string& vaultName, const RequestOptions& options,
                       const CreatedVaultHandler& completed) {
  auto service = KeyOmbrixDatabaseService::open(
      vaultName, options.workspaceId.empty() ? std::nullopt : std::optional<std::string>(options.workspaceId));
  if (!service->repository()) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  auto rows = service->getAllSlotConfigs();
  if (rows.empty()) {
    OB_LOG_ERROR(logCategory(), "❌ No slot configs found in database for vault: " + vaultName);
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  const std::string userId = currentUserIdOrEmpty();
  auto salt = base64Decode(rows.front().salt);
  if (!salt) {
    OB_LOG_ERROR(logCategory(), "Failed to decode vault salt from database");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  auto key = resolveSlotKeyFor(rows, userId, options.workspaceId, password, vaultName, *salt);
  if (!key) {
    OB_LOG_ERROR(logCategory(), "Failed to generate slot key");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  auto loaded = parseAndLoadSlots(rows, key->key, vaultName, *salt, options);
  if (!loaded) {
    OB_LOG_ERROR(logCategory(), "Failed to parse and decrypt slots from database");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  if (key->usedLegacyFormula)
    OB_LOG_INFO(logCategory(), "ℹ️ [getVault] vault=" + vaultName +
                                   " resolved via legacy formula — left as-is, migrates on next password change");
  if (!completed) return;
  CreatedVault v;
  v.name = vaultName;
  v.slot = loaded->second;
  v.salt = *salt;
  v.slotID = loaded->first.remote_slot_key;
  v.slotData = loaded->first;
  v.slotData->vaultSalt = *salt;
  v.usedLegacyFormula = key->usedLegacyFormula;
  completed(v);
}

std::optional<Bytes> OBVault::existingVaultSalt(const std::string& vaultName) const {
  try {
    auto row = KeyOmbrixDatabaseService::open(vaultName)->getSlotConfigOneAny();
    if (!row) return std::nullopt;
    return base64Decode(row->salt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Bytes OBVault::generateNewVaultSalt() const {
  auto b = SecureRandom::generateBytes(VaultFileConstants::saltSize);
  return Bytes(b.begin(), b.end());
}

std::optional<Bytes> OBVault::getVaultSalt(const std::string&, const std::string& vaultName) const {
  if (auto s = existingVaultSalt(vaultName)) return s;
  try {
    return generateNewVaultSalt();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// MARK: Listing and transfer

std::vector<std::string> OBVault::getAllVaultNames(bool includeDisabled) {
  auto configs = onMainActor([&] { return VaultServices::current().userDatabase->getAllVaultConfigs(includeDisabled); });
  std::vector<std::string> names;
  std::string list;
  for (const auto& c : configs) {
    names.push_back(c.name);
    list += (list.empty() ? "\"" : ", \"") + c.name + "\"";
  }
  OB_LOG_INFO(logCategory(), "Found vault names from DB: [" + list + "]");
  return names;
}

std::vector<VaultTransferEntry> OBVault::getAllVaulsToTransfer() {
  auto names = getAllVaultNames(false);
  std::vector<VaultTransferEntry> out;
  auto session = VaultServices::current().session;
  for (const auto& name : names) {
    VaultTransferEntry e{name, std::nullopt};
    if (auto user = session->currentUser())
      e.vaultSeed = OBSecurity::shared().getVaultSeed(user->id, session->getCurrentWorkspaceId(), name);
    out.push_back(std::move(e));
  }
  return out;
}

std::int64_t OBVault::calculateDirectorySize(const std::filesystem::path& url) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(url, ec), end;
  if (ec) return 0;
  std::int64_t total = 0;
  while (it != end) {
    const auto& entry = *it;
    const auto name = entry.path().filename().string();
    if (!name.empty() && name.front() == '.') {
      if (entry.is_directory()) it.disable_recursion_pending();
      it.increment(ec);
      if (ec) throw fs::filesystem_error("calculateDirectorySize", entry.path(), ec);
      continue;
    }
    if (!entry.is_directory()) {
      auto size = entry.file_size(ec);
      if (ec) throw fs::filesystem_error("calculateDirectorySize", entry.path(), ec);
      total += static_cast<std::int64_t>(size);
    }
    it.increment(ec);
    if (ec) throw fs::filesystem_error("calculateDirectorySize", entry.path(), ec);
  }
  return total;
}

}  // namespace ob::vault
