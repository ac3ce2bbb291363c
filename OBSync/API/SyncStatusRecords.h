#pragma once
// The sync-status listing of one vault: request (user-signed) and the service's answer, which
// is always an object ("data" absent or null reads as an empty list; there is no array form).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBNetwork/Signing/SigningObjects.h"
#include "OBSync/API/ChunkRecords.h"

namespace ob::sync {

struct SyncStatusByVaultFilterDTO {
  std::string vaultId;
  bool operator==(const SyncStatusByVaultFilterDTO&) const = default;
};

struct SyncStatusByVaultRequestDTO {
  SyncStatusByVaultFilterDTO filter;
  network::UserSigningObject signing;
  ojson toJSON() const;
  bool operator==(const SyncStatusByVaultRequestDTO&) const = default;
};

struct SyncStatusItemDTO {
  std::string manifestId;
  std::optional<std::string> fileId;
  std::optional<std::string> vaultId;
  std::optional<std::string> parentId;
  std::optional<std::string> versionId;
  std::optional<std::string> createdTime;
  ojson toJSON() const;
  static SyncStatusItemDTO fromJSON(const ojson& j);
  bool operator==(const SyncStatusItemDTO&) const = default;
};

struct SyncStatusByVaultResponseDTO {
  std::vector<SyncStatusItemDTO> items;  // travels as "data"
  std::optional<std::string> status;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  ojson toJSON() const;
  static SyncStatusByVaultResponseDTO fromJSON(const ojson& j);
  static SyncStatusByVaultResponseDTO decode(std::string_view body);
  bool operator==(const SyncStatusByVaultResponseDTO&) const = default;
};

}  // namespace ob::sync
