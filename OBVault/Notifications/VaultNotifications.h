#pragma once
// Names under which the application's components tell each other about vault events on the
// process's NotificationCenter, with their user-info keys, and the two cross-process names.
//
// Every in-process name's text equals its member name, except `vaultAutoLocked`
// ("VaultAutoLocked"). A user info travels as the notification's payload: a JSON object
// (`VaultNotificationUserInfo`) whose keys are those below.
//
// The two cross-process names are only ever posted, never observed, so
// `DarwinNotificationHelper` is post-only: a post carries nothing but its name and goes to
// the installed sink (the default one posts the bare name on the default NotificationCenter).
// Thread-safe.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace ob::vault {

using VaultNotificationUserInfo = nlohmann::json;

namespace VaultNotificationName {
inline constexpr const char* vaultCreated = "vaultCreated";
inline constexpr const char* vaultDeleted = "vaultDeleted";
inline constexpr const char* vaultStatusChanged = "vaultStatusChanged";
inline constexpr const char* sharedWithMeStatusChanged = "sharedWithMeStatusChanged";
inline constexpr const char* unlockVault = "unlockVault";
inline constexpr const char* vaultSyncCompleted = "vaultSyncCompleted";
inline constexpr const char* vaultSyncing = "vaultSyncing";
inline constexpr const char* vaultSyncOffline = "vaultSyncOffline";
inline constexpr const char* vaultUnlockedByFileProvider = "vaultUnlockedByFileProvider";
inline constexpr const char* vaultLockedByFileProvider = "vaultLockedByFileProvider";
inline constexpr const char* createVaultFailed = "createVaultFailed";
inline constexpr const char* genIdNotFound = "genIdNotFound";
inline constexpr const char* vaultNameChanged = "vaultNameChanged";
inline constexpr const char* vaultDataRefreshNeeded = "vaultDataRefreshNeeded";
inline constexpr const char* updateVaultSizeUsed = "updateVaultSizeUsed";
inline constexpr const char* updateVaultLastModified = "updateVaultLastModified";
inline constexpr const char* recalculateVaultSize = "recalculateVaultSize";
inline constexpr const char* vaultOutOfQuota = "vaultOutOfQuota";
inline constexpr const char* sharedVaultQuotaStatusChanged = "sharedVaultQuotaStatusChanged";
inline constexpr const char* driveItemDecorationChanged = "driveItemDecorationChanged";
inline constexpr const char* driveFilesChanged = "driveFilesChanged";
inline constexpr const char* pullCompleted = "pullCompleted";
inline constexpr const char* finderContextMenuVault = "finderContextMenuVault";
inline constexpr const char* finderContextMenuLockVaultSharedFromOther = "finderContextMenuLockVaultSharedFromOther";
inline constexpr const char* finderContextMenuShareFileFolder = "finderContextMenuShareFileFolder";
inline constexpr const char* vaultAutoLocked = "VaultAutoLocked";
}  // namespace VaultNotificationName

/// User-info keys shared by posters and observers.
namespace VaultNotificationKey {
inline constexpr const char* vaultName = "vaultName";
inline constexpr const char* slotName = "slotName";
inline constexpr const char* mounted = "mounted";
inline constexpr const char* allVaultsLocked = "allVaultsLocked";
inline constexpr const char* vaultDeleted = "vaultDeleted";
inline constexpr const char* reason = "reason";
inline constexpr const char* sizeUsed = "sizeUsed";
inline constexpr const char* lastModified = "lastModified";
inline constexpr const char* cleared = "cleared";
inline constexpr const char* outOfQuota = "outOfQuota";
inline constexpr const char* itemId = "itemId";
inline constexpr const char* decorationState = "decorationState";
inline constexpr const char* type = "type";
inline constexpr const char* vaultType = "vaultType";
inline constexpr const char* vaultId = "vaultId";
inline constexpr const char* groupKeyVersion = "groupKeyVersion";
inline constexpr const char* path = "path";
inline constexpr const char* fileId = "fileId";
inline constexpr const char* fileName = "fileName";
inline constexpr const char* fileType = "fileType";
inline constexpr const char* parentId = "parentId";
}  // namespace VaultNotificationKey

namespace DarwinNotificationName {
inline constexpr const char* vaultSyncCompleted = "com.ombrix.vaultSyncCompleted";
inline constexpr const char* outOfQuotaSlotsUpdated = "com.ombrix.outOfQuotaSlotsUpdated";
}  // namespace DarwinNotificationName

struct DarwinNotificationHelper {
  using Sink = std::function<void(const std::string& name)>;
  /// Posts the name, with no object and no user info.
  static void post(const std::string& name);
  /// Replaces where posts go (nullptr restores the default); the program or a test sets it.
  static void setSink(Sink sink);
};

}  // namespace ob::vault
