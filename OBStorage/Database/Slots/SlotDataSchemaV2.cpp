#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBStorage/Manifest/SlotDataRecords.h"

namespace ob {

// The file-tree records own their tables and migrations (manifest, conflict, chunk, decoy
// chunk, parent decoration queue; migrations: manifest, decoy chunk, chunk).
SlotSchema SlotDatabaseProvider::dataSchemaV2() { return slotDataRecordsSchema(); }

}  // namespace ob
