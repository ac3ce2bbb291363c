#pragma once
// The engine's messages: info level in the sync category, whatever sign the text begins with.

#include <string_view>

#include "OBCore/Logging/AppLogger.h"

namespace ob::sync::detail {

inline void syncLog(std::string_view message, const char* function = "") {
  Log().info(message, logCategory(AppLogCategory(AppLogCategory::sync)), "SyncEngine", function, 0);
}

}  // namespace ob::sync::detail
