#pragma once
// Small generators: vault-signature messages, random bytes and the service's go-live date.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct GeneratorUtils {
  /// {"vault_id": vaultId, "time": DateUtils::getCurrentDate()}.
  static nlohmann::json generateMessageSignature(const std::string& vaultId);
  /// The same at a given time (callers that take their time from a Clock).
  static nlohmann::json generateMessageSignature(const std::string& vaultId, std::chrono::system_clock::time_point time);
  /// `count` bytes from the system's secure random generator; a negative count throws
  /// std::invalid_argument.
  static Bytes generateRandomBytes(long count);
  /// 2025-10-25 12:00 as the earliest instant that date and time has anywhere (UTC+14),
  /// 2025-10-24T22:00:00Z: one fixed instant on every device, so nothing from that day is
  /// skipped whatever the device's time zone.
  static std::chrono::system_clock::time_point GOLIVEDATE();
};

}  // namespace ob
