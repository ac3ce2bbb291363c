// Finder's context actions: each becomes a context-menu notice for the application; the
// unmount of a received drive share also removes this domain.
#include <chrono>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace ob::fileprovider {

namespace {

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string withoutPathPrefix(const std::string& identifier) {
  return identifier.starts_with("path:") ? identifier.substr(5) : identifier;
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

void removeWithDomainManager(const std::string& domainIdentifier) {
  platform::FileProviderManager manager;
  manager.remove(domainIdentifier);
}

}  // namespace

void FileProviderExtension::startActionTask(std::function<void()> work) {
  {
    std::lock_guard lock(actionsLock_);
    ++actionsInFlight_;
  }
  // The task holds the extension so the count it ends is still there.
  auto task = [self = shared_from_this(), work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      OB_LOG_INFO(self->logCategory_, std::string("[FP] Custom action failed: ") + e.what());
    } catch (...) {
      OB_LOG_INFO(self->logCategory_, "[FP] Custom action failed");
    }
    std::lock_guard lock(self->actionsLock_);
    --self->actionsInFlight_;
    self->actionsDone_.notify_all();
  };
  if (env_.backgroundExecutor)
    env_.backgroundExecutor->post(std::move(task));
  else
    TaskPool::shared().post(std::move(task));
}

bool FileProviderExtension::waitForActions(std::chrono::milliseconds limit) {
  std::unique_lock lock(actionsLock_);
  return actionsDone_.wait_for(lock, limit, [this] { return actionsInFlight_ == 0; });
}

ActionOutcome FileProviderExtension::performAction(const std::string& actionIdentifier,
                                                   const std::vector<std::string>& itemIdentifiers,
                                                   Progress& progress) {
  using Status = ActionOutcome::Status;
  progress.totalUnitCount = 1;
  auto finish = [&progress](Status status, std::string message) {
    progress.completedUnitCount = 1;
    return ActionOutcome{status, std::move(message)};
  };
  if (auto problem = finderActionRequestProblem(actionIdentifier, itemIdentifiers)) {
    OB_LOG_INFO(logCategory_, "[FP] Custom action refused: " + *problem);
    return finish(Status::refused, *problem);
  }
  OB_LOG_INFO(logCategory_, "[FP] Custom action: " + finderActionLogName(actionIdentifier) +
                                ", items: " + quotedList(itemIdentifiers));
  const auto action = finderActionFor(actionIdentifier);
  if (!action) {
    OB_LOG_INFO(logCategory_, "[FP] Unknown action: " + actionIdentifier);
    return finish(Status::ignored, "unknown action");
  }
  auto notifications = env_.notifications;
  auto send = [notifications, category = logCategory_](const FinderContextMenuNotification& notice) {
    if (!notifications) {
      OB_LOG_INFO(category, "[FP] No notification channel: the action is not delivered");
      return;
    }
    notifications->notifyFinderMenu(notice).get();
  };

  if (*action == FinderAction::share) {
    if (itemIdentifiers.empty()) return finish(Status::ignored, "no item to share");
    std::shared_ptr<LiveSQLCipherRepository> repo;
    if (auto key = getSlotKey()) {
      try {
        repo = dataRepository(*key);
      } catch (const std::exception&) {
      }
    }
    if (!repo) {
      OB_LOG_INFO(logCategory_, "[FP] Share action: no vault key available");
      return finish(Status::ignored, "no vault key available");
    }
    const std::string target = withoutPathPrefix(itemIdentifiers.front());
    const auto slash = target.rfind('/');
    const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    const bool byPath = last.find('-') == std::string::npos;
    startActionTask([this, repo, target, last, byPath, send] {
      std::vector<FileManifest> rows;
      try {
        rows = byPath ? repo->getAllWithWhere<FileManifest>("path = ? AND status = ?", Bindings{target, "active"})
                      : repo->getAllWithWhere<FileManifest>("id = ? AND status = ?", Bindings{last, "active"});
      } catch (const std::exception& e) {
        OB_LOG_INFO(logCategory_, std::string("[FP] Share action: have error: ") + e.what());
        return;
      }
      if (rows.empty()) {
        OB_LOG_INFO(logCategory_, "[FP] Share action: manifest not found for path/id: " + target);
        return;
      }
      const auto& row = rows.front();
      NotificationMetadata metadata{
          {"fileId", row.id},
          {"fileName", row.fileName.value_or("")},
          {"fileType", !row.type ? "" : (*row.type == FileType::directory ? "directory" : "file")},
          {"parentId", row.parentId.value_or("")}};
      send(FinderContextMenuNotification(ContextMenuType::shareInMyDrive, "", identity_.vaultName, slotName(),
                                         row.path && !row.path->empty() ? *row.path : target, metadata, secondsNow()));
    });
    return finish(Status::started, "share requested");
  }

  if (isMyDrive()) return finish(Status::ignored, "not offered in My Drive");
  const std::string path = itemIdentifiers.empty() ? "/" : withoutPathPrefix(itemIdentifiers.front());
  NotificationMetadata metadata{
      {"vaultType", std::string(ContextMenuVaultType::from(!identity_.isSharedVault() && !identity_.isDriveSharing(),
                                                           identity_.isSharedVault(), identity_.isDriveSharing())
                                    .rawValue())},
      {"vaultId", identity_.vaultId},
      {"groupKeyVersion", identity_.groupKeyVersion}};
  FinderContextMenuNotification notice(
      *action == FinderAction::shareVault ? ContextMenuType::shareVault : ContextMenuType::lockVault, "",
      identity_.vaultName, slotName(), path, metadata, secondsNow());
  const bool removeOwnDomain = identity_.isDriveSharing() && *action == FinderAction::unmount;
  auto remove = env_.removeDomain ? env_.removeDomain : removeWithDomainManager;
  // The notice goes first: removing the domain ends this daemon.
  startActionTask([this, notice, send, removeOwnDomain, remove, own = identity_.identifier] {
    send(notice);
    if (!removeOwnDomain) return;
    try {
      remove(own);
    } catch (const std::exception& e) {
      OB_LOG_WARNING(logCategory_, std::string("[FP] unmount direct remove: ") + e.what());
    }
  });
  return finish(Status::started, std::string(finderActionShortName(*action)) + " requested");
}

}  // namespace ob::fileprovider
