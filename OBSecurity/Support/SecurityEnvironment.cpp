#include "OBSecurity/Support/SecurityEnvironment.h"

#include <mutex>

#include "OBCore/Configuration/AppConfiguration.h"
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
  std::lock_guard g(state().lock);
  if (!state().current) state().current = std::make_shared<platform::LibsecretSecretStore>();
  return state().current;
}

std::shared_ptr<platform::SecretStore> SecurityEnvironment::legacyKeychainStore() {
  std::lock_guard g(state().lock);
  if (!state().legacy)
    state().legacy = std::make_shared<platform::LibsecretSecretStore>(platform::LibsecretSecretStore::kLegacySchema);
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
