#pragma once
// The stored record types whose row and JSON readers the storage targets drive, and the
// errors those readers may raise by design (anything else is a finding).

#include <stdexcept>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Records/RotationQueueRecords.h"
#include "OBStorage/Database/Records/ShareRecord.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBStorage/Database/Records/UserPublicKey.h"
#include "OBStorage/Database/Records/VaultRotation.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Manifest/ManifestData.h"
#include "OBStorage/Manifest/ManifestMetadata.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBStorage/Manifest/ShareRecordCoding.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"
#include "OBStorage/Queue/BFSQueueItem.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"
#include "OBStorage/Records/RecordJson.h"

namespace ob::fuzz {

// Calls f(); the readers' own refusals are expected, every other exception escapes.
template <class F>
void tolerateReaderErrors(F&& f) {
  try {
    f();
  } catch (const SQLCipherError&) {
  } catch (const RecordError&) {
  } catch (const RecordCodingError&) {
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace ob::fuzz
