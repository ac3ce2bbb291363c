#pragma once
// The file-tree part of a slot data database's schema: the tables of the manifest,
// conflict, chunk, decoy-chunk and parent-decoration records, in creation order, and their
// column migrations (manifest, decoy chunk, chunk) to run after the tables exist.

#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"

namespace ob {

SlotSchema slotDataRecordsSchema();

}  // namespace ob
