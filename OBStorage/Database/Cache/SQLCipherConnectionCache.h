#pragma once
// Where components ask for a repository over an encrypted database file.
//
// Reuse follows OBConnectionConfig::enableCachedConnection, read on every request. With it
// off (the default) every request opens a connection of its own and nothing is kept. With it
// on, one repository per normalised path is kept and handed out while the presented key is
// the one its connection uses now (after a rekey that is the new key, so the old key no
// longer reaches it); another key opens afresh. An entry whose repository was closed is
// reopened on lookup. Evicting only forgets an entry: the repository closes when its last
// holder lets go, so components still using it are not cut off. Operations run one at a time
// under the cache's lock, openings included; nothing below calls back into the cache.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {

class SQLCipherConnectionCache {
 public:
  static constexpr std::string_view slotDataFileName = "slot-data.db";
  static constexpr std::string_view slotInfoFileName = "slot-info.db";
  static constexpr std::string_view slotIndexFileName = "slot-data-index.db";

  struct Entry {
    SecureBytes key;
    std::shared_ptr<LiveSQLCipherRepository> repo;
  };

  /// The process's cache.
  static SQLCipherConnectionCache& shared();

  SQLCipherConnectionCache() = default;

  std::shared_ptr<LiveSQLCipherRepository> getOrCreateRepository(const std::string& databasePath,
                                                                 const SecureBytes& encryptionKey);
  /// The same, trying a pending key of an interrupted rekey when the current one fails;
  /// `settle` learns which key the file is under (see SQLCipherManager::open).
  std::shared_ptr<LiveSQLCipherRepository> getOrCreateRepository(const std::string& databasePath,
                                                                 const SecureBytes& currentKey,
                                                                 const std::optional<SecureBytes>& pendingKey,
                                                                 const std::function<void(KeySettlement)>& settle);
  void evict(const std::string& databasePath);
  /// The slot's data and info databases; its index database is left alone.
  void evictSlot(const std::string& slotDirectory);
  void evictAll();
  /// Every cached path equal to the directory or below it (not a sibling sharing a prefix).
  void evictAllUnder(const std::string& directoryPrefix);

  std::shared_ptr<LiveSQLCipherRepository> getSlotDataRepository(const std::string& slotDirectory,
                                                                 const SecureBytes& encryptionKey);
  std::shared_ptr<LiveSQLCipherRepository> getSlotInfoRepository(const std::string& slotDirectory,
                                                                 const SecureBytes& encryptionKey);
  std::shared_ptr<LiveSQLCipherRepository> getSlotIndexRepository(const std::string& slotDirectory,
                                                                  const SecureBytes& encryptionKey);

  std::size_t cachedCount() const;

  /// Symbolic links resolved, "." and ".." and doubled separators removed.
  static std::string normalise(const std::string& path);
  static std::string joinPath(const std::string& directory, std::string_view fileName);

 private:
  void evictLocked(const std::string& normalisedPath);

  mutable std::mutex lock_;
  std::map<std::string, Entry> cache_;
};

}  // namespace ob
