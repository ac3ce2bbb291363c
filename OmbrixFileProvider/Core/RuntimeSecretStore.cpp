#include "OmbrixFileProvider/Core/RuntimeSecretStore.h"

#include <mutex>


namespace ob::fileprovider {

RuntimeSecretStore& RuntimeSecretStore::shared() {
  static RuntimeSecretStore* store = new RuntimeSecretStore();
  return *store;
}

std::string RuntimeSecretStore::key(const std::string& userId, const std::string& workspaceId,
                                    const std::string& vaultName, const std::string& slotName) {
  return userId + "|" + workspaceId + "|" + vaultName + "|" + slotName;
}

void RuntimeSecretStore::setSecrets(const std::string& key, std::optional<SecureBytes> vaultKey,
                                    std::optional<SecureBytes> encapSeed, std::optional<SecureBytes> slotEncrypted,
                                    std::optional<SecureBytes> rootDek, std::optional<SecureBytes> vaultPublicKey) {
  std::unique_lock lock(lock_);
  bool readOnly = false;
  if (auto it = store_.find(key); it != store_.end()) readOnly = it->second.isReadOnly;
  store_[key] = Secrets{std::move(vaultKey), std::move(encapSeed), std::move(slotEncrypted), std::move(rootDek),
                        std::move(vaultPublicKey), readOnly};
}

std::optional<SecureBytes> RuntimeSecretStore::vaultKey(const std::string& key) const {
  return field(key, [](const Secrets& s) { return s.vaultKey; });
}
std::optional<SecureBytes> RuntimeSecretStore::encapSeed(const std::string& key) const {
  return field(key, [](const Secrets& s) { return s.encapSeed; });
}
std::optional<SecureBytes> RuntimeSecretStore::slotEncrypted(const std::string& key) const {
  return field(key, [](const Secrets& s) { return s.slotEncrypted; });
}
std::optional<SecureBytes> RuntimeSecretStore::rootDek(const std::string& key) const {
  return field(key, [](const Secrets& s) { return s.rootDek; });
}
std::optional<SecureBytes> RuntimeSecretStore::vaultPublicKey(const std::string& key) const {
  return field(key, [](const Secrets& s) { return s.vaultPublicKey; });
}
std::optional<bool> RuntimeSecretStore::isReadOnly(const std::string& key) const {
  std::shared_lock lock(lock_);
  auto it = store_.find(key);
  if (it == store_.end()) return std::nullopt;
  return it->second.isReadOnly;
}

void RuntimeSecretStore::clear(const std::string& key) {
  std::unique_lock lock(lock_);
  store_.erase(key);
}

std::size_t RuntimeSecretStore::count() const {
  std::shared_lock lock(lock_);
  return store_.size();
}

}  // namespace ob::fileprovider
