// The waiting-file pass: rows whose content still has to come in ("WAITING", is_sync 1) are
// downloaded, verified and committed ten a pass, newest first, after the retry pass of the
// deferred update queue. A row leaves WAITING only as PULLED or INTEGRITY_FAILED; every
// failure leaves it WAITING for a later pass.
#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Engine/SyncEnginePullSupport.h"

namespace ob::sync {

using detail::syncLog;

namespace {

constexpr const char* kIntegrityFailedLabel = "Integrity check failed";

/// Writes the pass's outcome into the row's status columns only, so what another writer
/// changed in the row while its content downloaded (names, versions, keys) survives.
void saveOutcome(SQLCipherRepositoryProtocol& repository, const std::string& fileId, bool pulled,
                 std::chrono::system_clock::time_point now) {
  if (pulled) {
    repository.executeSQL("UPDATE file_manifests SET pull_status = ?, last_updated_time = ? WHERE id = ?",
                          Bindings{std::string(rawValue(FileManifestPullStatus::pulled)), iso8601Seconds(now), fileId});
  } else {
    repository.executeSQL(
        "UPDATE file_manifests SET pull_status = ?, decoration_state = ?, decoration_label = ?, last_updated_time = ? "
        "WHERE id = ?",
        Bindings{std::string(rawValue(FileManifestPullStatus::integrityFailed)),
                 std::string(rawValue(FileDecorationState::error)), kIntegrityFailedLabel, iso8601Seconds(now),
                 fileId});
  }
}

class PassInterrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

void SyncEngine::pullFilesWaiting(const std::optional<std::string>&, const RequestOptions& options,
                                  std::stop_token stop) {
  const auto config = cycleConfiguration();
  if (!config.dataRepository) {
    syncLog("❌ [SyncEngine] Repository not available for metadata update", __func__);
    return;
  }
  auto& repository = *config.dataRepository;
  settleInterruptedChunkCommitsOnce(config);
  processPendingManifestUpdates(options, stop);
  const auto services = pullServicesSnapshot();

  try {
    const auto rows = repository.getPaginatedWithWhere<FileManifest>(
        pullPageSize, 0, "pull_status = ? AND is_sync = 1 ORDER BY created_time DESC",
        Bindings{std::string(rawValue(FileManifestPullStatus::waiting))});
    if (rows.empty()) {
      syncLog("✅ [SyncEngine] No files waiting for pull", __func__);
      return;
    }

    // The pass starts with a new signature; a failed attempt leaves none cached.
    if (!refreshSignature(config, stop, SignatureRefreshPolicy{true, true})) {
      syncLog("⚠️ [SyncEngine] generateSignature failed, skipping pull sync...", __func__);
      return;
    }

    for (const auto& row : rows) {
      if (stop.stop_requested()) {
        syncLog("🛑 [SyncEngine] Sync task cancelled in pullFilesWaiting loop", __func__);
        return;
      }
      // Renewed once it is 480 s old; a renewal that gives none keeps the old one in use and
      // is tried again at the next row.
      if (!isSignatureFresh()) {
        if (auto fresh = generateSignature(config, stop)) {
          storeSignature(std::move(fresh));
          syncLog("🔑 [SyncEngine] Signature refreshed in pullFilesWaiting", __func__);
        }
      }
      const auto rowSignature = currentSignature();
      if (!rowSignature) return;

      if (!row.manifestId) {
        signalFileProviderMetadataChanges(true);
        continue;
      }

      try {
        ManifestChangeVerdict verdict;
        if (row.userSigningJson) {
          verdict = detail::judgeStoredManifest(ensureSignatureGate(config), row);
        } else {
          AcceptedManifestChange accepted;
          accepted.expectedContent =
              row.merkleRoot ? ExpectedContent::merkleRootIfChunks(*row.merkleRoot) : ExpectedContent::unchecked();
          verdict = ManifestChangeVerdict::apply(accepted);
        }
        if (verdict.kind != ManifestChangeVerdict::Case::apply) {
          saveOutcome(repository, row.id, false, clock_.wallNow());
          signalFileProviderMetadataChanges(true);
          continue;
        }
        const auto records =
            services.getChunksForManifest("", row, config.vaultId.value_or(""), *rowSignature, options, stop);
        const auto urls = collectChunkURLs(records);
        // With content to commit, PULLED lands in the commit's transaction: a row never says
        // PULLED without its chunks, nor keeps WAITING over committed ones.
        bool written = false;
        const bool accepted = services.downloadEncryptedChunk(
            config.dataRepository, urls, row.id, row.manifestId, verdict.change->expectedContent,
            [&](SQLCipherRepositoryProtocol& tx) {
              if (urls.empty()) return;
              pullCheckpoint("pulled-save");
              saveOutcome(tx, row.id, true, clock_.wallNow());
              written = true;
            },
            stop);
        const bool pulled = accepted && (!urls.empty() || !row.originalSize || *row.originalSize == 0);
        if (!written || !pulled) {
          if (pulled) pullCheckpoint("pulled-save");
          saveOutcome(repository, row.id, pulled, clock_.wallNow());
        }
        signalFileProviderMetadataChanges(true);
      } catch (const SignatureVerificationDeferred&) {
        continue;
      } catch (const std::exception& e) {
        if (stop.stop_requested()) throw PassInterrupted(localizedDescriptionOf(e));
        syncLog("⚠️ [SyncEngine] Pull of " + row.id + " failed: " + localizedDescriptionOf(e) +
                    " — row stays WAITING, continuing with the next file",
                __func__);
      }
    }
  } catch (const std::exception& e) {
    if (stop.stop_requested()) {
      syncLog("🛑 [SyncEngine] Chunk download interrupted by lock/stop — row stays WAITING", __func__);
    } else {
      syncLog("❌ [SyncEngine] Pull files waiting failed: " + localizedDescriptionOf(e), __func__);
    }
  }
}

}  // namespace ob::sync
