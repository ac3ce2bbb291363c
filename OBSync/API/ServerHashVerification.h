#pragma once
// The check, before a manifest is submitted, that the content hashes the service recorded
// for its uploaded chunks add up to the Merkle root the device computed over its own chunks.
// Blocks the calling thread for one request; changes nothing but log lines.

#include <string>

#include "OBSync/API/ManifestAPIClient.h"

namespace ob::sync {

/// Returns when the roots match, or when the service holds no hashes for the manifest
/// ("NO_CONTENT_HASHES_FOUND" or an empty list). Throws the `OBNetworkError` of a failed
/// fetch, or an `IntegrityError`: `chunkHashMismatch` for an empty hash,
/// `hashComputationFailed` for a hash that is not hex or an answer without data,
/// `merkleRootMismatch` when the roots differ (exact text comparison).
void verifyServerHash(const std::string& manifestId, const std::string& vaultId, const std::string& expectedMerkleRoot,
                      const network::RequestOptions& options, const ManifestAPIProtocol& manifestAPIClient);

/// The text "error_code" of an error answer's JSON object body; nothing otherwise.
std::optional<std::string> errorCodeOf(const std::optional<network::OBErrorDetail>& error);

}  // namespace ob::sync
