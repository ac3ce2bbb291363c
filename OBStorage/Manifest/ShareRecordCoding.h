#pragma once
// Share records inside manifest JSON: the share record's own keys, with timestamps in the
// date form of the manifest's coder (so a queued manifest keeps one date form throughout).

#include "OBStorage/Database/Records/ShareRecord.h"
#include "OBStorage/Records/RecordJson.h"

namespace ob {

Json shareRecordToJson(const ShareRecord& share, DateCoding coding);
ShareRecord shareRecordFromJson(const Json& json, DateCoding coding);

}  // namespace ob
