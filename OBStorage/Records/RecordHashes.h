#pragma once
// Hashing of this module's records, consistent with their equality (a hash may cover fewer
// fields than equality compares), so they can key unordered containers.

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Records/RecordHash.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Manifest/ManifestData.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"
#include "OBStorage/Queue/BFSQueueItem.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"

#define OB_STORAGE_RECORD_HASH(Type, ...)                                                          \
  template <>                                                                                      \
  struct std::hash<ob::Type> {                                                                     \
    std::size_t operator()(const ob::Type& r) const { return ob::detail::hashFields(__VA_ARGS__); } \
  };

OB_STORAGE_RECORD_HASH(ChunkMetadata, r.id, r.manifestId, r.chunkName, r.size, r.index, r.createdTime, r.chunkHash,
               r.downloadStatus, r.uploadStatus, r.remoteUrl)
OB_STORAGE_RECORD_HASH(DecoyChunk, r.id, r.manifestId, r.chunkName, r.size, r.index, r.createdTime)
OB_STORAGE_RECORD_HASH(ManifestMetadata, r.id, r.type, r.fileName, r.fileOwnerUserId, r.originalSize, r.createdTime,
               r.lastUpdatedTime)
OB_STORAGE_RECORD_HASH(FileManifestConflict, r.id, r.parentId, r.path, r.status, r.currentVersion, r.createdTime, r.isSync)
OB_STORAGE_RECORD_HASH(ManifestData, r.id, r.createdTime, r.lastUpdatedTime, r.manifests.size())
OB_STORAGE_RECORD_HASH(PendingManifestUpdate, r.id, r.manifestId, r.versionId, r.manifestJson, r.createdTime, r.attempts,
               r.lastAttemptTime)
OB_STORAGE_RECORD_HASH(TombstoneRuntime, r.id, r.deletedAt)
OB_STORAGE_RECORD_HASH(BFSQueueItem, r.id, r.parentId, r.parentDek, r.status, r.createdTime, r.processedTime)
OB_STORAGE_RECORD_HASH(ParentDecorationQueueItem, r.id, r.itemId, r.parentIdentifier, r.action)

#undef OB_STORAGE_RECORD_HASH
