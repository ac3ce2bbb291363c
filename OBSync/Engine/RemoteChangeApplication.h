#pragma once
// One page of pulled manifest changes applied to a vault slot's data database and data folder.
//
// Each change is looked at in page order: cancellation, identifier checks, failure memory,
// request signature, then the lookup of its row by file id. A row already at the change's
// version is settled (or marked for resume); otherwise the signature gate judges the change
// and one branch applies it: deletion, conflict with a pending local push, update of a synced
// item (a file's new content is verified in staging before its row moves), or a new record
// with its missing ancestor folders and content.
//
// Failure: an error of an awaited lookup, write, decryption or admission ends the page with
// that very error object; what earlier changes and earlier steps wrote stays. A failed read of
// a queued update and a failed key decryption count as nothing found. A failed chunk listing
// or download of an updated file keeps the previous version and queues the update, unless the
// task is cancelled. Runs on the caller's thread (the pull cycle's job); not reentrant.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBSync/API/ManifestQueryRecords.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/RemoteChangeServices.h"

namespace ob::sync {

class RemoteChangeApplication {
 public:
  /// Deepest ancestor chain fetched for one new item.
  static constexpr int maxAncestorLevels = 64;
  static constexpr double signatureMaxAge = 480.0;

  RemoteChangeApplication(RemoteChangeServices& services, std::string reason, network::RequestOptions options,
                          bool& changed, std::stop_token stop);

  /// Applies the page; throws as the header says.
  void run(const std::vector<ManifestRecordDTO>& changes);

  /// 1 to 128 ASCII letters, digits, "-" or "_"; an absent id passes.
  static bool isSafeOptionalIdentifier(const std::optional<std::string>& id);
  static bool isSafeIdentifier(const std::string& id) { return isSafeOptionalIdentifier(id); }
  /// The text when it holds at least one character.
  static std::optional<std::string> nonEmpty(const std::string& text);
  /// Control characters shown as "\xNN", so a server value cannot forge log lines.
  static std::string escapedForLog(const std::string& text);
  /// The verdict as the log shows it: case name, then its payload in parentheses.
  static std::string describe(const ManifestChangeVerdict& verdict);

 private:
  struct Ancestor {
    ManifestRecordDTO record;
    std::optional<DecryptedMetadata> decrypted;
  };

  bool cancelled() const { return stop_.stop_requested(); }
  void applyChange(const ManifestRecordDTO& change);
  bool refreshSignature();

  // Existing rows.
  void resumeSameVersion(const std::string& fileId, FileManifest row);
  void applyDeletion(const ManifestRecordDTO& change, const FileManifest& row, const ManifestChangeVerdict& verdict);
  void removeChunksOf(const std::string& fileId);
  /// The conflict row that keeps the server's version `change` beside the local `row`.
  FileManifestConflict conflictRecord(const ManifestRecordDTO& change, const FileManifest& row, const std::string& id,
                                      FileStatus status);
  void recordDeletionConflict(const ManifestRecordDTO& change, const FileManifest& row);
  void reconcileConflict(const ManifestRecordDTO& change, const FileManifest& row, const ManifestChangeVerdict& verdict);
  void updateExisting(const ManifestRecordDTO& change, FileManifest row, const ManifestChangeVerdict& verdict);
  void refuseUpdate(const ManifestRecordDTO& change, const FileManifest& existing, bool logRefusal);
  void verifyUpdatedContent(const ManifestRecordDTO& change, const FileManifest& existing, FileManifest updated,
                            const AcceptedManifestChange& accepted);
  std::optional<PendingManifestUpdate> queuedUpdate(const std::string& fileId);

  // New records.
  void admitNewRecord(const ManifestRecordDTO& change);
  void completeNewRecord(const ManifestRecordDTO& change, const DecryptedMetadata& decrypted,
                         const ManifestChangeVerdict& verdict);
  void climbAncestors(const ManifestRecordDTO& change, const FileManifest& row);
  std::vector<Ancestor> fetchMissingAncestors(const ManifestRecordDTO& change, const FileManifest& row);
  void persistAncestors(std::vector<Ancestor> ancestors);
  void fetchNewContent(const ManifestRecordDTO& change, FileManifest row, const AcceptedManifestChange& accepted);

  /// The root a row takes from an accepted change: the promised one, empty for empty content,
  /// else the server's, else `fallback`.
  static std::optional<std::string> mergedMerkleRoot(const AcceptedManifestChange& accepted,
                                                     const std::optional<std::string>& changeRoot,
                                                     const std::optional<std::string>& fallback);
  std::optional<std::string> requestVaultId(const std::optional<std::string>& changeVaultId);

  RemoteChangeServices& services_;
  SQLCipherRepositoryProtocol* repository_ = nullptr;
  std::string reason_;
  network::RequestOptions options_;
  bool& changed_;
  std::stop_token stop_;
  network::VaultSignature signature_{};
};

}  // namespace ob::sync
