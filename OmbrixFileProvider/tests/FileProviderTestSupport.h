#pragma once
// A slot folder with a real SQLCipher "slot-data.db" under the test's OMBRIX_HOME, and an
// extension wired to in-memory stores, a manual clock and recorded signals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::fileprovider::testing {

inline std::filesystem::path freshFolder(const std::string& name) {
  static std::atomic<int> counter{0};
  const char* home = std::getenv("OMBRIX_HOME");
  std::filesystem::path base = home ? home : std::filesystem::temp_directory_path();
  auto dir = base / ("fp-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline SecureBytes key32(std::uint8_t fill = 0x11) { return SecureBytes(32, fill); }
inline SecureBytes seed64() { return SecureBytes(64, 0x22); }
inline SecureBytes slotRecord() { return SecureBytes(48, 0x33); }

inline FileManifest manifestRow(const std::string& id, std::optional<std::string> parent, std::optional<std::string> name,
                                FileType type = FileType::file, std::int64_t createdSecs = 1'700'000'000) {
  FileManifest m;
  m.id = id;
  m.parentId = std::move(parent);
  m.fileName = std::move(name);
  m.type = type;
  m.status = FileStatus::active;
  m.pullStatus = FileManifestPullStatus::pulled;
  m.currentVersion = "v1";
  m.path = id;
  m.createdTime = Timestamp(std::chrono::seconds(createdSecs));
  m.lastUpdatedTime = m.createdTime;
  m.originalSize = 5;
  m.isSync = true;
  return m;
}

struct ExtensionFixture {
  std::filesystem::path root = freshFolder("ext");
  std::filesystem::path slot = root / "slot";
  ManualClock clock;
  RuntimeSecretStore secrets;
  SQLCipherKeychainHelper helper;
  VaultKeyManager keyManager{clock, helper};
  std::optional<security::VaultKeyBundle> bundle;
  int bundleDeletes = 0;
  std::optional<std::string> vaultType;
  std::mutex signalLock;
  std::vector<std::vector<std::string>> signals;
  int keysClearedCalls = 0;
  std::shared_ptr<platform::UserDefaults> defaults =
      std::make_shared<platform::UserDefaults>(root / "group-defaults.json");

  ExtensionEnvironment environment() {
    ExtensionEnvironment e;
    e.clock = &clock;
    e.secrets = &secrets;
    e.keychainHelper = &helper;
    e.keyManager = &keyManager;
    e.loadKeyBundle = [this](const std::string&) { return bundle; };
    e.deleteKeyBundle = [this](const std::string&) {
      ++bundleDeletes;
      bundle.reset();
    };
    e.groupDefaults = [this] { return defaults; };
    e.vaultType = [this](auto&&...) { return vaultType; };
    e.signal = [this](const std::vector<std::string>& c) {
      std::lock_guard lock(signalLock);
      signals.push_back(c);
    };
    e.keysCleared = [this] { ++keysClearedCalls; };
    return e;
  }

  std::shared_ptr<FileProviderExtension> make(const std::string& identifier =
                                                  "com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1") {
    return FileProviderExtension::create(DomainIdentity::parse(identifier), slot, environment());
  }

  void write(const std::vector<FileManifest>& rows, const SecureBytes& key = key32()) {
    auto repo = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), key);
    repo->ensureTableExists<FileManifest>();
    for (const auto& r : rows) repo->createOrReplace(r);
  }
  void sql(const std::string& statement, const SecureBytes& key = key32()) {
    auto repo = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), key);
    repo->executeSQL(statement);
  }
};

inline std::vector<std::string> names(const std::vector<FileProviderItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.filename());
  return out;
}

// The application's side of the channel: records every context-menu notice delivered.
struct MenuRecorder final : ob::OBSharedNotificationManagerDelegate {
  std::vector<ob::FinderContextMenuNotification> received;
  void notificationManagerVaultStateChanged(ob::OBSharedNotificationManager&, const std::string&, bool) override {}
  void notificationManagerFileChanged(ob::OBSharedNotificationManager&, const std::string&, const std::string&,
                                      const std::string&, const std::string&, const ob::NotificationMetadata&) override {}
  void notificationManagerConnectionStateChanged(ob::OBSharedNotificationManager&, bool) override {}
  void notificationManagerFinderMenuContext(ob::OBSharedNotificationManager&,
                                            const ob::FinderContextMenuNotification& n) override {
    received.push_back(n);
  }
};

}  // namespace ob::fileprovider::testing
