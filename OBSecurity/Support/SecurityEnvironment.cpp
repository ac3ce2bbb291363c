#include "OBSecurity/Support/SecurityEnvironment.h"

#include <mutex>

#include "OBCore/Configuration/AppConfiguration.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

namespace ob::security {

namespace {

struct State {
  std::mutex lock;
  std::function<std::string()> bundleId;
  std::function<std::string()> appGroup;
  std::shared_ptr<platform::SecretStore> current, legacy;
};

State& state() {
  static State s;
  return s;
}

// The lock that serialises check-and-create of items across the two programs: in the group
// container both share (else the data root, which is common to both as well).
std::optional<std::filesystem::path> storeLockFile() {
  auto folder = platform::groupContainerPath(SecurityEnvironment::appGroupIdentifier());
  if (!folder) folder = platform::programDataRoot();
  if (!folder) return std::nullopt;
  return *folder / ".secret-store.lock";
}

}  // namespace

std::string SecurityEnvironment::bundleIdentifier() {
  std::function<std::string()> f;
  {
    std::lock_guard g(state().lock);
    f = state().bundleId;
  }
  return f ? f() : AppConfiguration::bundleIdentifier();
}

std::string SecurityEnvironment::appGroupIdentifier() {
  std::function<std::string()> f;
  {
    std::lock_guard g(state().lock);
    f = state().appGroup;
  }
  return f ? f() : AppConfiguration::appGroupIdentifier();
}

std::shared_ptr<platform::SecretStore> SecurityEnvironment::keychainStore() {
  {
    std::lock_guard g(state().lock);
    if (state().current) return state().current;
  }
  auto made = std::make_shared<platform::LibsecretSecretStore>(platform::LibsecretSecretStore::kDefaultSchema,
                                                               storeLockFile());
  std::lock_guard g(state().lock);
  if (!state().current) state().current = std::move(made);
  return state().current;
}

std::shared_ptr<platform::SecretStore> SecurityEnvironment::legacyKeychainStore() {
  {
    std::lock_guard g(state().lock);
    if (state().legacy) return state().legacy;
  }
  auto made = std::make_shared<platform::LibsecretSecretStore>(platform::LibsecretSecretStore::kLegacySchema,
                                                               storeLockFile());
  std::lock_guard g(state().lock);
  if (!state().legacy) state().legacy = std::move(made);
  return state().legacy;
}

void SecurityEnvironment::setBundleIdentifierProvider(std::function<std::string()> provider) {
  std::lock_guard g(state().lock);
  state().bundleId = std::move(provider);
}
void SecurityEnvironment::setAppGroupIdentifierProvider(std::function<std::string()> provider) {
  std::lock_guard g(state().lock);
  state().appGroup = std::move(provider);
}
void SecurityEnvironment::setStores(std::shared_ptr<platform::SecretStore> current,
                                    std::shared_ptr<platform::SecretStore> legacy) {
  std::lock_guard g(state().lock);
  state().current = std::move(current);
  state().legacy = std::move(legacy);
}
void SecurityEnvironment::reset() {
  std::lock_guard g(state().lock);
  state().bundleId = nullptr;
  state().appGroup = nullptr;
  state().current.reset();
  state().legacy.reset();
}

}  // namespace ob::security
