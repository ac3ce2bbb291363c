#include "OBStorage/Manifest/SlotDataRecords.h"

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"

namespace ob {

SlotSchema slotDataRecordsSchema() {
  SlotSchema schema;
  schema.tables = {TableDescriptor::of<FileManifest>(), TableDescriptor::of<FileManifestConflict>(),
                   TableDescriptor::of<ChunkMetadata>(), TableDescriptor::of<DecoyChunk>(),
                   TableDescriptor::of<ParentDecorationQueueItem>()};
  // Each reports its own failure and returns; the next one still runs.
  schema.migrations = {[](SQLCipherRepositoryProtocol& r) { FileManifest::migrationIfNeeded(r); },
                       // The badge loop looks rows up by decoration state about once a second.
                       [](SQLCipherRepositoryProtocol& r) { FileManifest::ensureDecorationStateIndex(r); },
                       [](SQLCipherRepositoryProtocol& r) { DecoyChunk::migrationIfNeeded(r); },
                       [](SQLCipherRepositoryProtocol& r) { ChunkMetadata::migrationIfNeeded(r); }};
  return schema;
}

}  // namespace ob
