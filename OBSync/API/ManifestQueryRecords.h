#pragma once
// Wire records of the three manifest queries (by parent, by version change, by id) and the
// service's manifest record they answer with. Strict: a required key missing or null, or any
// value of another JSON type, fails the record and every list holding it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBSync/API/ChunkRecords.h"

namespace ob::sync {

struct ManifestByParentFilterDTO {
  std::string vaultId;
  std::string parentId;
  bool operator==(const ManifestByParentFilterDTO&) const = default;
};

/// Unsigned and unpaged.
struct ManifestByParentRequestDTO {
  ManifestByParentFilterDTO filter;
  ojson toJSON() const;
  static ManifestByParentRequestDTO fromJSON(const ojson& j);
  bool operator==(const ManifestByParentRequestDTO&) const = default;
};

struct ManifestByVersionChangeFilterDTO {
  std::string vaultId;
  std::string lastUpdatedTimeGT;
  std::string reason;
  bool operator==(const ManifestByVersionChangeFilterDTO&) const = default;
};

/// Keys in order "filter", "limit", "offset", "signing".
struct ManifestByVersionChangeRequestDTO {
  ManifestByVersionChangeFilterDTO filter;
  network::VaultSignature signature;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  ojson toJSON() const;
  static ManifestByVersionChangeRequestDTO fromJSON(const ojson& j);
  bool operator==(const ManifestByVersionChangeRequestDTO&) const = default;
};

struct ManifestByIdFilterDTO {
  std::string vaultId;
  std::string fileId;
  std::string lastUpdatedTimeGT;
  std::string reason;
  bool operator==(const ManifestByIdFilterDTO&) const = default;
};

struct ManifestByIdRequestDTO {
  ManifestByIdFilterDTO filter;
  network::VaultSignature signature;
  ojson toJSON() const;
  static ManifestByIdRequestDTO fromJSON(const ojson& j);
  bool operator==(const ManifestByIdRequestDTO&) const = default;
};

struct ManifestRecordDTO {
  std::string _id;  // travels as "id"
  std::optional<std::string> parentId;
  std::optional<std::string> vaultId;
  std::optional<std::string> fileId;
  std::string manifestId;
  std::optional<std::string> status;
  std::optional<std::string> versionId;
  std::optional<std::string> prevVersionId;
  std::optional<std::string> encryptAlgorithm;
  std::optional<std::string> metadataEncrypted;
  std::optional<std::string> vaultPublicKey;
  std::optional<std::string> vaultPublicKeyVersion;  // travels as "vault_key_version"
  std::optional<std::string> encapAlgorithm;
  std::optional<std::string> encapDekByVault;
  std::optional<std::string> encapCipherTextByVault;
  std::optional<std::string> dekEncrypted;
  std::optional<std::string> lastUpdatedTime;
  std::optional<std::string> createdTime;
  std::optional<std::string> organizationId;
  std::optional<std::string> workspaceId;
  std::optional<std::int64_t> contentLength;
  std::optional<std::string> merkleRoot;
  std::optional<network::UserSigningObject> userSigning;

  const std::string& id() const { return _id; }
  ojson toJSON() const;
  static ManifestRecordDTO fromJSON(const ojson& j);
  bool operator==(const ManifestRecordDTO&) const = default;
};

struct ManifestQueryResponseDTO {
  std::vector<ManifestRecordDTO> items;  // travels as "data"
  std::optional<std::string> status;
  std::optional<std::string> message;
  ojson toJSON() const;
  /// Any object: "status", "message", then the list under "data" (or, when the object has no
  /// "data", under "items", then "manifests"); a bare array of records otherwise.
  static ManifestQueryResponseDTO fromJSON(const ojson& j);
  static ManifestQueryResponseDTO decode(std::string_view body);
  bool operator==(const ManifestQueryResponseDTO&) const = default;
};

}  // namespace ob::sync
