#pragma once
// The databases of one vault slot directory, all keyed with the slot's raw database key:
// "slot-data.db" (file tree and content bookkeeping), "slot-info.db" (settings and key
// material) and "slot-data-index.db" (search index, opened only on request).
//
// The provider creates the directory, obtains repositories from the connection cache and,
// on request, lays out schema version 2: tables created when missing, then each record
// type's column migrations. Repeating it changes nothing. It holds no state; any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Repository/SQLCipherStorable.h"
#include "OBStorage/Search/ManifestSearchIndexStore.h"

namespace ob {

/// The tables of one database in creation order, and the column migrations run after them.
/// A migration reports its own failures and never stops the next one.
struct SlotSchema {
  std::vector<TableDescriptor> tables;
  std::vector<std::function<void(SQLCipherRepositoryProtocol&)>> migrations;
};

class SlotDatabaseProvider {
 public:
  struct SlotDatabases {
    std::shared_ptr<LiveSQLCipherRepository> dataRepository;
    std::shared_ptr<LiveSQLCipherRepository> infoRepository;
  };

  static std::shared_ptr<LiveSQLCipherRepository> openDataRepository_v2(const std::string& slotDirectory,
                                                                        const SecureBytes& encryptionKey);
  static std::shared_ptr<LiveSQLCipherRepository> openInfoRepository_v2(const std::string& slotDirectory,
                                                                        const SecureBytes& encryptionKey);
  static std::shared_ptr<LiveSQLCipherRepository> openIndexRepository(const std::string& slotDirectory,
                                                                      const SecureBytes& encryptionKey);
  /// Opens one of the slot's files ("slot-data.db", "slot-info.db", "slot-data-index.db")
  /// with the current key, else the pending key of an interrupted rekey; `settle` learns
  /// which key that file is under. Each file settles on its own: a rekey of the slot's
  /// files may have stopped between them.
  static std::shared_ptr<LiveSQLCipherRepository> openRepository(const std::string& slotDirectory,
                                                                 std::string_view fileName,
                                                                 const SecureBytes& currentKey,
                                                                 const std::optional<SecureBytes>& pendingKey,
                                                                 const std::function<void(KeySettlement)>& settle);

  static void initializeDataSchema_v2(SQLCipherRepositoryProtocol& repository);
  static void initializeInfoSchema_v2(SQLCipherRepositoryProtocol& repository);
  /// Lays out (or rebuilds) the search index in the index database's repository.
  static ManifestSearchIndexStore::SearchIndexSchemaResult initializeSearchIndexSchema(
      SQLCipherRepositoryProtocol& repository);

  /// Opens the data then the info database (never the index) and, when asked, lays out
  /// both schemas. The first failure ends it.
  static SlotDatabases openBoth_v2(const std::string& slotDirectory, const SecureBytes& encryptionKey,
                                   bool initializeSchemas);

  /// Schema version 2 of "slot-data.db": the manifest, conflict, chunk, decoy-chunk and
  /// parent-decoration records with the manifest, decoy-chunk and chunk migrations, as
  /// those records define them (SlotDataSchemaV2.cpp).
  static SlotSchema dataSchemaV2();
  /// Schema version 2 of "slot-info.db": slot configuration and key material.
  static SlotSchema infoSchemaV2();

  /// Creates the missing tables in order (the first failure is thrown; earlier tables
  /// stay), then runs every migration; a failing migration does not stop the next.
  static void applySchema(const SlotSchema& schema, SQLCipherRepositoryProtocol& repository);

  /// The cache the provider opens through; the process's shared cache unless replaced.
  static void setConnectionCache(SQLCipherConnectionCache* cache);

 private:
  static std::shared_ptr<LiveSQLCipherRepository> open(const std::string& slotDirectory, std::string_view fileName,
                                                       const SecureBytes& encryptionKey);
  static void createSlotDirectory(const std::string& slotDirectory);
};

}  // namespace ob
