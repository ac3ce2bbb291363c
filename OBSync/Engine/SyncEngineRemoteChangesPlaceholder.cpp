// Stand-ins for the remote-change side until it lands; it replaces this file.
#include <stdexcept>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::sync {

void SyncEngine::updateLocalMetadata(const std::string&, const std::vector<ManifestRecordDTO>&, bool&,
                                     const RequestOptions&, std::stop_token) {
  throw std::logic_error("Remote change application is not available in this build");
}

void SyncEngine::postDecorationChange(const std::string& vaultName, const std::string& itemId,
                                      FileDecorationState state) {
  vault::VaultNotificationUserInfo info{{vault::VaultNotificationKey::vaultName, vaultName},
                                        {vault::VaultNotificationKey::itemId, itemId},
                                        {vault::VaultNotificationKey::decorationState, std::string(rawValue(state))}};
  auto* center = notificationCenter_ ? notificationCenter_ : &NotificationCenter::defaultCenter();
  center->post(vault::VaultNotificationName::driveItemDecorationChanged, info);
}

}  // namespace ob::sync
