#include "OBCore/Concurrency/TaskErrors.h"

#include <string>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"

namespace ob {

void reportUnhandledTaskError(const std::exception_ptr& error, std::string_view where) noexcept {
  try {
    OB_LOG_ERROR(AppLogCategory::general,
                 "\u274C [Concurrency] Unhandled error in " + std::string(where) + ": " + localizedDescriptionOf(error));
  } catch (...) {
    // Logging failed (out of memory): nothing more can be done for this error.
  }
}

}  // namespace ob
