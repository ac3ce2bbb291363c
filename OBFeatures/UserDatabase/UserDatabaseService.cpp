#include "OBFeatures/UserDatabase/UserDatabaseService.h"

#include <algorithm>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/User/SmallRecords.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/VaultRotation.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBFeatures/UserDatabase/UserDatabaseRows.h"

namespace ob::features {

UserDatabaseService::UserDatabaseService(const OBSecurity& security, UserDatabasePathServiceProtocol& pathService)
    : security_(security), pathService_(pathService) {}

UserDatabaseService& UserDatabaseService::shared() {
  static UserDatabaseService instance(OBSecurity::shared(), UserDatabasePathService::shared());
  return instance;
}

std::shared_ptr<SQLCipherRepositoryProtocol> UserDatabaseService::repository() const {
  std::lock_guard g(lock_);
  return repository_;
}

void UserDatabaseService::setRepository(std::shared_ptr<SQLCipherRepositoryProtocol> repository) {
  std::shared_ptr<SQLCipherRepositoryProtocol> previous;
  {
    std::lock_guard g(lock_);
    previous = std::exchange(repository_, std::move(repository));
  }
  // `previous` is released here, outside the lock: its connection closes once no operation
  // still working on it holds it.
}

std::shared_ptr<SQLCipherRepositoryProtocol> UserDatabaseService::requireRepository() const {
  auto repo = repository();
  if (!repo) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  return repo;
}

void UserDatabaseService::initializeDatabase(const std::string& userId) {
  pathService_.createUserFolderIfNeeded(userId);
  const auto path = pathService_.getDatabasePath(userId);
  auto key = security_.getCommonDatabaseEncryptedKey(userId);
  if (!key) throw DatabaseError(DatabaseError::Code::encryptionKeyNotFound);
  std::shared_ptr<LiveSQLCipherRepository> repo = LiveSQLCipherRepository::open(path, std::move(*key));
  setRepository(repo);

  // The rest works on the connection opened here, whatever another call sets meanwhile.
  repo->initializeDatabase(rows::userDatabaseTables());
  for (const auto& statement : VaultRotation::createIndexStatements()) repo->executeSQL(statement);
  User::migrateTableIfNeeded(*repo);
  VaultConfig::migrateTableIfNeeded(*repo, userId);
  UserPin::migrateToHashedPin(*repo);
  VaultRotation::migrateTableIfNeeded(*repo);
  WorkspaceSetting::migrateTableIfNeeded(*repo);
  try {
    ShareRecipientRecord::migrateTableIfNeeded(*repo);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(AppLogCategory::database,
                 "❌ shared_recipients pin-column migration failed: " + localizedDescriptionOf(e));
  }
  OB_LOG_INFO(AppLogCategory::database, "✅ Database initialized for user: " + userId);
}

UserDatabaseStatus UserDatabaseService::checkUserDatabaseStatus(const std::string& userId) {
  const auto status = pathService_.checkUserDatabaseStatus(userId);
  switch (status) {
    case UserDatabaseStatus::newUser: OB_LOG_INFO(AppLogCategory::database, "📝 New user detected: " + userId); break;
    case UserDatabaseStatus::existingUserCannotDecrypt:
      OB_LOG_INFO(AppLogCategory::database, "❌ Existing user cannot decrypt database: " + userId);
      break;
    case UserDatabaseStatus::corruptedState:
      OB_LOG_INFO(AppLogCategory::database, "⚠️ Corrupted database state for user: " + userId);
      break;
    case UserDatabaseStatus::existingUserCanDecrypt:
      OB_LOG_INFO(AppLogCategory::database, "✅ Existing user can decrypt database: " + userId);
      openExistingDatabase(userId);
      break;
  }
  return status;
}

void UserDatabaseService::openExistingDatabase(const std::string& userId) {
  const auto path = pathService_.getDatabasePath(userId);
  auto key = security_.getCommonDatabaseEncryptedKey(userId);
  if (!key) throw DatabaseError(DatabaseError::Code::encryptionKeyNotFound);
  setRepository(LiveSQLCipherRepository::open(path, std::move(*key)));
  OB_LOG_INFO(AppLogCategory::database, "✅ Opened existing database for user: " + userId);
}

void UserDatabaseService::closeConnection() {
  std::shared_ptr<SQLCipherRepositoryProtocol> previous;
  {
    std::lock_guard g(lock_);
    previous = std::exchange(repository_, nullptr);
  }
  if (auto live = std::dynamic_pointer_cast<LiveSQLCipherRepository>(previous)) live->close();
  OB_LOG_INFO(AppLogCategory::database, "✅ User database connection closed");
}

// MARK: Users

void UserDatabaseService::saveUser(const User& user) {
  requireRepository()->create(user);
  OB_LOG_INFO(AppLogCategory::database, "✅ User saved: " + user.name);
}

std::optional<User> UserDatabaseService::getUser(const std::string& id) { return requireRepository()->get<User>(id); }

void UserDatabaseService::updateUser(const User& user) { updateUser(user, true); }

void UserDatabaseService::updateUser(const User& user, bool preservingLastPanicTime) {
  auto repo = requireRepository();
  User copy = user;
  if (preservingLastPanicTime && !copy.lastPanicTime) {
    if (auto stored = repo->get<User>(user.id)) copy.lastPanicTime = stored->lastPanicTime;
  }
  repo->update(copy);
  OB_LOG_INFO(AppLogCategory::database, "✅ User updated: " + user.name);
}

std::vector<User> UserDatabaseService::getAllUsers() { return requireRepository()->getAll<User>(); }

// MARK: PIN row

std::optional<UserPin> UserDatabaseService::getUserPin(const std::string& userId) {
  for (auto& pin : requireRepository()->getAll<UserPin>())
    if (pin.userId == userId) return pin;
  return std::nullopt;
}

void UserDatabaseService::saveUserPin(const UserPin& pin) {
  auto repo = requireRepository();
  if (!getUserPin(pin.userId)) {
    repo->create(pin);
    OB_LOG_INFO(AppLogCategory::database,
                "✅ User PIN saved for user: " + pin.userId + " (stored securely in encrypted database)");
  } else {
    repo->update(pin);
    OB_LOG_INFO(AppLogCategory::database,
                "✅ User PIN updated for user: " + pin.userId + " (stored securely in encrypted database)");
  }
}

void UserDatabaseService::updateUserPin(const UserPin& pin) {
  requireRepository()->update(pin);
  OB_LOG_INFO(AppLogCategory::database,
              "✅ User PIN updated for user: " + pin.userId + " (stored securely in encrypted database)");
}

void UserDatabaseService::deleteUserPin(const std::string& userId) {
  auto repo = requireRepository();
  auto found = getUserPin(userId);
  if (!found) return;
  repo->deleteById<UserPin>(found->id);
  OB_LOG_INFO(AppLogCategory::database, "✅ User PIN row deleted for user: " + userId);
}

std::vector<UserPin> UserDatabaseService::getAllUserPins() { return requireRepository()->getAll<UserPin>(); }

// MARK: Workspaces

void UserDatabaseService::saveWorkspaces(const std::vector<Workspace>& workspaces) {
  if (workspaces.empty()) return;
  auto repo = requireRepository();
  for (const auto& w : workspaces) repo->create(w);
}

std::vector<Workspace> UserDatabaseService::getAllWorkspaces() { return requireRepository()->getAll<Workspace>(); }

void UserDatabaseService::deleteAllWorkspaces() {
  auto repo = requireRepository();
  const auto all = repo->getAll<Workspace>();
  for (const auto& w : all) repo->deleteById<Workspace>(w.id);
  OB_LOG_INFO(AppLogCategory::database, "✅ Deleted " + std::to_string(all.size()) + " workspaces from database");
}

void UserDatabaseService::deleteAllVaultIds(const std::string& workspaceId) {
  requireRepository()->executeSQL("DELETE FROM vault_id_pool_v2 WHERE workspace_id = ?", Bindings{workspaceId});
  OB_LOG_INFO(AppLogCategory::vault, "✅ Deleted all VaultIdPool for workspace " + workspaceId + " from database");
}

// MARK: Preference

std::optional<UserPreference> UserDatabaseService::getUserPreference(const std::string& userId) {
  return requireRepository()->get<UserPreference>(userId);
}

void UserDatabaseService::saveUserPreference(const UserPreference& preference) {
  auto repo = requireRepository();
  if (!getUserPreference(preference.id)) {
    repo->create(preference);
    OB_LOG_INFO(AppLogCategory::database, "✅ User preference saved for user: " + preference.id);
  } else {
    repo->update(preference);
    OB_LOG_INFO(AppLogCategory::database, "✅ User preference updated for user: " + preference.id);
  }
}

void UserDatabaseService::updateDefaultWorkspace(const std::string& userId,
                                                 const std::optional<std::string>& workspaceId) {
  auto stored = getUserPreference(userId);
  UserPreference preference{stored ? stored->id : userId, workspaceId, std::chrono::system_clock::now()};
  saveUserPreference(preference);
  if (workspaceId)
    OB_LOG_INFO(AppLogCategory::database, "✅ Default workspace updated to: " + *workspaceId + " for user: " + userId);
  else
    OB_LOG_INFO(AppLogCategory::database, "✅ Default workspace cleared for user: " + userId);
}

void UserDatabaseService::deleteUserPreference(const std::string& userId) {
  auto repo = requireRepository();
  if (!getUserPreference(userId)) {
    OB_LOG_INFO(AppLogCategory::database, "ℹ️ No user preference found to delete for user: " + userId);
    return;
  }
  repo->deleteById<UserPreference>(userId);
  OB_LOG_INFO(AppLogCategory::database, "✅ User preference deleted for user: " + userId);
}

DatabaseInfo UserDatabaseService::getDatabaseInfo() { return requireRepository()->getDatabaseInfo(); }

// MARK: Public keys

UserPublicKeyService& UserPublicKeyService::shared() {
  static UserPublicKeyService instance(UserDatabaseService::shared());
  return instance;
}

namespace {
const CustomLogCategory& publicKeyCategory() {
  static const CustomLogCategory c("com.ombrix.features", "UserPublicKeyService");
  return c;
}
}  // namespace

UserPublicKey UserPublicKeyService::savePublicKey(const std::string& userId, const std::string& publicKey,
                                                  const std::string& version) {
  const auto created = std::chrono::system_clock::now();
  const auto updated = std::chrono::system_clock::now();
  UserPublicKey record(std::nullopt, userId, publicKey, version, created, updated, std::nullopt);
  requireRepository()->create(record);
  OB_LOG_INFO(publicKeyCategory(), "✅ Public key saved successfully for user: " + userId);
  return record;
}

std::shared_ptr<SQLCipherRepositoryProtocol> UserPublicKeyService::requireRepository() const {
  auto repo = databaseService.repository();
  if (!repo) {
    OB_LOG_ERROR(publicKeyCategory(), "❌ Database repository not initialized");
    throw SQLCipherError(SQLCipherError::Code::databaseNotOpen);
  }
  return repo;
}

std::vector<UserPublicKey> UserPublicKeyService::keysOf(SQLCipherRepositoryProtocol& repo, const std::string& userId) {
  std::vector<UserPublicKey> out;
  for (auto& key : repo.getAll<UserPublicKey>())
    if (key.userId == userId) out.push_back(std::move(key));
  std::stable_sort(out.begin(), out.end(),
                   [](const UserPublicKey& a, const UserPublicKey& b) { return a.createdTime > b.createdTime; });
  return out;
}

std::optional<UserPublicKey> UserPublicKeyService::getPublicKey(const std::string& userId,
                                                                const std::optional<std::string>& version) {
  OB_LOG_INFO(publicKeyCategory(),
              "🔍 Getting public key for user: " + userId + ", version: " + version.value_or("latest"));
  auto repo = requireRepository();
  if (version) return repo->get<UserPublicKey>(userId + "-" + *version);
  auto keys = keysOf(*repo, userId);
  if (keys.empty()) {
    OB_LOG_INFO(publicKeyCategory(), "📄 No public keys found for user");
    return std::nullopt;
  }
  OB_LOG_INFO(publicKeyCategory(), "📄 Found newest public key with version: " + keys.front().version);
  return keys.front();
}

std::vector<UserPublicKey> UserPublicKeyService::getAllPublicKeys(const std::string& userId) {
  OB_LOG_INFO(publicKeyCategory(), "🔍 Getting all public keys for user: " + userId);
  auto keys = keysOf(*requireRepository(), userId);
  OB_LOG_INFO(publicKeyCategory(), "📄 Found " + std::to_string(keys.size()) + " public key(s)");
  return keys;
}

bool UserPublicKeyService::hasPublicKey(const std::string& userId) {
  OB_LOG_INFO(publicKeyCategory(), "🔍 Checking if user has public key: " + userId);
  bool found = false;
  for (const auto& key : requireRepository()->getAll<UserPublicKey>())
    if (key.userId == userId) {
      found = true;
      break;
    }
  OB_LOG_INFO(publicKeyCategory(), std::string("📄 User has public key: ") + (found ? "true" : "false"));
  return found;
}

void UserPublicKeyService::deleteAllPublicKeys(const std::string& userId) {
  OB_LOG_INFO(publicKeyCategory(), "🗑️ Deleting all public keys for user: " + userId);
  auto repo = requireRepository();
  for (const auto& key : keysOf(*repo, userId)) repo->deleteById<UserPublicKey>(key.id);
  OB_LOG_INFO(publicKeyCategory(), "✅ All public keys deleted for user: " + userId);
}

std::optional<std::string> UserPublicKeyService::getNewestVersion(const std::string& userId) {
  OB_LOG_INFO(publicKeyCategory(), "🔍 Getting newest version for user: " + userId);
  auto key = getPublicKey(userId);
  OB_LOG_INFO(publicKeyCategory(), "📄 Newest version: " + (key ? key->version : std::string("none")));
  if (!key) return std::nullopt;
  return key->version;
}

}  // namespace ob::features
