#pragma once
// The extension's in-memory key store: one entry of handed-over secrets per store key
// (user | workspace | vault | slot, joined as they are). Nothing is written anywhere; every
// value lives in wiping buffers and dies with the entry or the process.
//
// Thread-safe: reads share a reader-writer lock, writes take it alone; a read made after a
// write (or `clear`) has returned sees it. Never fails, never logs.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob::fileprovider {

class RuntimeSecretStore {
 public:
  struct Secrets {
    std::optional<SecureBytes> vaultKey, encapSeed, slotEncrypted, rootDek, vaultPublicKey;
    bool isReadOnly = false;
  };

  static RuntimeSecretStore& shared();
  static std::string key(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
                         const std::string& slotName);

  /// Replaces the whole entry; `isReadOnly` carries over from the entry it replaces.
  void setSecrets(const std::string& key, std::optional<SecureBytes> vaultKey, std::optional<SecureBytes> encapSeed,
                  std::optional<SecureBytes> slotEncrypted, std::optional<SecureBytes> rootDek,
                  std::optional<SecureBytes> vaultPublicKey);
  std::optional<SecureBytes> vaultKey(const std::string& key) const;
  std::optional<SecureBytes> encapSeed(const std::string& key) const;
  std::optional<SecureBytes> slotEncrypted(const std::string& key) const;
  std::optional<SecureBytes> rootDek(const std::string& key) const;
  std::optional<SecureBytes> vaultPublicKey(const std::string& key) const;
  std::optional<bool> isReadOnly(const std::string& key) const;
  void clear(const std::string& key);
  std::size_t count() const;

 private:
  template <class F>
  std::optional<SecureBytes> field(const std::string& key, F get) const {
    std::shared_lock lock(lock_);
    auto it = store_.find(key);
    if (it == store_.end()) return std::nullopt;
    return get(it->second);
  }
  mutable std::shared_mutex lock_;
  std::map<std::string, Secrets> store_;
};

}  // namespace ob::fileprovider
