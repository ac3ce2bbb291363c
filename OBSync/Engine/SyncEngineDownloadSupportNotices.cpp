// The vault's used size, re-measured 2 s after the last change that asked for it, and the
// decoration notice of one item.
#include <cstdio>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Utilities/HelperUtils.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::sync {

using detail::syncLog;

void SyncEngine::setNotificationCenter(NotificationCenter* center) {
  auto state = lockEngineState();
  notificationCenter_ = center;
}

void SyncEngine::scheduleVaultSizeUpdate() {
  // Change application calls from the executor; the debounce timer belongs to the main queue.
  postToMain([](SyncEngine& engine) { engine.scheduleVaultSizeUpdateOnMain(); });
}

void SyncEngine::scheduleVaultSizeUpdateOnMain() {
  if (vaultSizeUpdateTimer_) vaultSizeUpdateTimer_->cancel();
  // The measurement works on what is known now and holds no reference to the engine, so it
  // still reports after the engine was stopped or released.
  const std::string vaultName = vaultName_.value_or("");
  const std::string slotName = slotName_.value_or("");
  const std::filesystem::path directory = getVaultDataDirectory();
  NotificationCenter* center = notificationCenter_ ? notificationCenter_ : &NotificationCenter::defaultCenter();
  MainQueue* main = &mainQueue_;
  Executor* worker = &executor_;
  const double delay = vaultSizeUpdateDebounceInterval;
  vaultSizeUpdateTimer_ = std::make_unique<Timer>(
      clock_, std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(delay)), false,
      [=] {
        // The folder walk may be long: on a worker, never on the main queue.
        worker->post([=] {
          const auto size = static_cast<std::int64_t>(HelperUtils::calculateFolderSize(directory, true));
          syncLog("📊 [SyncEngine] Debounced vault size update: " + std::to_string(size) + " bytes for " + vaultName,
                  "scheduleVaultSizeUpdate");
          main->post([=] {
            center->post(vault::VaultNotificationName::updateVaultSizeUsed,
                         vault::VaultNotificationUserInfo{{vault::VaultNotificationKey::vaultName, vaultName},
                                                          {vault::VaultNotificationKey::slotName, slotName},
                                                          {vault::VaultNotificationKey::sizeUsed, std::to_string(size)}});
          });
        });
      },
      &mainQueue_);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", delay);
  syncLog(std::string("⏱️ [SyncEngine] Scheduled vault size update (debounce: ") + text + "s)",
          "scheduleVaultSizeUpdate");
}

void SyncEngine::notifyDecorationChange(const std::string& itemId, FileDecorationState state) {
  std::optional<std::string> vaultName;
  {
    auto guard = lockEngineState();
    vaultName = vaultName_;
  }
  if (!vaultName) return;
  postToMain([name = *vaultName, itemId, state](SyncEngine& engine) { engine.postDecorationChange(name, itemId, state); });
}

}  // namespace ob::sync
