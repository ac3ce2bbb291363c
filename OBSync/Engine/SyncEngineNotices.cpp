// Telling the File Provider side that rows of the vault changed.
#include <charconv>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

using detail::syncLog;

namespace {
std::string shortestDecimal(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}
}  // namespace

void SyncEngine::setNotificationManager(std::shared_ptr<OBSharedNotificationManager> manager) {
  notificationManager_ = std::move(manager);
}

void SyncEngine::signalFileProviderMetadataChanges(bool completed) {
  // Cycle bodies call from the executor; the hook and the names belong to the main queue.
  postToMain([completed](SyncEngine& engine) { engine.signalOnMain(completed); });
}

void SyncEngine::signalOnMain(bool completed) {
  if (onFileProviderSignalNeeded) {
    syncLog(std::string("📡 [SyncEngine] Signaling FileProvider directly (in-process, completed=") +
                (completed ? "true" : "false") + ")",
            "signalFileProviderMetadataChanges");
    onFileProviderSignalNeeded({});
    return;
  }
  syncLog("📥 [SyncEngine] Signaling File Provider about metadata changes via IPC...",
          "signalFileProviderMetadataChanges");
  const double seconds = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
  const NotificationMetadata metadata{{"timestamp", shortestDecimal(seconds)},
                                      {"vault_name", vaultName_.value_or("")},
                                      {"sync_type", "metadata_only"}};
  auto& manager = notificationManager_ ? *notificationManager_ : OBSharedNotificationManager::shared();
  auto written = std::make_shared<std::future<bool>>(manager.notifyFileChanged(
      vaultName_.value_or(""), slotName_.value_or(""), "/", "metadata_sync_completed", metadata));
  // The write runs on the task pool; its outcome is only logged, never awaited on the main queue.
  executor_.post([written] {
    bool ok = false;
    try {
      ok = written->get();
    } catch (const std::exception&) {
      ok = false;
    }
    syncLog(ok ? "✅ [SyncEngine] Successfully signaled File Provider about metadata changes"
               : "❌ [SyncEngine] Failed to signal File Provider about metadata changes",
            "signalFileProviderMetadataChanges");
  });
}

}  // namespace ob::sync
