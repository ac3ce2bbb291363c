#pragma once
// Records a vault's data travels in between components: one vault's entry of a device
// transfer (`VaultTransferData`, with `SlotDatabaseData`) and the creation stamps of an
// entity (`BaseEntity`). JSON keys are the field names of the transfer records; byte fields
// are standard base64 text. Decoding is strict: a required key missing or null, or any value
// of the wrong type, fails the whole object (and so any array holding it); unknown keys are
// ignored; an optional key that is missing or null is absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::vault {

struct BaseEntity {
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;
  std::optional<std::int64_t> createdBySystem;
  bool operator==(const BaseEntity&) const = default;
};
void to_json(nlohmann::json& j, const BaseEntity& e);
void from_json(const nlohmann::json& j, BaseEntity& e);

struct SlotDatabaseData {
  std::string slotName;
  Bytes slotInfoData;
};
void to_json(nlohmann::json& j, const SlotDatabaseData& d);
void from_json(const nlohmann::json& j, SlotDatabaseData& d);

struct VaultTransferData {
  std::string id;
  std::string vaultName;
  std::optional<Bytes> slotsData;
  SecureBytes vaultSeed;
  std::optional<std::vector<SlotDatabaseData>> slotDatabases;
  /// The vault's configuration records in their own JSON form (the user database's type).
  std::optional<std::vector<nlohmann::json>> vaultConfig;
};
void to_json(nlohmann::json& j, const VaultTransferData& d);
void from_json(const nlohmann::json& j, VaultTransferData& d);

/// A transfer payload: one JSON array of entries. Throws on any entry that does not decode.
std::vector<VaultTransferData> decodeTransferList(std::string_view text);
std::string encodeTransferList(const std::vector<VaultTransferData>& entries);

}  // namespace ob::vault
