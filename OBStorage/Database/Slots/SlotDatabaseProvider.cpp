#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"

#include <atomic>
#include <filesystem>

#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"

namespace ob {

namespace {
std::atomic<SQLCipherConnectionCache*> overrideCache{nullptr};

SQLCipherConnectionCache& cache() {
  auto* c = overrideCache.load();
  return c ? *c : SQLCipherConnectionCache::shared();
}
}  // namespace

void SlotDatabaseProvider::setConnectionCache(SQLCipherConnectionCache* c) { overrideCache.store(c); }

std::shared_ptr<LiveSQLCipherRepository> SlotDatabaseProvider::open(const std::string& slotDirectory,
                                                                    std::string_view fileName,
                                                                    const SecureBytes& encryptionKey) {
  // A file in the way or a permission failure is thrown before any database is touched.
  std::filesystem::create_directories(slotDirectory);
  return cache().getOrCreateRepository(SQLCipherConnectionCache::joinPath(slotDirectory, fileName), encryptionKey);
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
