#pragma once
// One other user the signed-in user shared with in one workspace, or whose signing key the
// user pinned ("shared_recipients" of the per-user database). The id is always
// "<workspace>:<user>", rebuilt when a row is read.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::features {

class ShareRecipientPinStatus {
 public:
  enum Value { trust, trustTmp };
  constexpr ShareRecipientPinStatus(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<ShareRecipientPinStatus> fromRaw(std::string_view raw);
  std::string_view rawValue() const { return value_ == trust ? "TRUST" : "TRUST_TMP"; }
  bool operator==(const ShareRecipientPinStatus&) const = default;

 private:
  Value value_;
};

struct ShareRecipientRecord {
  ShareRecipientRecord(std::string workspaceId, std::string userId, std::string email, Timestamp lastSharedTime,
                       std::optional<std::string> keyVersion = std::nullopt,
                       std::optional<std::string> signingPublicKey = std::nullopt,
                       std::optional<Timestamp> pinnedTime = std::nullopt,
                       std::optional<ShareRecipientPinStatus> status = std::nullopt);

  std::string id;
  std::string workspaceId;
  std::string userId;
  std::string email;
  Timestamp lastSharedTime;
  std::optional<std::string> keyVersion;
  std::optional<std::string> signingPublicKey;  // 64 lower-case hex digits
  std::optional<Timestamp> pinnedTime;
  std::optional<ShareRecipientPinStatus> status;

  static std::string makeId(const std::string& workspaceId, const std::string& userId) {
    return workspaceId + ":" + userId;
  }
  bool isPinned() const { return signingPublicKey && !signingPublicKey->empty(); }
  /// A pinned row is confirmed only with the status TRUST; an absent or unknown status
  /// counts as tentative, so a damaged or foreign row asks for confirmation again.
  bool isTentativePin() const { return isPinned() && !(status && *status == ShareRecipientPinStatus::trust); }
  std::optional<Bytes> signingPublicKeyData() const;

  /// The primary workspace of the session's user, or "" (the session service installs the
  /// provider; none until then).
  static std::string currentWorkspaceId();
  static void setCurrentWorkspaceIdProvider(std::function<std::string()> provider);

  bool operator==(const ShareRecipientRecord&) const = default;
  nlohmann::json toJSON() const;
  static ShareRecipientRecord fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "shared_recipients"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static ShareRecipientRecord fromDatabaseRow(const DatabaseRow& row);
  /// Adds the four pin columns to a table of an earlier version; throws the first failure.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);
};

}  // namespace ob::features
