#include "OBSync/API/ServerHashVerification.h"

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Integrity/IntegrityError.h"
#include "OBStorage/Integrity/MerkleTree.h"

namespace ob::sync {

namespace {

void logSync(const std::string& line) { OB_LOG_INFO(AppLogCategory::sync, line); }

IntegrityError computationFailed(const std::string& description) {
  return IntegrityError::hashComputationFailed(
      std::make_exception_ptr(DomainError("SyncEngine", -1, nlohmann::json::object(), description)));
}

}  // namespace

std::optional<std::string> errorCodeOf(const std::optional<network::OBErrorDetail>& error) {
  if (!error || !error->responseData) return std::nullopt;
  const auto& body = *error->responseData;
  const auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("error_code");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void verifyServerHash(const std::string& manifestId, const std::string& vaultId, const std::string& expectedMerkleRoot,
                      const network::RequestOptions& options, const ManifestAPIProtocol& manifestAPIClient) {
  logSync("🔐 [SyncEngine] Verifying server hash for manifest: " + manifestId);
  logSync("🔐 [SyncEngine] Expected merkle root: " + expectedMerkleRoot.substr(0, 16) + "...");

  // One page only: a manifest of more than 1000 chunks cannot match and fails as a mismatch.
  auto response = manifestAPIClient.contentHashesByManifest({{vaultId, manifestId, std::nullopt}, 0, 1000}, options);
  if (response.error || !response.metadata.status.isSuccess || !response.data) {
    if (errorCodeOf(response.error) == "NO_CONTENT_HASHES_FOUND") {
      logSync("⚠️ [SyncEngine] No content hashes on server for manifest " + manifestId +
              " — skipping verification (no chunks uploaded yet)");
      return;
    }
    logSync("❌ [SyncEngine] Failed to fetch content hashes for manifest " + manifestId);
    if (response.error) throw response.error->error;
    throw computationFailed("Failed to fetch content hashes");
  }

  const auto& hashes = response.data->contentHashes;
  if (hashes.empty()) {
    logSync("⚠️ [SyncEngine] No content hashes found for manifest " + manifestId + " - skipping verification");
    return;
  }
  logSync("📦 [SyncEngine] Retrieved " + std::to_string(hashes.size()) + " content hashes from server for verification");

  std::vector<Bytes> leaves;
  leaves.reserve(hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (hashes[i].empty()) {
      logSync("❌ [SyncEngine] Chunk " + std::to_string(i) + " has empty content_hash - cannot verify");
      throw IntegrityError::chunkHashMismatch(static_cast<std::int64_t>(i), "unknown", "missing");
    }
    auto bytes = fromHexString(hashes[i]);
    if (!bytes) {
      logSync("❌ [SyncEngine] Invalid hex string in content_hash for chunk " + std::to_string(i) + ": " + hashes[i]);
      throw computationFailed("Invalid hex string in content_hash");
    }
    leaves.push_back(std::move(*bytes));
  }

  const std::string root = MerkleTree::computeRoot(leaves);
  logSync("🌳 [SyncEngine] Computed merkle root from server hashes: " + root.substr(0, 16) + "...");
  if (root == expectedMerkleRoot) {
    logSync("✅ [SyncEngine] Server hash verification passed - merkle roots match!");
    return;
  }
  logSync("❌ [SyncEngine] Merkle root mismatch!");
  logSync("   Expected: " + expectedMerkleRoot);
  logSync("   Computed: " + root);
  throw IntegrityError::merkleRootMismatch(expectedMerkleRoot, root);
}

}  // namespace ob::sync
