// Small helpers of the remote change application: decoration notices and identifier checks.

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBSync/Engine/RemoteChangeApplication.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::sync {

void SyncEngine::postDecorationChange(const std::string& vaultName, const std::string& itemId,
                                      FileDecorationState state) {
  // Exactly three texts: listeners read nothing else.
  const vault::VaultNotificationUserInfo userInfo{{vault::VaultNotificationKey::vaultName, vaultName},
                                                  {vault::VaultNotificationKey::itemId, itemId},
                                                  {vault::VaultNotificationKey::decorationState,
                                                   std::string(rawValue(state))}};
  auto* center = notificationCenter_ ? notificationCenter_ : &NotificationCenter::defaultCenter();
  center->post(vault::VaultNotificationName::driveItemDecorationChanged, userInfo);
}

bool SyncEngine::isSafeOptionalIdentifier(const std::optional<std::string>& id) {
  return RemoteChangeApplication::isSafeOptionalIdentifier(id);
}

std::optional<std::string> SyncEngine::nonEmpty(const std::string& text) {
  return RemoteChangeApplication::nonEmpty(text);
}

void SyncEngine::setRemoteChangeServices(std::shared_ptr<RemoteChangeServices> services) {
  auto state = lockEngineState();
  remoteChangeServices_ = std::move(services);
}

}  // namespace ob::sync
