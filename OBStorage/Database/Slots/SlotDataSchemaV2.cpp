#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"

namespace ob {

// The file-tree records own their tables and migrations; they join this list, in the
// order manifest, conflict, chunk, decoy chunk, parent decoration queue (migrations:
// manifest, decoy chunk, chunk), as they are added to the module.
SlotSchema SlotDatabaseProvider::dataSchemaV2() { return SlotSchema{}; }

}  // namespace ob
