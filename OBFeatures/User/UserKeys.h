#pragma once
// User public keys on the wire: the key query and its answer, the key submission and its
// answer, the search of other users' keys by e-mail, and the domain record the sharing code
// works with. Answers are outside input: strict types, unknown keys ignored.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBFeatures/User/APIResponseStatus.h"
#include "OBFeatures/User/User.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob::features {

// MARK: Query and submission ("/user-keys")

struct UserKeyFilter {
  std::optional<std::string> user_id;
  std::optional<std::string> status;
};
struct UserKeyOptions {};
struct UserKeySort {
  std::optional<std::int64_t> created_time;
};

struct UserKeyQueryRequest {
  UserKeyFilter filter;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  UserKeyOptions options;
  UserKeySort sort;
  nlohmann::ordered_json toJSON() const;
};

struct UserKeyData {
  std::optional<std::string> id;
  std::string deviceId;
  std::string publicKey;
  std::optional<std::string> publicKeyVersion;
  std::optional<std::string> signingPublicKey;
  std::string statusRaw;
  std::optional<std::string> createdTime;
  std::optional<std::string> userId, organizationId, workspaceId;

  APIResponseStatus status() const;
  bool isActive() const { return status().isActive(); }
  /// Only with a fraction of a second ("…05.123Z" or an offset); nothing otherwise.
  std::optional<Timestamp> creationDate() const;
  nlohmann::ordered_json toJSON() const;
  static UserKeyData fromJSON(const nlohmann::json& j);
};

struct UserKeyQueryResponse {
  std::string status;
  std::string message;
  std::optional<std::vector<UserKeyData>> data;
  std::optional<std::int64_t> total;

  bool isSuccess() const;
  std::vector<UserKeyData> userKeys() const { return data.value_or(std::vector<UserKeyData>{}); }
  static UserKeyQueryResponse fromJSON(const nlohmann::json& j);
};

struct UserKeySubmissionRequest {
  std::string deviceId, publicKey, encapAlgorithm, publicKeyVersion, signingPublicKey, status;
  nlohmann::ordered_json toJSON() const;
};

struct UserKeySubmissionResponse {
  std::string status;
  std::string message;
  std::optional<std::string> errorCode;
  static UserKeySubmissionResponse fromJSON(const nlohmann::json& j);
};

// MARK: Search ("/user-keys/search")

struct UserKeySearchDomain;

struct UserKeySearchDTO {
  std::string id, userId, email, organizationId, deviceId, publicKey, keyVersion;
  std::optional<std::string> signingPublicKey, status, createdTime;

  /// `keyVersion` is the lower-case hex SHA-256 of the `publicKey` text (never for an empty key).
  bool hasConsistentKeyVersion() const;
  std::shared_ptr<const UserKeySearchDomain> toDomain() const;
  User toUser() const;

  bool operator==(const UserKeySearchDTO&) const = default;
  nlohmann::ordered_json toJSON() const;
  static UserKeySearchDTO fromJSON(const nlohmann::json& j);
};

struct UserKeySearchResponse {
  std::string status;
  std::string message;
  std::optional<std::vector<UserKeySearchDTO>> data;
  std::optional<std::int64_t> total;

  bool isSuccess() const { return status == "OK"; }
  std::vector<UserKeySearchDTO> userKeys() const { return data.value_or(std::vector<UserKeySearchDTO>{}); }
  static UserKeySearchResponse fromJSON(const nlohmann::json& j);
};

/// Shared by reference and never changed after creation.
struct UserKeySearchDomain {
  std::string id, userId, email, organizationId, deviceId, publicKey, version;
  std::optional<std::string> signingPublicKey, status;
  std::optional<Timestamp> createdTime;
  bool operator==(const UserKeySearchDomain&) const = default;
};

}  // namespace ob::features

template <>
struct std::hash<ob::features::UserKeySearchDomain> {
  std::size_t operator()(const ob::features::UserKeySearchDomain& d) const noexcept;
};
