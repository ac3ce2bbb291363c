#pragma once
// The real secret store: items of the freedesktop Secret Service (gnome-keyring, KWallet…)
// reached through libsecret. Items live in the default collection under one schema name, so
// two stores with different schema names never see each other's items (the legacy keychain
// is such a second store). Without a reachable Secret Service every call throws
// `SecretStoreError` with `SecretStatus::notAvailable`; there is no fallback to a file.
// Calls are serialised by an internal lock and block on D-Bus.
//
// The Secret Service has no "create unless present": `add` and `replace` look first and then
// create. Given a lock file (in the group container, which both programs share) that check
// and create run under an exclusive `flock` of it, waited for at most `lockTimeout`, so two
// programs creating one item at once end with one item. A read that finds several items of
// one account with different values throws `duplicateItem` rather than pick one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Secrets/SecretStore.h"

namespace ob::platform {

class LibsecretSecretStore final : public SecretStore {
 public:
  /// The schema of the application's keychain items.
  static constexpr const char* kDefaultSchema = "com.ombrix.Keychain";
  /// The schema of items written by earlier versions (the legacy keychain).
  static constexpr const char* kLegacySchema = "com.ombrix.LegacyKeychain";

  explicit LibsecretSecretStore(std::string schemaName = kDefaultSchema,
                                std::optional<std::filesystem::path> lockFile = std::nullopt,
                                std::chrono::milliseconds lockTimeout = std::chrono::seconds(10));
  ~LibsecretSecretStore() override;
  LibsecretSecretStore(const LibsecretSecretStore&) = delete;
  LibsecretSecretStore& operator=(const LibsecretSecretStore&) = delete;

  void add(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) override;
  void replace(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) override;
  bool update(const SecretQuery& key, std::optional<ByteView> data,
              std::optional<SecretAttributes> attributes) override;
  std::optional<SecretItem> read(const SecretQuery& query) override;
  std::size_t remove(const SecretQuery& query) override;
  bool isAvailable() override;

  const std::string& schemaName() const { return schemaName_; }

  /// Test hook: runs between the look for an existing item and the creation of a new one.
  void setBeforeCreateHookForTesting(std::function<void()> hook);

 private:
  struct Impl;
  class CreateLock;
  std::string schemaName_;
  std::optional<std::filesystem::path> lockFile_;
  std::chrono::milliseconds lockTimeout_;
  std::function<void()> beforeCreate_;
  std::unique_ptr<Impl> impl_;
  std::mutex lock_;
};

}  // namespace ob::platform
