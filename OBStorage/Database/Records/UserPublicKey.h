#pragma once
// One published public key of a user for one key version (per-user database).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

struct UserPublicKey {
  std::string id;
  std::string userId;
  std::string publicKey;
  std::string version;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;

  /// Without an id the record is identified by "<userId>-<version>".
  UserPublicKey(std::optional<std::string> id, std::string userId, std::string publicKey, std::string version,
                Timestamp createdTime, Timestamp lastUpdatedTime, std::optional<std::int64_t> createdByAccountId);
  UserPublicKey() = default;

  /// Seconds since 1970-01-01 00:00:00 UTC.
  double createdTimeInterval() const;

  static std::string tableName() { return "user_public_keys"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  /// Requires the six text columns and parseable times, else `invalidData`.
  static UserPublicKey fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const UserPublicKey&) const = default;
};

void to_json(nlohmann::ordered_json& j, const UserPublicKey& k);
void from_json(const nlohmann::ordered_json& j, UserPublicKey& k);

}  // namespace ob
