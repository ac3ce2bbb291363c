// The change loop: what every change of a pulled page passes before one branch applies it.
#include <chrono>
#include <cstdio>

#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/Engine/RemoteChangeApplication.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Engine/SyncTypes.h"

namespace ob::sync {

namespace {
constexpr const char* kFunction = "updateLocalMetadata(reason:_:_:options:)";
constexpr const char* kDeleted = "DELETED";

void say(const std::string& text) { detail::syncLog(text, kFunction); }

/// The first `count` characters of a text, as the log shows cut identifiers.
std::string firstCharacters(const std::string& text, std::size_t count) {
  return ManifestChangeVerifier::prefixCharacters(text, count);
}
}  // namespace

RemoteChangeApplication::RemoteChangeApplication(RemoteChangeServices& services, std::string reason,
                                                 network::RequestOptions options, bool& changed,
                                                 std::stop_token stop)
    : services_(services), reason_(std::move(reason)), options_(std::move(options)), changed_(changed),
      stop_(std::move(stop)) {}

bool RemoteChangeApplication::isSafeOptionalIdentifier(const std::optional<std::string>& id) {
  if (!id) return true;
  if (id->empty() || id->size() > 128) return false;
  for (unsigned char c : *id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> RemoteChangeApplication::nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string RemoteChangeApplication::escapedForLog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buffer[5];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
std::string describeExpected(const ExpectedContent& e) {
  switch (e.kind) {
    case ExpectedContent::Case::merkleRoot: return "merkleRoot(\"" + e.root + "\")";
    case ExpectedContent::Case::merkleRootIfChunks: return "merkleRootIfChunks(\"" + e.root + "\")";
    case ExpectedContent::Case::empty: return "empty";
    case ExpectedContent::Case::unchecked: return "unchecked";
  }
  return "unchecked";
}

std::string describeAccepted(const std::optional<AcceptedManifestChange>& a) {
  if (!a) return "nil";
  return "AcceptedManifestChange(expectedContent: " + describeExpected(a->expectedContent) +
         ", messageTime: " + (a->messageTime ? iso8601Milliseconds(*a->messageTime) : std::string("nil")) +
         ", isSigned: " + (a->isSigned ? "true" : "false") + ")";
}
}  // namespace

std::string RemoteChangeApplication::describe(const ManifestChangeVerdict& v) {
  using C = ManifestChangeVerdict::Case;
  switch (v.kind) {
    case C::apply: return "apply(" + describeAccepted(v.change) + ")";
    case C::deletion: return "delete(" + describeAccepted(v.change) + ")";
    case C::applyIfDekProven: return "applyIfDekProven(" + describeAccepted(v.change) + ")";
    case C::ignore: return "ignore(\"" + v.reason + "\")";
    case C::fail: return "fail(\"" + v.reason + "\")";
    case C::retry: return "retry(\"" + v.reason + "\")";
  }
  return "fail(\"" + v.reason + "\")";
}

void RemoteChangeApplication::run(const std::vector<ManifestRecordDTO>& changes) {
  say("📥 [SyncEngine] Updating local metadata for " + std::to_string(changes.size()) + " changed files...");
  repository_ = services_.dataRepository();
  if (!repository_) {
    say("❌ [SyncEngine] Data Repository not available for metadata update");
    return;
  }
  if (!services_.hasInfoRepository()) {
    say("❌ [SyncEngine] Info Repository not available for metadata update");
    return;
  }
  for (const auto& change : changes) {
    if (cancelled()) {
      say("🛑 [SyncEngine] Sync task cancelled in updateLocalMetadata loop");
      return;
    }
    applyChange(change);
  }
  say("✅ [SyncEngine] Local metadata updated for " + std::to_string(changes.size()) + " files");
}

bool RemoteChangeApplication::refreshSignature() {
  auto current = services_.currentSignature();
  if (!current || !services_.signatureIsFresh()) {
    current = services_.generateSignature();
    services_.storeSignature(current);
    if (current) say("🔑 [SyncEngine] Signature refreshed in updateLocalMetadata");
  }
  if (!current) return false;
  signature_ = *current;
  return true;
}

void RemoteChangeApplication::applyChange(const ManifestRecordDTO& change) {
  say("📥 [SyncEngine] Processing change: " + escapedForLog(change.manifestId) + " (file: " +
      escapedForLog(change.fileId.value_or("unknown")) + ") - status: " + escapedForLog(change.status.value_or("")));

  if (!isSafeIdentifier(change.manifestId) || !isSafeOptionalIdentifier(change.fileId)) {
    say("⛔️ [SyncEngine] Ignoring change with an unsafe identifier (manifest " +
        escapedForLog(firstCharacters(change.manifestId, 40)) + "…, file " +
        escapedForLog(firstCharacters(change.fileId.value_or(""), 40)) + "…)");
    return;
  }
  if (services_.shouldSkip(change)) {
    say("⏭️ [SyncEngine] Skipping change " + change.manifestId + " version " + change.versionId.value_or("") +
        " — it failed 10 pull cycles in a row; the pull cursor moves past it");
    return;
  }
  services_.setProcessingChange(change);

  if (!refreshSignature()) {
    say("⚠️ [SyncEngine] generateSignature failed, skipping pull sync...");
    throw SignatureVerificationDeferred();
  }

  if (!change.fileId) {
    say("🆕 [SyncEngine] Creating new record for manifest: " + change.manifestId);
    return;
  }
  const std::string& fileId = *change.fileId;

  auto rows = repository_->getAllWithWhere<FileManifest>("id = ?", Bindings{fileId});
  if (rows.empty()) {
    admitNewRecord(change);
    return;
  }
  say("⏭️ [SyncEngine] File " + fileId + " already exists in database, skipping");
  FileManifest row = rows.front();

  if (change.versionId && *change.versionId == row.currentVersion) {
    resumeSameVersion(fileId, std::move(row));
    return;
  }

  if (change.status && *change.status == kDeleted) {
    const auto verdict = services_.evaluateRemoteChange(change.userSigning, fileId, change.status, row.isDirectory(),
                                                        std::nullopt, change);
    applyDeletion(change, row, verdict);
  } else if (row.isSync) {
    const auto verdict = services_.evaluateRemoteChange(change.userSigning, fileId, change.status, row.isDirectory(),
                                                        change.merkleRoot, change);
    updateExisting(change, std::move(row), verdict);
  } else {
    const auto verdict = services_.evaluateRemoteChange(change.userSigning, fileId, change.status, row.isDirectory(),
                                                        change.merkleRoot, change);
    reconcileConflict(change, row, verdict);
  }
}

void RemoteChangeApplication::resumeSameVersion(const std::string& fileId, FileManifest row) {
  if (row.pullStatus == FileManifestPullStatus::pulled) {
    say("⏭️ [SyncEngine] Skipping update for file " + fileId + " as it is the latest version and fully pulled");
    return;
  }
  const auto resume = row.isDirectory() ? FileManifestPullStatus::none : FileManifestPullStatus::waiting;
  if (row.pullStatus == resume) return;
  say("🔄 [SyncEngine] File " + fileId + " version matches but pull incomplete (status: " +
      std::string(rawValue(row.pullStatus)) + "), marking for resume");
  row.pullStatus = resume;
  repository_->update(row);
}

std::optional<std::string> RemoteChangeApplication::mergedMerkleRoot(const AcceptedManifestChange& accepted,
                                                                     const std::optional<std::string>& changeRoot,
                                                                     const std::optional<std::string>& fallback) {
  switch (accepted.expectedContent.kind) {
    case ExpectedContent::Case::merkleRoot:
    case ExpectedContent::Case::merkleRootIfChunks: return accepted.expectedContent.root;
    case ExpectedContent::Case::empty: return std::string();
    case ExpectedContent::Case::unchecked: break;
  }
  return changeRoot ? changeRoot : fallback;
}

std::optional<std::string> RemoteChangeApplication::requestVaultId(const std::optional<std::string>& changeVaultId) {
  // The engine's vault name never stands in for an id: it would send the plaintext name.
  if (changeVaultId && !changeVaultId->empty()) return changeVaultId;
  if (auto id = services_.contextVaultId(); id && !id->empty()) return id;
  if (auto id = services_.engineVaultId(); id && !id->empty()) return id;
  return std::nullopt;
}

}  // namespace ob::sync
