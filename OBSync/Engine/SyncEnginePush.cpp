// The push cycle: the stranded-row sweep, the pending rows in their order, and the per-item
// loop with its admission, its deletion and folder branches and the item endings.
//
// Runs on the cycle's executor job. What the engine publishes (last sync time, last error,
// status) is posted to the main queue; the request-signature cache and the sweep time are
// shared with other cycles under the engine's state lock, never held across a request.
#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <typeinfo>

#include <cxxabi.h>

#include "OBCore/Foundation/Errors.h"
#include "OBNetwork/Client/HTTPTypes.h"
#include "Platform/Defaults/UserDefaults.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/Engine/StrandedLocalRowRecovery.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineDownloadSupport.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Engine/SyncEnginePushSupport.h"
#include "OBSync/Engine/SyncEnginePushText.h"

namespace ob::sync {

using detail::syncLog;
using namespace pushing;

namespace {

constexpr const char* kLoop = "processPendingSyncFiles";

std::string mediumTime(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::ostringstream out;
  out << std::put_time(&local, "%X");
  return out.str();
}

std::string typeName(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

bool distantPastFirst(const std::optional<Timestamp>& a, const std::optional<Timestamp>& b) {
  if (!a) return b.has_value();
  return b && *a < *b;
}

// Seconds since 2001-01-01 UTC: how the engine's throttle records store a date.
constexpr double kReferenceDateUnix = 978307200.0;

double storedDate(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceDateUnix;
}

std::optional<std::chrono::system_clock::time_point> readStoredDate(const std::optional<nlohmann::json>& value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double seconds = value->get<double>() + kReferenceDateUnix;
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e9) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

std::mutex& installedSenderLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<SyncEngine::SyncNotificationSender>& installedSender() {
  static std::shared_ptr<SyncEngine::SyncNotificationSender> sender;
  return sender;
}

}  // namespace

// ---- Ordering ----

bool SyncEngine::isOlderManifest(const FileManifest& a, const FileManifest& b) {
  return distantPastFirst(a.createdTime, b.createdTime);
}

bool SyncEngine::pushOrder(const FileManifest& a, const FileManifest& b) {
  const bool aDeleted = a.status == FileStatus::deleted;
  const bool bDeleted = b.status == FileStatus::deleted;
  if (aDeleted != bDeleted) return aDeleted;
  return distantPastFirst(a.createdTime, b.createdTime);
}

// ---- Notifications ----

void SyncEngine::installSyncNotificationSender(std::shared_ptr<SyncNotificationSender> sender) {
  std::lock_guard g(installedSenderLock());
  installedSender() = std::move(sender);
}

void SyncEngine::setSyncNotificationSender(std::shared_ptr<SyncNotificationSender> sender) {
  std::lock_guard g(stateLock_);
  syncNotificationSender_ = std::move(sender);
}

std::string SyncEngine::syncNotificationSentKey(const std::string& templateType) const {
  std::optional<std::string> vault;
  {
    std::lock_guard g(stateLock_);
    vault = vaultId_;
  }
  return "sync_notif_sent_" + templateType + "_" + vault.value_or("unknown");
}

void SyncEngine::sendSyncNotificationIfNeeded(const std::string& templateType,
                                              const std::map<std::string, std::string>& params) {
  std::optional<std::string> user, vault;
  std::shared_ptr<SyncNotificationSender> sender;
  {
    std::lock_guard g(stateLock_);
    user = userId_;
    vault = vaultId_;
    sender = syncNotificationSender_;
  }
  if (!user || user->empty()) return;
  const auto now = clock_.wallNow();
  if (templateType == "SYNC_FAILED" || templateType == "STORAGE_FULL") {
    auto defaults = platform::UserDefaults::standard();
    const std::string key = syncNotificationSentKey(templateType);
    // Engines of one vault share the record: read and write it under one lock so two failing
    // cycles cannot both pass the throttle.
    static std::mutex throttleLock;
    std::lock_guard g(throttleLock);
    if (auto last = readStoredDate(defaults->object(key))) {
      if (std::chrono::duration<double>(now - *last).count() < 1800.0) return;
    }
    defaults->set(key, storedDate(now));
  }
  const auto hours = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() / 3600;
  const std::string uniqueKey = templateType + "-" + vault.value_or("unknown") + "-h" + std::to_string(hours);
  if (!sender) {
    std::lock_guard g(installedSenderLock());
    sender = installedSender();
  }
  if (!sender) return;
  executor_.post([sender, recipient = *user, templateType, uniqueKey, params] {
    try {
      sender->send(recipient, templateType, uniqueKey, params);
    } catch (...) {
      // The sender logs its own failures; a failed send is not retried.
    }
  });
}

// ---- The cycle ----

bool SyncEngine::ownPerformPushSync(const RequestOptions& options, std::stop_token stop) {
  return performPushSync(options, stop);
}

bool SyncEngine::performPushSync(const RequestOptions& options, std::stop_token stop) {
  const auto configuration = cycleConfiguration();
  const auto started = clock_.now();
  syncLog("📤 [SyncEngine] ===== STARTING PUSH SYNC (UPLOAD) =====", __func__);
  syncLog("⏰ [SyncEngine] Push sync started at: " + mediumTime(clock_.wallNow()), __func__);

  if (configuration.dataRepository) {
    bool sweep = false;
    {
      auto g = lockEngineState();
      const auto now = clock_.now();
      if (!lastStrandedRowSweep_ ||
          std::chrono::duration<double>(now - *lastStrandedRowSweep_).count() >= strandedRowSweepInterval) {
        lastStrandedRowSweep_ = now;
        sweep = true;
      }
    }
    if (sweep) {
      const auto repaired = StrandedLocalRowRecovery::recover(*configuration.dataRepository, clock_.wallNow());
      if (!repaired.empty()) signalFileProviderMetadataChanges(false);
    }
  }

  std::vector<FileManifest> rows;
  try {
    std::function<std::vector<FileManifest>(const RequestOptions&)> query;
    {
      std::lock_guard g(cyclesLock_);
      query = cycles_.getPendingSyncFiles;
    }
    rows = query ? query(options) : getPendingSyncFiles(configuration.dataRepository, options);
  } catch (const std::exception& e) {
    syncLog("❌ [SyncEngine] Push sync failed: " + localizedDescriptionOf(e), __func__);
    syncLog("📤 [SyncEngine] ===== PUSH SYNC FINISHED =====", __func__);
    sendSyncNotificationIfNeeded("SYNC_FAILED", {{"drive_or_vault_name", configuration.vaultNameNotification}});
    auto error = std::current_exception();
    postToMain([error, stop](SyncEngine& engine) {
      if (stop.stop_requested()) return;  // a stop has reset the engine since
      engine.lastSyncError_ = error;
      engine.refreshSyncStatus();
    });
    return false;
  }
  if (rows.empty()) return true;

  syncLog("📊 [SyncEngine] Found " + std::to_string(rows.size()) + " files pending upload", __func__);
  std::vector<FileManifest> folders, files;
  for (const auto& row : rows) {
    if (row.type == FileType::directory) folders.push_back(row);
    if (row.type == FileType::file) files.push_back(row);
  }
  std::stable_sort(folders.begin(), folders.end(), isOlderManifest);
  std::stable_sort(files.begin(), files.end(), pushOrder);

  bool folderSuccess = true, fileSuccess = true;
  if (!folders.empty()) {
    syncLog("🔄 [SyncEngine] Processing folders first...", __func__);
    folderSuccess = processPendingSyncFiles(folders, configuration, options, stop);
  }
  if (!files.empty()) {
    syncLog("🔄 [SyncEngine] Processing files...", __func__);
    fileSuccess = processPendingSyncFiles(files, configuration, options, stop);
  }

  const double elapsed = std::chrono::duration<double>(clock_.now() - started).count();
  const auto finished = clock_.wallNow();
  postToMain([finished, stop](SyncEngine& engine) {
    if (!stop.stop_requested()) engine.lastSyncTime.set(finished);
  });
  if (folderSuccess && fileSuccess) {
    auto defaults = platform::UserDefaults::standard();
    defaults->removeObject(syncNotificationSentKey("SYNC_FAILED"));
    defaults->removeObject(syncNotificationSentKey("STORAGE_FULL"));
    return true;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
  syncLog(std::string("⚠️ [SyncEngine] Push sync completed with some failures in ") + seconds + " seconds", __func__);
  sendSyncNotificationIfNeeded("SYNC_FAILED", {{"drive_or_vault_name", configuration.vaultNameNotification}});
  return false;
}

// ---- The per-item loop ----

SyncEngine::FilePushHooks SyncEngine::pushHooksFor(const SyncCycleConfiguration& configuration, std::stop_token stop) {
  auto hooks = filePushHooks();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  if (!hooks.signContent) {
    hooks.signContent = [](const FileManifest& row, const std::string& userId) {
      return signManifestForPush(ManifestSigningIntent::content, row, userId);
    };
  }
  if (!hooks.parkDriveShareRow) {
    hooks.parkDriveShareRow = [this](const FileManifest& row, LiveSQLCipherRepository& repository) {
      parkDriveShareRowNoLongerShared(row, "file", repository);
    };
  }
  if (!hooks.signatureVaultNotFound) {
    hooks.signatureVaultNotFound = [this, stop] { recordSignatureVaultNotFound(stop); };
  }
  if (!hooks.refreshAgedSignature) {
    hooks.refreshAgedSignature = [this, configuration, stop]() -> std::optional<network::VaultSignature> {
      if (isSignatureFresh()) return std::nullopt;  // the one in use is still young
      return refreshSignature(configuration, stop);
    };
  }
  return hooks;
}

bool SyncEngine::processPendingSyncFiles(const std::vector<FileManifest>& rows,
                                         const SyncCycleConfiguration& configuration, const RequestOptions& options,
                                         std::stop_token stop) {
  if (!configuration.dataRepository) {
    syncLog("⚠️ [SyncEngine] Repository not available - returning empty results", kLoop);
    return false;
  }
  PushCall call{configuration, options, stop, *configuration.dataRepository};
  std::vector<FileManifest> remaining = rows;
  auto dropId = [&remaining](const std::string& id) {
    std::erase_if(remaining, [&](const FileManifest& r) { return r.id == id; });
  };

  while (!remaining.empty()) {
    if (stop.stop_requested()) {
      syncLog("🛑 [SyncEngine] Sync task cancelled in processPendingSyncFiles loop", kLoop);
      return call.failures == 0;
    }
    FilePushJob job;
    job.row = remaining.front();
    FileManifest& row = job.row;
    if (row.status == FileStatus::pending) {
      syncLog("⏭️ [SyncEngine] Skipping file with pending status (chunks not ready): " + nameOf(row) + " (ID: " +
                  row.id + ")",
              kLoop);
      dropId(row.id);
      continue;
    }
    dropId(row.id);
    syncLog("🔄 [SyncEngine] Syncing item: " + nameOf(row) + " (ID: " + row.id + ")", kLoop);

    FilePushResult result;
    try {
      job.chunks = call.repo.getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{row.id});
      std::stable_sort(job.chunks.begin(), job.chunks.end(),
                       [](const ChunkMetadata& a, const ChunkMetadata& b) { return a.index < b.index; });
      row.localChunks = job.chunks;
      job.versionId = makeUUIDString();

      FileMetadata metadata;
      const auto now = clock_.wallNow();
      metadata.fileName = row.fileName.value_or("");
      metadata.lastUpdatedTime = row.lastUpdatedTime.value_or(now);
      metadata.createdTime = row.createdTime.value_or(now);
      metadata.type = row.type ? std::string(rawValue(*row.type)) : std::string("file");
      metadata.fileOwnerUserId = row.fileOwnerUserId.value_or("");
      metadata.originalSize = row.originalSize.value_or(0);

      auto context = configuration.vaultContext;
      if (!context) {
        syncLog("⚠️ [SyncEngine] No vault context configured - skipping item: " + nameOf(row), kLoop);
        continue;
      }
      job.vaultContext = context;
      const std::string vaultType(rawValue(context->vaultType()));
      syncLog("📤 [SyncEngine] Processing item: " + nameOf(row) + " (vaultType: " + vaultType + ")", kLoop);

      // The cached signature serves every item for 480 s; a failed refresh clears it.
      auto signature = refreshSignature(configuration, stop);
      if (!signature) {
        syncLog("⚠️ [SyncEngine] generateSignature failed, skipping item: " + nameOf(row), kLoop);
        continue;
      }
      job.signature = *signature;

      std::optional<std::string> encrypted;
      try {
        encrypted = context->encryptMetadata(metadata, row, stop);
      } catch (const std::exception& e) {
        syncLog("❌ [SyncEngine] encryptMetadata THREW for " + nameOf(row) + " (ID: " + row.id + ", type: " +
                    (row.type ? std::string(rawValue(*row.type)) : std::string("nil")) + ", vaultType: " + vaultType +
                    ") — error: " + localizedDescriptionOf(e),
                kLoop);
      }
      if (!encrypted || encrypted->empty()) {
        auto length = [](const std::optional<std::string>& s) { return std::to_string(s ? s->size() : 0); };
        syncLog("⛔️ [SyncEngine] Skipping push — no metadata_encrypted for " + nameOf(row) + " (ID: " + row.id +
                    ", vaultType: " + vaultType + ", rowKeyVersion: " + row.vaultPublicKeyVersion.value_or("nil") +
                    ", encapDekLen: " + length(row.encapDekByVault) + ", encapCipherLen: " +
                    length(row.encapCipherTextByVault) + ", dekLen: " + length(row.dek) +
                    ") — draft would be rejected with METADATA_ENCRYPTED_REQUIRED",
                kLoop);
        ++call.failures;
        continue;
      }
      job.metadataEncrypted = *encrypted;
      job.parentId = context->resolveParentId(row);

      if (row.status == FileStatus::deleted) {
        result = pushDeletedItem(call, job);
      } else if (row.type == FileType::file) {
        result = pushFileItem(call, job);
      } else {
        result = pushFolderItem(call, job);
      }
    } catch (const std::exception& e) {
      // The item catch: a database step of the item failed.
      if (stop.stop_requested()) {
        syncLog("🛑 [SyncEngine] Sync task cancelled while syncing " + nameOf(row) + " — leaving it pending", kLoop);
        return call.failures == 0;
      }
      ++call.failures;
      syncLog("❌ [SyncEngine] Failed to sync file " + nameOf(row), kLoop);
      syncLog("❌ [SyncEngine] Sync Error Type: " + typeName(e), kLoop);
      syncLog("❌ [SyncEngine] Sync Error Description: " + detail::withoutAddressSecrets(localizedDescriptionOf(e)),
              kLoop);
      row.decorationState = FileDecorationState::error;
      row.decorationLabel = "Sync failed";
      try {
        call.repo.update(row);
      } catch (const std::exception&) {
        // The notices below still tell the user; the next cycle tries the item again.
      }
      runFailureEnd(call, row, &e);
      continue;
    }

    call.failures += result.failures;
    switch (result.then) {
      case FilePushResult::Then::nextItem:
        break;
      case FilePushResult::Then::failureEnd:
        runFailureEnd(call, row, nullptr);
        break;
      case FilePushResult::Then::successEnd:
        if (job.vaultContext) job.vaultContext->clearOutOfQuotaStatus();
        break;
      case FilePushResult::Then::endCall:
        return call.failures == 0;
    }
  }
  return call.failures == 0;
}

bool SyncEngine::runFailureEnd(PushCall&, const FileManifest& row, const std::exception* error) {
  parentDecorationManager_->handleFailure(row.id);
  signalFileProviderMetadataChanges(false);
  notifyDecorationChange(row.id, FileDecorationState::error);
  if (const auto* network = dynamic_cast<const network::HTTPClientError*>(error);
      network && network->kind() == network::HTTPClientError::Kind::sessionTaskFailed) {
    syncLog("❌ [SyncEngine] Network Error Code: " + std::to_string(network->curlCode()), kLoop);
    syncLog("❌ [SyncEngine] Network Error: " + detail::withoutAddressSecrets(network->localizedDescription()), kLoop);
    // The transport error carries no address of its own.
    syncLog("❌ [SyncEngine] Failed URL: nil", kLoop);
  }
  return true;
}

// ---- Branches ----

SyncEngine::FilePushResult SyncEngine::pushFileItem(PushCall& call, FilePushJob& job) {
  // The file push reads its hooks from the engine: lend it this cycle's defaults for what
  // nobody set, and put back what was there.
  const auto own = filePushHooks();
  setFilePushHooks(pushHooksFor(call.configuration, call.stop));
  struct Restore {
    SyncEngine& engine;
    const FilePushHooks& hooks;
    ~Restore() { engine.setFilePushHooks(hooks); }
  } restore{*this, own};
  return pushFileJob(job, call.configuration, call.options, call.stop);
}

}  // namespace ob::sync
