#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"

#include <filesystem>
#include <vector>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"

namespace ob {

namespace {

const CustomLogCategory& cacheCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.storage", "ConnectionCache");
  return c.get();
}

}  // namespace

SQLCipherConnectionCache& SQLCipherConnectionCache::shared() {
  static SQLCipherConnectionCache cache;
  return cache;
}

std::string SQLCipherConnectionCache::normalise(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string SQLCipherConnectionCache::joinPath(const std::string& directory, std::string_view fileName) {
  return (std::filesystem::path(directory) / std::filesystem::path(fileName)).string();
}

std::shared_ptr<LiveSQLCipherRepository> SQLCipherConnectionCache::getOrCreateRepository(
    const std::string& databasePath, const SecureBytes& encryptionKey) {
  return getOrCreateRepository(databasePath, encryptionKey, std::nullopt, nullptr);
}

std::shared_ptr<LiveSQLCipherRepository> SQLCipherConnectionCache::getOrCreateRepository(
    const std::string& databasePath, const SecureBytes& currentKey, const std::optional<SecureBytes>& pendingKey,
    const std::function<void(KeySettlement)>& settle) {
  std::lock_guard guard(lock_);
  if (!OBConnectionConfig::enableCachedConnection.load()) {
    OB_LOG_INFO(cacheCategory(), "🔐 Creating new connection (reuse disabled) for: " + databasePath);
    return LiveSQLCipherRepository::open(databasePath, currentKey, pendingKey, settle);
  }
  const std::string path = normalise(databasePath);
  if (auto it = cache_.find(path); it != cache_.end()) {
    auto& repo = it->second.repo;
    // The key the connection uses now: after a rekey the old key no longer matches.
    if (!repo->isClosed()) {
      std::optional<KeySettlement> match;
      if (repo->sqlCipherManager().usesKey(currentKey)) match = KeySettlement::currentKey;
      else if (pendingKey && repo->sqlCipherManager().usesKey(*pendingKey)) match = KeySettlement::pendingKey;
      if (match) {
        if (settle) settle(*match);
        return repo;
      }
    }
    if (repo->isClosed()) {
      OB_LOG_INFO(cacheCategory(), "🔐 Reopening closed connection for: " + path);
    } else {
      OB_LOG_INFO(cacheCategory(), "🔐 Key changed for " + path + " — closing stale connection and reopening");
    }
    // Forgotten, not closed: holders keep using it until they let go.
    cache_.erase(it);
  }
  OB_LOG_INFO(cacheCategory(), "🔐 Creating new connection for: " + path);
  KeySettlement used = KeySettlement::currentKey;
  auto repo = LiveSQLCipherRepository::open(path, currentKey, pendingKey, [&](KeySettlement s) { used = s; });
  cache_.insert_or_assign(path, Entry{used == KeySettlement::pendingKey ? *pendingKey : currentKey, repo});
  if (settle) settle(used);
  return repo;
}

void SQLCipherConnectionCache::evictLocked(const std::string& normalisedPath) {
  auto it = cache_.find(normalisedPath);
  if (it == cache_.end()) return;
  OB_LOG_INFO(cacheCategory(), "🔐 Evicting connection for: " + normalisedPath);
  auto repo = std::move(it->second.repo);
  cache_.erase(it);
  // The repository closes when its last holder (perhaps this one) lets go.
}

void SQLCipherConnectionCache::evict(const std::string& databasePath) {
  std::lock_guard guard(lock_);
  evictLocked(normalise(databasePath));
}

void SQLCipherConnectionCache::evictSlot(const std::string& slotDirectory) {
  std::lock_guard guard(lock_);
  evictLocked(normalise(joinPath(slotDirectory, slotDataFileName)));
  evictLocked(normalise(joinPath(slotDirectory, slotInfoFileName)));
}

void SQLCipherConnectionCache::evictAll() {
  std::lock_guard guard(lock_);
  if (cache_.empty()) return;
  OB_LOG_INFO(cacheCategory(), "🔐 Evicting ALL " + std::to_string(cache_.size()) + " cached connections");
  auto entries = std::move(cache_);
  cache_.clear();
}

void SQLCipherConnectionCache::evictAllUnder(const std::string& directoryPrefix) {
  std::lock_guard guard(lock_);
  const std::string prefix = normalise(directoryPrefix);
  const std::string below = prefix == "/" ? prefix : prefix + "/";
  std::vector<std::string> matches;
  for (const auto& [path, entry] : cache_)
    if (path == prefix || path.rfind(below, 0) == 0) matches.push_back(path);
  if (matches.empty()) return;
  OB_LOG_INFO(cacheCategory(), "🔐 Evicting " + std::to_string(matches.size()) + " connection(s) under: " + prefix);
  for (const auto& path : matches) cache_.erase(path);
}

std::shared_ptr<LiveSQLCipherRepository> SQLCipherConnectionCache::getSlotDataRepository(
    const std::string& slotDirectory, const SecureBytes& encryptionKey) {
  return getOrCreateRepository(joinPath(slotDirectory, slotDataFileName), encryptionKey);
}
std::shared_ptr<LiveSQLCipherRepository> SQLCipherConnectionCache::getSlotInfoRepository(
    const std::string& slotDirectory, const SecureBytes& encryptionKey) {
  return getOrCreateRepository(joinPath(slotDirectory, slotInfoFileName), encryptionKey);
}
std::shared_ptr<LiveSQLCipherRepository> SQLCipherConnectionCache::getSlotIndexRepository(
    const std::string& slotDirectory, const SecureBytes& encryptionKey) {
  return getOrCreateRepository(joinPath(slotDirectory, slotIndexFileName), encryptionKey);
}

std::size_t SQLCipherConnectionCache::cachedCount() const {
  std::lock_guard guard(lock_);
  return cache_.size();
}

}  // namespace ob
