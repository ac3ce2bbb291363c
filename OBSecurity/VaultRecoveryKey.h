#pragma once
// The recovery object of a vault: everything needed to rebuild its password slot. Encoded as
// one JSON object whose keys are the field names; bytes are standard base64; absent fields are
// left out and a missing or null key reads as absent.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

class VaultRecoveryKey {
 public:
  static constexpr const char* KEY_TYPE = "V2";

  VaultRecoveryKey(std::optional<std::string> type, std::optional<Bytes> salt, std::optional<SecureBytes> vaultSeed,
                   std::optional<SecureBytes> encapSeed, std::optional<std::string> slotID,
                   std::optional<SecureBytes> slotKey);

  std::optional<std::string> type;
  std::optional<Bytes> salt;
  std::optional<SecureBytes> vaultSeed;
  std::optional<SecureBytes> encapSeed;
  std::optional<std::string> slotID;
  std::optional<SecureBytes> slotKey;

  /// slotID and the redaction marks of the byte fields; never the bytes.
  std::string redactedSummary() const;
  /// Compact JSON in a wiping buffer; throws `std::invalid_argument` for a slot identifier
  /// that is not UTF-8.
  SecureString toJson() const;
  /// Throws `std::invalid_argument` with a fixed text (never quoting the input) when the
  /// text is not a recovery object.
  static VaultRecoveryKey fromJson(ByteView utf8);

  bool operator==(const VaultRecoveryKey& o) const;
};

}  // namespace ob::security
