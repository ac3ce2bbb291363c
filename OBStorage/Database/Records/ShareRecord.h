#pragma once
// A share of a vault item, carried in the share lists of manifests and conflicts; also a
// stored record ("share_records") and the one record with creation and change information
// (`BaseEntity`).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

/// Records carrying creation and change information: `id`, `createdTime`,
/// `lastUpdatedTime`, `createdByAccountId` and, optionally, `createdBySystem`.
template <class T>
concept BaseEntity = requires(const T& t) {
  { t.id } -> std::convertible_to<std::string>;
  { t.createdTime } -> std::convertible_to<Timestamp>;
  { t.lastUpdatedTime } -> std::convertible_to<Timestamp>;
  { t.createdByAccountId } -> std::convertible_to<std::optional<std::int64_t>>;
};

/// A record's own `createdBySystem`, or false for a record without one.
template <BaseEntity T>
bool createdBySystem(const T& entity) {
  if constexpr (requires { { entity.createdBySystem } -> std::convertible_to<bool>; }) return entity.createdBySystem;
  else return false;
}

struct ShareRecord {
  std::string id;
  std::optional<std::string> vaultId;
  std::optional<std::string> userId;
  std::optional<std::string> fileId;
  std::optional<std::string> nameRaw;
  bool isFileOwner = false;
  bool isSharePoint = false;
  std::optional<std::string> createdBy;
  std::optional<std::string> encapCipherText;
  std::optional<std::string> encryptedDek;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;
  bool createdBySystem = false;

  ShareRecord() = default;
  ShareRecord(std::string id, std::optional<std::string> vaultId, std::optional<std::string> userId,
              std::optional<std::string> fileId, std::optional<std::string> nameRaw, bool isFileOwner,
              bool isSharePoint, std::optional<std::string> createdBy, std::optional<std::string> encapCipherText,
              std::optional<std::string> encryptedDek, Timestamp createdTime, Timestamp lastUpdatedTime,
              std::optional<std::int64_t> createdByAccountId, bool createdBySystem);

  struct Changes {
    std::optional<std::string> vaultId, userId, fileId, nameRaw;
    std::optional<bool> isFileOwner, isSharePoint;
    std::optional<std::string> createdBy, encapCipherText, encryptedDek;
  };
  /// A copy with the given fields replaced and the update time set to now; absent fields
  /// keep their value (this cannot clear a field).
  ShareRecord updated(const Changes& changes = {}) const;

  static std::string tableName() { return "share_records"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static ShareRecord fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const ShareRecord&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ShareRecord& s);
void from_json(const nlohmann::ordered_json& j, ShareRecord& s);

}  // namespace ob
