#pragma once
// Hashing of the stored records over all their fields, consistent with their equality, so
// they can key unordered containers.

#include <cstddef>
#include <functional>
#include <optional>

#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Records/RotationQueueRecords.h"
#include "OBStorage/Database/Records/ShareRecord.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBStorage/Database/Records/UserPublicKey.h"
#include "OBStorage/Database/Records/VaultRotation.h"

namespace ob::detail {

template <class T>
std::size_t fieldHash(const T& v) {
  return std::hash<T>{}(v);
}
inline std::size_t fieldHash(const Timestamp& t) { return std::hash<Timestamp::rep>{}(t.time_since_epoch().count()); }
template <class T>
std::size_t fieldHash(const std::optional<T>& v) {
  return v ? fieldHash(*v) * 31 + 1 : 0;
}

template <class... Fields>
std::size_t hashFields(const Fields&... fields) {
  std::size_t seed = 0;
  ((seed ^= fieldHash(fields) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)), ...);
  return seed;
}

}  // namespace ob::detail

#define OB_RECORD_HASH(Type, ...)                                                     \
  template <>                                                                         \
  struct std::hash<ob::Type> {                                                        \
    std::size_t operator()(const ob::Type& r) const { return ob::detail::hashFields(__VA_ARGS__); } \
  };

OB_RECORD_HASH(SlotSyncState, r.id, r.pulledTree, r.lastSyncTime, r.createdTime, r.lastUpdatedTime)
OB_RECORD_HASH(UserPublicKey, r.id, r.userId, r.publicKey, r.version, r.createdTime, r.lastUpdatedTime,
               r.createdByAccountId)
OB_RECORD_HASH(SlotConfig, r.id, r.name, r.createdTime, r.lastUpdatedTime, r.unlockMethod, r.behaviorOnUnlock,
               r.timeToUnlock, r.syncState, r.mounted, r.vaultMongoId)
OB_RECORD_HASH(SlotKeyMaterial, r.id, r.slotId, r.publicKeyVersion, r.keyMaterial, r.signingPublicKey,
               r.signingPrivateKey, r.createdTime)
OB_RECORD_HASH(VaultRotation, r.id, r.userId, r.workspaceId, r.vaultId, r.vaultConfigId, r.status, r.totalItems,
               r.queuedItems, r.syncedItems, r.errorMessage, r.rootEncryptedDEK, r.rootMlKemCiphertext,
               r.createdTime, r.lastUpdatedTime, r.finishedTime, r.isVisible)
OB_RECORD_HASH(KeySlotConfig, r.id, r.createdTime, r.lastUpdatedTime, r.slot, r.salt, r.encapAlgorithm,
               r.encryptedDekByVault, r.encapCipherTextByVault, r.vaultRecoveryKeyEncrypted)
OB_RECORD_HASH(RotationQueueItem, r.id, r.rotationId, r.itemType, r.itemId, r.status, r.vaultId, r.queueOrder,
               r.encryptedDEK, r.mlKemCiphertext, r.encryptedDekByParent, r.dekRaw, r.serverManifestId,
               r.retryCount, r.lastError, r.createdTime, r.lastUpdatedTime)
OB_RECORD_HASH(RotationDeadLetter, r.id, r.rotationId, r.originalQueueItemId, r.itemType, r.itemId,
               r.failureReason, r.errorMessage, r.httpStatusCode, r.attemptCount, r.encryptedDEK,
               r.mlKemCiphertext, r.encryptedDekByParent, r.createdTime)
OB_RECORD_HASH(ShareRecord, r.id, r.vaultId, r.userId, r.fileId, r.nameRaw, r.isFileOwner, r.isSharePoint,
               r.createdBy, r.encapCipherText, r.encryptedDek, r.createdTime, r.lastUpdatedTime,
               r.createdByAccountId, r.createdBySystem)

#undef OB_RECORD_HASH
