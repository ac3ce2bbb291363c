#pragma once
// Wire records of the chunk listing and the content-hash listing of one manifest. Requests are
// written with their keys in declaration order; the two answers decode tolerantly (bare array
// or "data" envelope for chunks; "data" array, "data" object or top level for content hashes).
// Decoding throws `RecordDecodingError`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Signing/SigningObjects.h"
#include "OBSync/API/RecordCoding.h"

namespace ob::sync {

using ojson = nlohmann::ordered_json;

struct ChunkByManifestFilterDTO {
  std::string vaultId;
  std::string manifestId;
  std::string reason;
  std::optional<std::string> fileId;
  ojson toJSON() const;
  static ChunkByManifestFilterDTO fromJSON(const ojson& j);
  bool operator==(const ChunkByManifestFilterDTO&) const = default;
};

struct ChunkByManifestRequestDTO {
  ChunkByManifestFilterDTO filter;
  network::VaultSignature signature;  // travels as "signing"
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  ojson toJSON() const;
  static ChunkByManifestRequestDTO fromJSON(const ojson& j);
  bool operator==(const ChunkByManifestRequestDTO&) const = default;
};

struct ChunkRecordDTO {
  std::string _id;  // travels as "id"
  std::string chunkId;
  std::string manifestId;
  std::optional<std::string> fileId;
  std::optional<std::string> vaultId;
  std::optional<std::string> status;
  std::optional<std::string> cloudProvider;
  std::optional<std::vector<std::string>> urls;
  std::optional<std::string> createdTime;
  std::optional<std::string> organizationId;
  std::optional<std::string> workspaceId;

  const std::string& id() const { return _id; }
  ojson toJSON() const;
  static ChunkRecordDTO fromJSON(const ojson& j);
  bool operator==(const ChunkRecordDTO&) const = default;
};

struct ChunkByManifestResponseDTO {
  std::vector<ChunkRecordDTO> items;
  /// {"items": [...]}; decoding never reads "items".
  ojson toJSON() const;
  static ChunkByManifestResponseDTO fromJSON(const ojson& j);
  /// Parses a body; unparseable text is a `RecordDecodingError`.
  static ChunkByManifestResponseDTO decode(std::string_view body);
  bool operator==(const ChunkByManifestResponseDTO&) const = default;
};

struct ContentHashesFilterDTO {
  std::string vaultId;
  std::string manifestId;
  std::optional<std::string> fileId;
  ojson toJSON() const;
  static ContentHashesFilterDTO fromJSON(const ojson& j);
  bool operator==(const ContentHashesFilterDTO&) const = default;
};

struct ContentHashesRequestDTO {
  ContentHashesFilterDTO filter;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  ojson toJSON() const;
  static ContentHashesRequestDTO fromJSON(const ojson& j);
  bool operator==(const ContentHashesRequestDTO&) const = default;
};

struct ContentHashesResponseDTO {
  std::vector<std::string> contentHashes;
  ojson toJSON() const;
  static ContentHashesResponseDTO fromJSON(const ojson& j);
  static ContentHashesResponseDTO decode(std::string_view body);
  bool operator==(const ContentHashesResponseDTO&) const = default;
};

namespace coding {
/// "vault_id", "message", "signature", "vault_key_version", then "user_key_version" when present.
ojson signatureJSON(const network::VaultSignature& s);
network::VaultSignature signatureFromJSON(const ojson& j);
/// "message", "signature", "user_key_version", all required.
ojson userSigningJSON(const network::UserSigningObject& s);
network::UserSigningObject userSigningFromJSON(const ojson& j);
}  // namespace coding

/// Parses JSON text for the record decoders; a syntax error becomes `RecordDecodingError`.
ojson parseBody(std::string_view body);

}  // namespace ob::sync
