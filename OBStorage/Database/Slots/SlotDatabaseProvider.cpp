#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"

namespace ob {

namespace {
std::atomic<SQLCipherConnectionCache*> overrideCache{nullptr};

// Creates each missing folder of the path with mode 0700 whatever the umask. Folders that
// already exist keep their mode: only what the program created is narrowed.
void createPrivateDirectories(const std::filesystem::path& directory) {
  std::error_code ec;
  if (std::filesystem::is_directory(directory, ec)) return;
  const auto parent = directory.parent_path();
  if (!parent.empty() && parent != directory) createPrivateDirectories(parent);
  if (::mkdir(directory.c_str(), 0700) == 0) {
    ::chmod(directory.c_str(), 0700);
  } else if (errno != EEXIST || !std::filesystem::is_directory(directory, ec)) {
    throw std::filesystem::filesystem_error("cannot create slot directory", directory,
                                            std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category()));
  }
}

SQLCipherConnectionCache& cache() {
  auto* c = overrideCache.load();
  return c ? *c : SQLCipherConnectionCache::shared();
}
}  // namespace

void SlotDatabaseProvider::setConnectionCache(SQLCipherConnectionCache* c) { overrideCache.store(c); }

std::shared_ptr<LiveSQLCipherRepository> SlotDatabaseProvider::open(const std::string& slotDirectory,
                                                                    std::string_view fileName,
                                                                    const SecureBytes& encryptionKey) {
  createSlotDirectory(slotDirectory);
  return cache().getOrCreateRepository(SQLCipherConnectionCache::joinPath(slotDirectory, fileName), encryptionKey);
}

void SlotDatabaseProvider::createSlotDirectory(const std::string& slotDirectory) {
  // A file in the way or a permission failure is thrown before any database is touched.
  createPrivateDirectories(std::filesystem::path(slotDirectory).lexically_normal());
}

std::shared_ptr<LiveSQLCipherRepository> SlotDatabaseProvider::openRepository(
    const std::string& slotDirectory, std::string_view fileName, const SecureBytes& currentKey,
    const std::optional<SecureBytes>& pendingKey, const std::function<void(KeySettlement)>& settle) {
  createSlotDirectory(slotDirectory);
  return cache().getOrCreateRepository(SQLCipherConnectionCache::joinPath(slotDirectory, fileName), currentKey,
                                       pendingKey, settle);
}

std::shared_ptr<LiveSQLCipherRepository> SlotDatabaseProvider::openDataRepository_v2(const std::string& dir,
                                                                                     const SecureBytes& key) {
  return open(dir, SQLCipherConnectionCache::slotDataFileName, key);
}

std::shared_ptr<LiveSQLCipherRepository> SlotDatabaseProvider::openInfoRepository_v2(const std::string& dir,
                                                                                     const SecureBytes& key) {
  return open(dir, SQLCipherConnectionCache::slotInfoFileName, key);
}

std::shared_ptr<LiveSQLCipherRepository> SlotDatabaseProvider::openIndexRepository(const std::string& dir,
                                                                                   const SecureBytes& key) {
  return open(dir, SQLCipherConnectionCache::slotIndexFileName, key);
}

void SlotDatabaseProvider::applySchema(const SlotSchema& schema, SQLCipherRepositoryProtocol& repository) {
  repository.initializeDatabase(schema.tables);
  for (const auto& migrate : schema.migrations) {
    try {
      migrate(repository);
    } catch (...) {
      // Migrations report their own failures; one failing never stops the next.
    }
  }
}

void SlotDatabaseProvider::initializeDataSchema_v2(SQLCipherRepositoryProtocol& repository) {
  applySchema(dataSchemaV2(), repository);
}

void SlotDatabaseProvider::initializeInfoSchema_v2(SQLCipherRepositoryProtocol& repository) {
  applySchema(infoSchemaV2(), repository);
}

ManifestSearchIndexStore::SearchIndexSchemaResult SlotDatabaseProvider::initializeSearchIndexSchema(
    SQLCipherRepositoryProtocol& repository) {
  return ManifestSearchIndexStore::ensureSearchIndexSchema(repository);
}

SlotSchema SlotDatabaseProvider::infoSchemaV2() {
  return SlotSchema{{TableDescriptor::of<SlotConfig>(), TableDescriptor::of<SlotKeyMaterial>()},
                    {[](SQLCipherRepositoryProtocol& r) { SlotConfig::migrateTableIfNeeded(r); }}};
}

SlotDatabaseProvider::SlotDatabases SlotDatabaseProvider::openBoth_v2(const std::string& slotDirectory,
                                                                      const SecureBytes& encryptionKey,
                                                                      bool initializeSchemas) {
  SlotDatabases dbs;
  dbs.dataRepository = openDataRepository_v2(slotDirectory, encryptionKey);
  dbs.infoRepository = openInfoRepository_v2(slotDirectory, encryptionKey);
  if (initializeSchemas) {
    initializeDataSchema_v2(*dbs.dataRepository);
    initializeInfoSchema_v2(*dbs.infoRepository);
  }
  return dbs;
}

}  // namespace ob
