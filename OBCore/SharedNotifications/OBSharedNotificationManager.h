#pragma once
// The one object through which a program takes part in the file-based notification channel
// between the application ("host_app") and the file-system extension ("file_provider").
//
// Sending: each notify call writes one new file (0600, atomically) into the group
// container's "notifications" folder (0700) on the shared `TaskPool` and yields whether the
// file was written; it needs no `start()`.
// Receiving: `start()` watches the folder; each change schedules a scan on one serial queue
// (a change during a scan schedules another, so a file arriving mid-scan is handed over by
// the next scan; no scan runs at start). A scan picks the other program's files by exact
// name, opens each without following links, accepts only small regular files of this user,
// and delivers on `MainQueue::shared()`.
//
// Everything in a notification file comes from another process of the user: delegates get
// vault names, slot names, paths and metadata as untrusted text, never to be used as a path
// or in SQL unchecked.
//
// Threads: delegates are held weakly; the delegate lock is never held during a call.
// `start()` and `stop()` come from the program's set-up code, not concurrently.
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Observable.h"
#include "OBCore/Concurrency/SerialQueue.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/SharedNotifications/OBDirectoryWatcher.h"
#include "OBCore/SharedNotifications/SharedNotificationRecords.h"

namespace ob {

class OBSharedNotificationManager;

class OBSharedNotificationManagerDelegate {
 public:
  virtual ~OBSharedNotificationManagerDelegate() = default;
  virtual void notificationManagerVaultStateChanged(OBSharedNotificationManager& manager,
                                                    const std::string& vaultName, bool isUnlocked) = 0;
  virtual void notificationManagerFileChanged(OBSharedNotificationManager& manager, const std::string& vaultName,
                                              const std::string& slotName, const std::string& filePath,
                                              const std::string& changeType,
                                              const NotificationMetadata& metadata) = 0;
  virtual void notificationManagerConnectionStateChanged(OBSharedNotificationManager& manager,
                                                         bool connected) = 0;
  virtual void notificationManagerFinderMenuContext(OBSharedNotificationManager& manager,
                                                    const FinderContextMenuNotification& notification) = 0;
  virtual void notificationManagerForceSyncRequested(OBSharedNotificationManager& /*manager*/) {}
};

class OBSharedNotificationManager : public std::enable_shared_from_this<OBSharedNotificationManager> {
 public:
  /// Gives the group container folder, or nothing when it cannot be reached.
  using ContainerLookup = std::function<std::optional<std::filesystem::path>()>;

  /// The program's one instance: identity from the bundle identifier, container from the
  /// bundle's "APP_GROUP_ID". Never destroyed.
  static OBSharedNotificationManager& shared();
  /// A manager of its own (tests, the second side of a test): `bundleIdentifier` decides the
  /// component ("file_provider" when it contains "fileprovider", case-sensitive).
  static std::shared_ptr<OBSharedNotificationManager> make(const std::string& bundleIdentifier,
                                                           ContainerLookup container);
  static std::string componentIdFor(const std::string& bundleIdentifier);

  ~OBSharedNotificationManager();
  OBSharedNotificationManager(const OBSharedNotificationManager&) = delete;
  OBSharedNotificationManager& operator=(const OBSharedNotificationManager&) = delete;

  const CustomLogCategory& logCategory() const { return logCategory_; }
  const std::string& componentId() const { return componentId_; }
  Observable<bool>& isConnected() { return isConnected_; }
  bool isMonitoring() const { return isMonitoring_; }
  /// The "notifications" folder of the group container, worked out anew on every read and
  /// never created; nothing (after a log line) when the container cannot be reached.
  std::optional<std::filesystem::path> notificationsDirectoryURL() const;

  // Delegates
  std::shared_ptr<OBSharedNotificationManagerDelegate> globalDelegate() const;
  void setGlobalDelegate(const std::shared_ptr<OBSharedNotificationManagerDelegate>& delegate);
  void addDelegate(const std::shared_ptr<OBSharedNotificationManagerDelegate>& delegate,
                   const std::string& vaultName);
  void removeDelegate(const std::string& vaultName);
  std::shared_ptr<OBSharedNotificationManagerDelegate> delegate(const std::string& vaultName) const;
  std::vector<std::shared_ptr<OBSharedNotificationManagerDelegate>> liveVaultDelegates() const;

  void start();
  void stop();

  // Sending (each runs on the shared task pool; the future yields once the attempt ended)
  std::future<bool> notifyVaultUnlocked(const std::string& vaultName);
  std::future<bool> notifyVaultLocked(const std::string& vaultName);
  std::future<bool> notifyFileChanged(const std::string& vaultName, const std::string& slotName,
                                      const std::string& filePath, const std::string& changeType,
                                      const NotificationMetadata& metadata);
  std::future<void> notifyFinderMenu(const FinderContextMenuNotification& contextMenuNotification);
  std::future<bool> notifyForceSync();

  // Receiving (public so tests can drive one step)
  void setupFileBasedCommunication();
  void startFileBasedNotificationMonitoring();
  /// One scan of the folder; blocks until every picked file was processed.
  void processPendingNotifications();
  void processVaultStateNotification(const std::filesystem::path& file);
  void processFileChangeNotification(const std::filesystem::path& file);
  void processFinderContextMenuNotification(const std::filesystem::path& file);
  void processForceSyncNotification(const std::filesystem::path& file);

  // Writers (blocking; never throw)
  bool writeVaultStateNotification(const std::string& vaultName, bool isUnlocked);
  bool writeFileChangeNotification(const std::string& vaultName, const std::string& slotName,
                                   const std::string& filePath, const std::string& changeType,
                                   const NotificationMetadata& metadata);
  bool writeFinderContextMenuNotification(const FinderContextMenuNotification& notification);
  bool writeForceSyncNotification();

  /// Waits until no scan is queued or running (tests).
  void waitForScans();

 private:
  OBSharedNotificationManager(std::string bundleIdentifier, ContainerLookup container);
  void scheduleScan();
  bool writeNotification(std::string_view pattern, const std::function<std::string()>& encode,
                         std::string_view startLine, std::string_view noDirectoryLine,
                         std::string_view failureLine, std::string_view writtenLine);
  void info(const std::string& line) const;
  void debug(const std::string& line) const;
  void warning(const std::string& line) const;
  std::string tag() const { return "[" + componentId_ + "]"; }

  CustomLogCategory logCategory_{"com.ombrix", "OBSharedNotificationManager"};
  ContainerLookup container_;
  mutable std::mutex delegateLock_;
  std::map<std::string, std::weak_ptr<OBSharedNotificationManagerDelegate>> vaultDelegates_;
  mutable std::mutex globalLock_;
  std::weak_ptr<OBSharedNotificationManagerDelegate> globalDelegate_;
  Observable<bool> isConnected_{false};
  std::atomic<bool> isMonitoring_{false};
  std::unique_ptr<OBDirectoryWatcher> directoryWatcher_;
  std::string componentId_;
  SerialQueue scanQueue_;
  std::atomic<bool> scanQueued_{false};
};

}  // namespace ob
