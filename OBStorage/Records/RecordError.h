#pragma once
// Record errors in a record's own domain (the engine's `RecordError`), and the one row
// failure several records share.

#include <string>

#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

/// Code -1, "Missing required fields in database row", in the record's domain.
inline RecordError missingFieldsError(std::string domain) {
  return RecordError(std::move(domain), -1, "Missing required fields in database row");
}

}  // namespace ob
