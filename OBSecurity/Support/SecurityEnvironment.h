#pragma once
// What the security module needs from its surroundings, in one replaceable place: the
// program's bundle identifier and application group (bundle configuration), and the two
// secret stores behind the keychain (the current one and the legacy one). Production uses
// the Secret Service for both stores; tests install in-memory stores and fixed identifiers.

#include <functional>
#include <memory>
#include <string>

#include "Platform/Secrets/SecretStore.h"

namespace ob::security {

class SecurityEnvironment {
 public:
  /// The running program's bundle identifier; empty when none is configured.
  static std::string bundleIdentifier();
  /// The bundle configuration value "APP_GROUP_ID", read anew at each call; empty when unset.
  static std::string appGroupIdentifier();
  static std::shared_ptr<platform::SecretStore> keychainStore();
  static std::shared_ptr<platform::SecretStore> legacyKeychainStore();

  static void setBundleIdentifierProvider(std::function<std::string()> provider);
  static void setAppGroupIdentifierProvider(std::function<std::string()> provider);
  static void setStores(std::shared_ptr<platform::SecretStore> current,
                        std::shared_ptr<platform::SecretStore> legacy);
  /// Back to the configured identifiers and the Secret Service stores.
  static void reset();
};

}  // namespace ob::security
