#pragma once
// Log categories of the security module.
#include "OBCore/Logging/AppLogger.h"

namespace ob::security {

/// The facade's own category: subsystem "com.obsecurity", category "VaultFormat".
inline const CustomLogCategory& facadeCategory() {
  static const CustomLogCategory c("com.obsecurity", "VaultFormat");
  return c;
}

}  // namespace ob::security

namespace ob::security {
inline const AppLogCategory& securityCategory() {
  static const AppLogCategory c(AppLogCategory::security);
  return c;
}
inline const AppLogCategory& generalCategory() {
  static const AppLogCategory c(AppLogCategory::general);
  return c;
}
}  // namespace ob::security
