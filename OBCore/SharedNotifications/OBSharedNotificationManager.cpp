#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Files/FileUtilities.h"

namespace ob {

namespace fs = std::filesystem;
namespace C = OBSharedNotificationConstants;
using SharedNotificationFiles::escapedForLog;

namespace {

constexpr std::size_t kMaxNotificationFileSize = 64 * 1024;

double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string describe(const std::exception& e) {
  if (auto* n = dynamic_cast<const OBSharedNotificationError*>(&e)) return n->errorDescription();
  return e.what();
}

// What reading one notification file gave.
struct FileRead {
  enum class Outcome { ok, readError, unacceptable } outcome = Outcome::ok;
  std::string bytes;
  std::string error;
};

// Opens without following a link or blocking on a FIFO and accepts only a small regular
// file of this user: anything else counts as undecodable.
FileRead readNotificationFile(const fs::path& file) {
  FileRead r;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    r.outcome = err == ELOOP ? FileRead::Outcome::unacceptable : FileRead::Outcome::readError;
    r.error = err == ELOOP ? "The notification file is a symbolic link" : std::strerror(err);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.outcome = FileRead::Outcome::readError;
    r.error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.outcome = FileRead::Outcome::unacceptable;
    r.error = "The notification file is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    r.outcome = FileRead::Outcome::unacceptable;
    r.error = "The notification file belongs to another user";
  } else if (static_cast<std::size_t>(st.st_size) > kMaxNotificationFileSize) {
    r.outcome = FileRead::Outcome::unacceptable;
    r.error = "The notification file is too large";
  } else {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        r.bytes.append(buf, static_cast<std::size_t>(n));
        if (r.bytes.size() > kMaxNotificationFileSize) {
          r.outcome = FileRead::Outcome::unacceptable;
          r.error = "The notification file is too large";
          break;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.outcome = FileRead::Outcome::readError;
        r.error = std::strerror(errno);
      }
      break;
    }
  }
  ::close(fd);
  return r;
}

// Removes the file; the error text when it could not.
std::optional<std::string> removeFile(const fs::path& file) {
  if (::unlink(file.c_str()) == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

// The folder exists as a real folder of ours (0700), or this throws: a link or a file at its
// path is never followed or replaced.
void ensureNotificationsDirectory(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
      throw OBSharedNotificationError(OBSharedNotificationError::Code::directoryCreationFailed);
    }
  }
  try {
    platform::ensureDirectory(dir, 0700);
  } catch (const std::exception&) {
    throw OBSharedNotificationError(OBSharedNotificationError::Code::directoryCreationFailed);
  }
}

// Runs `fn` on the main queue and waits for it (inline when already there).
void runOnMainAndWait(const std::function<void()>& fn) {
  auto& main = MainQueue::shared();
  if (main.isMainThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  main.post([fn, done] {
    try {
      fn();
    } catch (...) {
    }
    done->set_value();
  });
  finished.wait();
}

}  // namespace

// MARK: - Construction

OBSharedNotificationManager& OBSharedNotificationManager::shared() {
  // Reachable from the watcher and pool threads until exit, so never destroyed.
  static NeverDestroyed<std::shared_ptr<OBSharedNotificationManager>> instance(
      make(AppConfiguration::bundleIdentifier(),
           [] { return platform::groupContainerPath(AppConfiguration::appGroupIdentifier()); }));
  return *instance.get();
}

std::shared_ptr<OBSharedNotificationManager> OBSharedNotificationManager::make(const std::string& bundleIdentifier,
                                                                               ContainerLookup container) {
  return std::shared_ptr<OBSharedNotificationManager>(
      new OBSharedNotificationManager(bundleIdentifier, std::move(container)));
}

std::string OBSharedNotificationManager::componentIdFor(const std::string& bundleIdentifier) {
  return std::string(bundleIdentifier.find("fileprovider") != std::string::npos ? C::Component::fileProvider
                                                                                : C::Component::hostApp);
}

OBSharedNotificationManager::OBSharedNotificationManager(std::string bundleIdentifier, ContainerLookup container)
    : container_(std::move(container)) {
  info("OBSharedNotificationManager: init");
  componentId_ = componentIdFor(bundleIdentifier);
  info("OBSharedNotificationManager: Component ID determined as: " + componentId_);
}

OBSharedNotificationManager::~OBSharedNotificationManager() { directoryWatcher_.reset(); }

void OBSharedNotificationManager::info(const std::string& line) const { OB_LOG_INFO(logCategory_, line); }
void OBSharedNotificationManager::debug(const std::string& line) const { OB_LOG_DEBUG(logCategory_, line); }
void OBSharedNotificationManager::warning(const std::string& line) const { OB_LOG_WARNING(logCategory_, line); }

std::optional<fs::path> OBSharedNotificationManager::notificationsDirectoryURL() const {
  std::optional<fs::path> root = container_ ? container_() : std::nullopt;
  if (!root) {
    info("❌ Failed to get shared container URL for App Group: " + AppConfiguration::appGroupIdentifier());
    return std::nullopt;
  }
  return *root / "notifications";
}

// MARK: - Delegates

std::shared_ptr<OBSharedNotificationManagerDelegate> OBSharedNotificationManager::globalDelegate() const {
  std::lock_guard g(globalLock_);
  return globalDelegate_.lock();
}

void OBSharedNotificationManager::setGlobalDelegate(
    const std::shared_ptr<OBSharedNotificationManagerDelegate>& delegate) {
  std::lock_guard g(globalLock_);
  globalDelegate_ = delegate;
}

void OBSharedNotificationManager::addDelegate(const std::shared_ptr<OBSharedNotificationManagerDelegate>& delegate,
                                              const std::string& vaultName) {
  std::lock_guard g(delegateLock_);
  vaultDelegates_[vaultName] = delegate;
  info("📁 OBSharedNotificationManager: Added delegate for vault '" + escapedForLog(vaultName) +
       "' (total: " + std::to_string(vaultDelegates_.size()) + ")");
}

void OBSharedNotificationManager::removeDelegate(const std::string& vaultName) {
  std::lock_guard g(delegateLock_);
  vaultDelegates_.erase(vaultName);
  info("📁 OBSharedNotificationManager: Removed delegate for vault '" + escapedForLog(vaultName) +
       "' (total: " + std::to_string(vaultDelegates_.size()) + ")");
}

std::shared_ptr<OBSharedNotificationManagerDelegate> OBSharedNotificationManager::delegate(
    const std::string& vaultName) const {
  std::lock_guard g(delegateLock_);
  auto it = vaultDelegates_.find(vaultName);
  return it == vaultDelegates_.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<OBSharedNotificationManagerDelegate>> OBSharedNotificationManager::liveVaultDelegates()
    const {
  std::vector<std::shared_ptr<OBSharedNotificationManagerDelegate>> out;
  std::lock_guard g(delegateLock_);
  for (const auto& [name, weak] : vaultDelegates_) {
    if (auto d = weak.lock()) out.push_back(std::move(d));
  }
  return out;
}

// MARK: - Start and stop

void OBSharedNotificationManager::start() {
  if (isMonitoring_) {
    info("📁 OBSharedNotificationManager: Already monitoring, skipping duplicate start");
    return;
  }
  info("📁 OBSharedNotificationManager: Starting shared notification system...");
  isMonitoring_ = true;
  setupFileBasedCommunication();
}

void OBSharedNotificationManager::stop() {
  info("📁 OBSharedNotificationManager: Stopping shared notification system...");
  isConnected_.set(false);
  isMonitoring_ = false;
  if (directoryWatcher_) {
    directoryWatcher_->stop();
    directoryWatcher_.reset();
  }
  for (auto& d : liveVaultDelegates()) d->notificationManagerConnectionStateChanged(*this, false);
  if (auto g = globalDelegate()) g->notificationManagerConnectionStateChanged(*this, false);
}

// MARK: - Sending

std::future<bool> OBSharedNotificationManager::notifyVaultUnlocked(const std::string& vaultName) {
  info("🔓 OBSharedNotificationManager: notifyVaultUnlocked called for '" + escapedForLog(vaultName) +
       "' - componentId: " + componentId_);
  return TaskPool::shared().submit(
      [self = shared_from_this(), vaultName] { return self->writeVaultStateNotification(vaultName, true); });
}

std::future<bool> OBSharedNotificationManager::notifyVaultLocked(const std::string& vaultName) {
  info("🔒 OBSharedNotificationManager: notifyVaultLocked called for '" + escapedForLog(vaultName) +
       "' - componentId: " + componentId_);
  return TaskPool::shared().submit(
      [self = shared_from_this(), vaultName] { return self->writeVaultStateNotification(vaultName, false); });
}

std::future<bool> OBSharedNotificationManager::notifyFileChanged(const std::string& vaultName,
                                                                 const std::string& slotName,
                                                                 const std::string& filePath,
                                                                 const std::string& changeType,
                                                                 const NotificationMetadata& metadata) {
  info("📄 OBSharedNotificationManager: notifyFileChanged called for '" + escapedForLog(vaultName) +
       "' - file: " + escapedForLog(filePath));
  return TaskPool::shared().submit([self = shared_from_this(), vaultName, slotName, filePath, changeType, metadata] {
    return self->writeFileChangeNotification(vaultName, slotName, filePath, changeType, metadata);
  });
}

std::future<void> OBSharedNotificationManager::notifyFinderMenu(
    const FinderContextMenuNotification& contextMenuNotification) {
  return TaskPool::shared().submit([self = shared_from_this(), n = contextMenuNotification] {
    (void)self->writeFinderContextMenuNotification(n);
  });
}

std::future<bool> OBSharedNotificationManager::notifyForceSync() {
  info("🔄 OBSharedNotificationManager: notifyForceSync called - componentId: " + componentId_);
  return TaskPool::shared().submit([self = shared_from_this()] { return self->writeForceSyncNotification(); });
}

bool OBSharedNotificationManager::writeNotification(std::string_view pattern,
                                                    const std::function<std::string()>& encode,
                                                    std::string_view startLine, std::string_view noDirectoryLine,
                                                    std::string_view failureLine, std::string_view writtenLine) {
  if (!startLine.empty()) info(std::string(startLine));
  const auto dir = notificationsDirectoryURL();
  if (!dir) {
    if (!noDirectoryLine.empty()) info(std::string(noDirectoryLine));
    return false;
  }
  try {
    ensureNotificationsDirectory(*dir);
    const std::string json = encode();
    const std::string name = SharedNotificationFiles::makeFileName(componentId_, pattern);
    platform::writeFileAtomically(*dir / name, json, 0600);
    info("✅ " + tag() + std::string(writtenLine) + name);
    return true;
  } catch (const std::exception& e) {
    info(std::string(failureLine) + describe(e));
    return false;
  }
}

bool OBSharedNotificationManager::writeVaultStateNotification(const std::string& vaultName, bool isUnlocked) {
  return writeNotification(
      C::NotificationPattern::vaultState,
      [&] {
        VaultStateNotification n{componentId_, vaultName, isUnlocked, secondsSince1970()};
        return n.encode();
      },
      "📁 Writing vault state notification to shared container...", "❌ Failed to get notifications directory URL",
      "❌ Failed to write vault state notification: ", " Vault state notification written: ");
}

bool OBSharedNotificationManager::writeFileChangeNotification(const std::string& vaultName,
                                                              const std::string& slotName,
                                                              const std::string& filePath,
                                                              const std::string& changeType,
                                                              const NotificationMetadata& metadata) {
  return writeNotification(
      C::NotificationPattern::fileChange,
      [&] {
        FileChangeNotification n{componentId_, vaultName, slotName, filePath, changeType, metadata, secondsSince1970()};
        return n.encode();
      },
      "📁 Writing file change notification to shared container...", "❌ Failed to get notifications directory URL",
      "❌ Failed to write file change notification: ", " File change notification written: ");
}

bool OBSharedNotificationManager::writeFinderContextMenuNotification(const FinderContextMenuNotification& notification) {
  return writeNotification(
      C::finderMenuPattern,
      [&] {
        FinderContextMenuNotification n = notification;
        n.source = componentId_;
        return n.encode();
      },
      "📁 Writing Finder context menu notification to shared container...",
      "❌ Failed to get notifications directory URL", "❌ Failed to write Finder context menu notification: ",
      " Finder context menu notification written: ");
}

bool OBSharedNotificationManager::writeForceSyncNotification() {
  return writeNotification(
      C::NotificationPattern::forceSync,
      [&] {
        ForceSyncNotification n{componentId_, secondsSince1970()};
        return n.encode();
      },
      "", "", "❌ Failed to write force sync notification: ", " Force sync notification written: ");
}

// MARK: - Monitoring and scan

void OBSharedNotificationManager::setupFileBasedCommunication() {
  info("📁 Setting up file-based communication...");
  info("📁 Component ID is: " + componentId_);
  isConnected_.set(true);
  info("📁 About to start notification monitoring...");
  startFileBasedNotificationMonitoring();
  info("📁 Notification monitoring started");
  for (auto& d : liveVaultDelegates()) d->notificationManagerConnectionStateChanged(*this, true);
  if (auto g = globalDelegate()) g->notificationManagerConnectionStateChanged(*this, true);
  info("✅ File-based communication setup completed");
}

void OBSharedNotificationManager::startFileBasedNotificationMonitoring() {
  info("📁 startFileBasedNotificationMonitoring called");
  const auto dir = notificationsDirectoryURL();
  if (!dir) {
    info("❌ Failed to get notifications directory URL");
    return;
  }
  try {
    ensureNotificationsDirectory(*dir);
  } catch (const std::exception& e) {
    info("❌ Failed to create notifications directory: " + describe(e));
    return;
  }
  std::weak_ptr<OBSharedNotificationManager> weak = weak_from_this();
  directoryWatcher_ = std::make_unique<OBDirectoryWatcher>(*dir, [weak] {
    if (auto self = weak.lock()) self->scheduleScan();
  });
  directoryWatcher_->start();
  info("📁 Directory watcher started for: " + dir->string());
}

void OBSharedNotificationManager::scheduleScan() {
  // One scan queued at a time; a change during a scan queues the next one, so a file that
  // arrives mid-scan is handed over by that later scan.
  if (scanQueued_.exchange(true)) return;
  scanQueue_.post([self = shared_from_this()]() mutable {
    self->scanQueued_ = false;
    self->processPendingNotifications();
    // The last reference may be this one: let it go outside the queue's own task.
    TaskPool::shared().post([keep = std::move(self)] {});
  });
}

void OBSharedNotificationManager::waitForScans() { scanQueue_.waitIdle(); }

void OBSharedNotificationManager::processPendingNotifications() {
  const auto dir = notificationsDirectoryURL();
  if (!dir) return;
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) {
    info("❌ Error processing pending notifications: " + ec.message());
    return;
  }
  const std::string own = componentId_;
  for (const auto& entry : entries) {
    const auto kind = SharedNotificationFiles::selectKind(own, entry.filename().string());
    if (!kind) continue;
    switch (*kind) {
      case SharedNotificationKind::vaultState: processVaultStateNotification(entry); break;
      case SharedNotificationKind::fileChange: processFileChangeNotification(entry); break;
      case SharedNotificationKind::finderMenu: processFinderContextMenuNotification(entry); break;
      case SharedNotificationKind::forceSync: processForceSyncNotification(entry); break;
    }
  }
}

// MARK: - Processing

namespace {
bool isAcceptedSender(const std::string& source) {
  return source == C::Component::hostApp || source == C::Component::fileProvider;
}
}  // namespace

void OBSharedNotificationManager::processVaultStateNotification(const fs::path& file) {
  const std::string errorLine = "❌ " + tag() + " Error processing vault state notification: ";
  const FileRead read = readNotificationFile(file);
  if (read.outcome == FileRead::Outcome::readError) {
    info(errorLine + read.error);  // a read error keeps the file for a later scan
    return;
  }
  std::optional<VaultStateNotification> n;
  try {
    if (read.outcome == FileRead::Outcome::unacceptable) throw std::runtime_error(read.error);
    n = VaultStateNotification::decode(read.bytes);
  } catch (const std::exception& e) {
    // No process could ever decode it: remove it rather than fail at every scan.
    info(errorLine + describe(e));
    (void)removeFile(file);
    return;
  }
  if (n->source == componentId_) {
    info("🔄 " + tag() + " Ignoring vault state notification from self");
    if (auto err = removeFile(file)) info(errorLine + *err);
    return;
  }
  if (!isAcceptedSender(n->source)) {
    warning("⚠️ " + tag() + " Ignoring vault state notification from unexpected source: " +
            escapedForLog(n->source));
    if (auto err = removeFile(file)) info(errorLine + *err);
    return;
  }
  auto vaultDelegate = delegate(n->vaultName);
  if (!vaultDelegate && !globalDelegate()) {
    debug("↪️ " + tag() + " No delegate for vault '" + escapedForLog(n->vaultName) +
          "' in this process — leaving notification for owning process");
    return;
  }
  info("📥 " + tag() + " Received vault state notification from [" + n->source + "]: " + escapedForLog(n->vaultName) +
       " - " + (n->isUnlocked ? "unlocked" : "locked"));
  runOnMainAndWait([&] {
    if (vaultDelegate) vaultDelegate->notificationManagerVaultStateChanged(*this, n->vaultName, n->isUnlocked);
    if (auto g = globalDelegate()) g->notificationManagerVaultStateChanged(*this, n->vaultName, n->isUnlocked);
  });
  if (auto err = removeFile(file)) {
    info(errorLine + *err);
    return;
  }
  info("✅ " + tag() + " Dispatched and removed vault state notification file: " + file.filename().string());
}

void OBSharedNotificationManager::processFileChangeNotification(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string errorLine = "❌ " + tag() + " Error processing file change notification: ";
  const auto failure = [&](const std::string& why) {
    info(errorLine + why);
    (void)removeFile(file);
    info("🗑️ " + tag() + " Removed corrupted notification file: " + name);
  };
  const FileRead read = readNotificationFile(file);
  if (read.outcome != FileRead::Outcome::ok) return failure(read.error);
  if (read.bytes.empty()) {
    warning("⚠️ " + tag() + " Skipping empty notification file: " + name);
    (void)removeFile(file);
    return;
  }
  std::optional<FileChangeNotification> n;
  try {
    n = FileChangeNotification::decode(read.bytes);
  } catch (const std::exception& e) {
    return failure(describe(e));
  }
  if (n->source == componentId_) {
    debug("🔄 " + tag() + " Ignoring file change notification from self");
    if (auto err = removeFile(file)) {
      warning("⚠️ Failed to remove self-notification file: " + *err);
    } else {
      debug("🗑️ Removed self-notification file: " + name);
    }
    return;
  }
  if (!isAcceptedSender(n->source)) {
    warning("⚠️ " + tag() + " Ignoring file change notification from unexpected source: " +
            escapedForLog(n->source));
    if (auto err = removeFile(file)) failure(*err);
    return;
  }
  auto vaultDelegate = delegate(n->vaultName);
  if (!vaultDelegate && !globalDelegate()) {
    debug("↪️ " + tag() + " No delegate for vault '" + escapedForLog(n->vaultName) +
          "' in this process — leaving notification for owning process");
    return;
  }
  info("📥 " + tag() + " Received file change notification from [" + n->source + "]: " +
       escapedForLog(n->vaultName) + " - " + escapedForLog(n->filePath));
  MainQueue::shared().post([self = shared_from_this(), vaultDelegate, payload = *n] {
    if (vaultDelegate) {
      vaultDelegate->notificationManagerFileChanged(*self, payload.vaultName, payload.slotName, payload.filePath,
                                                    payload.changeType, payload.metadata);
    }
    if (auto g = self->globalDelegate()) {
      g->notificationManagerFileChanged(*self, payload.vaultName, payload.slotName, payload.filePath,
                                        payload.changeType, payload.metadata);
    }
  });
  if (auto err = removeFile(file)) return failure(*err);
  info("✅ " + tag() + " Dispatched and removed file change notification file: " + name);
}

void OBSharedNotificationManager::processFinderContextMenuNotification(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string errorLine = "❌ " + tag() + " Error processing Finder context menu notification: ";
  const auto failure = [&](const std::string& why) {
    info(errorLine + why);
    (void)removeFile(file);
    info("🗑️ " + tag() + " Removed corrupted notification file: " + name);
  };
  const FileRead read = readNotificationFile(file);
  if (read.outcome != FileRead::Outcome::ok) return failure(read.error);
  if (read.bytes.empty()) {
    warning("⚠️ " + tag() + " Skipping empty notification file: " + name);
    (void)removeFile(file);
    return;
  }
  std::optional<FinderContextMenuNotification> n;
  try {
    n.emplace(FinderContextMenuNotification::decode(read.bytes));
  } catch (const std::exception& e) {
    return failure(describe(e));
  }
  if (n->source == componentId_) {
    if (auto err = removeFile(file)) {
      warning("⚠️ Failed to remove self-notification file: " + *err);
    } else {
      debug("🗑️ Removed self-notification file: " + name);
    }
    return;
  }
  if (!isAcceptedSender(n->source)) {
    if (auto err = removeFile(file)) failure(*err);
    return;
  }
  auto vaultDelegate = delegate(n->vaultName);
  info("📥 " + tag() + " Received Finder context menu notification from [" + n->source + "]: " +
       escapedForLog(n->vaultName) + " - " + escapedForLog(n->slotName));
  MainQueue::shared().post([self = shared_from_this(), vaultDelegate, payload = *n] {
    if (vaultDelegate) vaultDelegate->notificationManagerFinderMenuContext(*self, payload);
    if (auto g = self->globalDelegate()) g->notificationManagerFinderMenuContext(*self, payload);
  });
  if (auto err = removeFile(file)) return failure(*err);
  info("✅ " + tag() + " Processed and removed Finder context menu notification file: " + name);
}

void OBSharedNotificationManager::processForceSyncNotification(const fs::path& file) {
  const std::string errorLine = "❌ " + tag() + " Error processing force sync notification: ";
  const auto failure = [&](const std::string& why) {
    info(errorLine + why);
    (void)removeFile(file);
  };
  const FileRead read = readNotificationFile(file);
  if (read.outcome != FileRead::Outcome::ok) return failure(read.error);
  std::optional<ForceSyncNotification> n;
  try {
    n = ForceSyncNotification::decode(read.bytes);
  } catch (const std::exception& e) {
    return failure(describe(e));
  }
  if (n->source == componentId_) {
    if (auto err = removeFile(file)) failure(*err);
    return;
  }
  // Only the other program may ask for a sync; anything else is removed undelivered.
  if (!isAcceptedSender(n->source)) {
    warning("⚠️ " + tag() + " Ignoring force sync notification from unexpected source: " +
            escapedForLog(n->source));
    if (auto err = removeFile(file)) failure(*err);
    return;
  }
  info("📥 " + tag() + " Received force sync notification from [" + n->source + "]");
  runOnMainAndWait([&] {
    for (auto& d : liveVaultDelegates()) d->notificationManagerForceSyncRequested(*this);
    if (auto g = globalDelegate()) g->notificationManagerForceSyncRequested(*this);
  });
  if (auto err = removeFile(file)) return failure(*err);
  info("✅ " + tag() + " Processed force sync notification");
}

}  // namespace ob
