#include "OBSync/Authenticity/ManifestSignatureGate.h"

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"

namespace ob {
namespace {

void logSync(const std::string& message, const char* function, int line) {
  Log().info(message, logCategory(AppLogCategory(AppLogCategory::sync)), __FILE__, function, line);
}

constexpr const char* kEvaluate = "evaluate(userSigning:fileId:serverStatusDeleted:isDirectory:serverMerkleRoot:)";

}  // namespace

// MARK: Store

RepositoryManifestSignatureStateStore::RepositoryManifestSignatureStateStore(
    std::shared_ptr<LiveSQLCipherRepository> repository, Clock& clock)
    : repository_(std::move(repository)), clock_(clock) {}

void RepositoryManifestSignatureStateStore::ensureTable() {
  if (tableReady_) return;
  try {
    repository_->ensureTableExists<TombstoneRuntime>();
    FileManifest::ensureLatestMessageTimeColumn(*repository_);
    tableReady_ = true;
  } catch (...) {
    logSync("⚠️ [SignatureGate] ensureTable(tombstone_runtime / latest_message_time) failed: " +
                localizedDescriptionOf(std::current_exception()),
            "ensureTable()", __LINE__);
  }
}

AnchorRead RepositoryManifestSignatureStateStore::latestMessageTime(const std::string& fileId) {
  ensureTable();
  std::vector<DatabaseRow> rows;
  try {
    rows = repository_->executeRawSQL("SELECT latest_message_time FROM file_manifests WHERE id = ?", Bindings{fileId});
  } catch (...) {
    logSync("⚠️ [SignatureGate] Failed to read anchor for " + fileId + ": " +
                localizedDescriptionOf(std::current_exception()),
            "latestMessageTime(fileId:)", __LINE__);
    return AnchorRead::failed();
  }
  if (rows.empty()) return AnchorRead::none();
  auto it = rows.front().find("latest_message_time");
  if (it == rows.front().end() || !it->second.text()) return AnchorRead::none();
  auto t = FileManifest::parseLatestMessageTime(*it->second.text());
  return t ? AnchorRead::found(*t) : AnchorRead::none();
}

void RepositoryManifestSignatureStateStore::advance(const std::string& fileId, Timestamp to, bool isDeleted) {
  ensureTable();
  if (isDeleted) {
    writeTombstone(fileId);
    return;
  }
  try {
    // The stored text sorts in time order, so the anchor only ever moves forward.
    const std::string time = FileManifest::storedLatestMessageTime(to);
    repository_->executeSQL(
        "UPDATE file_manifests SET latest_message_time = CASE WHEN latest_message_time IS NULL OR "
        "latest_message_time < ? THEN ? ELSE latest_message_time END\nWHERE id = ?",
        Bindings{time, time, fileId});
    TombstoneRuntime::remove(fileId, *repository_);
  } catch (...) {
    logSync("⚠️ [SignatureGate] Failed to persist anchor for " + fileId + ": " +
                localizedDescriptionOf(std::current_exception()),
            "advance(fileId:to:isDeleted:)", __LINE__);
  }
}

void RepositoryManifestSignatureStateStore::markDeletedLocally(const std::string& fileId) {
  ensureTable();
  writeTombstone(fileId);
}

void RepositoryManifestSignatureStateStore::writeTombstone(const std::string& fileId) {
  try {
    TombstoneRuntime::record(fileId, clock_.wallNow(), *repository_);
  } catch (...) {
    logSync("⚠️ [SignatureGate] Failed to persist tombstone for " + fileId + ": " +
                localizedDescriptionOf(std::current_exception()),
            "writeTombstone(fileId:)", __LINE__);
  }
}

// MARK: Gate

ManifestSignatureGate::ManifestSignatureGate(std::shared_ptr<SignerResolving> resolver,
                                             std::shared_ptr<ManifestSignatureStateStoring> store,
                                             bool allowLegacyDekProof, Clock& clock)
    : resolver_(std::move(resolver)), store_(std::move(store)), allowLegacyDekProof_(allowLegacyDekProof), clock_(clock) {}

ManifestChangeVerdict ManifestSignatureGate::evaluate(const std::optional<UserSigningObject>& userSigning,
                                                      const std::string& fileId, bool serverStatusDeleted,
                                                      std::optional<bool> isDirectory,
                                                      const std::optional<std::string>& serverMerkleRoot) {
  std::optional<SignerResolution> resolution;
  if (userSigning) resolution = resolver_->signingKey(userSigning->userKeyVersion);

  const AnchorRead anchor = store_->latestMessageTime(fileId);
  ManifestChangeVerdict verdict;
  if (anchor.kind == AnchorRead::Case::failed) {
    verdict = ManifestChangeVerdict::retry("anchor unavailable");
  } else {
    ManifestChangeInput input{userSigning, fileId, serverStatusDeleted, isDirectory, anchor.time, serverMerkleRoot};
    verdict = ManifestChangeVerifier::verify(input, resolution, clock_.wallNow(), allowLegacyDekProof_);
  }

  switch (verdict.kind) {
    case ManifestChangeVerdict::Case::ignore:
      logSync("⏭️ [SignatureGate] " + fileId + ": ignored — " + verdict.reason, kEvaluate, __LINE__);
      break;
    case ManifestChangeVerdict::Case::fail:
      logSync("❌ [SignatureGate] " + fileId + ": REJECTED — " + verdict.reason, kEvaluate, __LINE__);
      break;
    case ManifestChangeVerdict::Case::retry:
      logSync("🔁 [SignatureGate] " + fileId + ": deferred — " + verdict.reason, kEvaluate, __LINE__);
      break;
    case ManifestChangeVerdict::Case::applyIfDekProven:
      logSync("🔑 [SignatureGate] " + fileId + ": legacy change from an unresolved signer — accepted only on a proven DEK",
              kEvaluate, __LINE__);
      break;
    case ManifestChangeVerdict::Case::apply:
    case ManifestChangeVerdict::Case::deletion:
      break;
  }
  return verdict;
}

void ManifestSignatureGate::commit(const AcceptedManifestChange& change, const std::string& fileId, bool isDeletion) {
  if (change.messageTime) {
    store_->advance(fileId, *change.messageTime, isDeletion);
  } else if (isDeletion) {
    store_->markDeletedLocally(fileId);
  }
}

// MARK: Factory

std::optional<MembershipTrustRule> ManifestSignatureGateFactory::rule(const SignatureGateContext& context) {
  using C = SignatureGateContext::Case;
  using V = MembershipTrustRule::Verifier;
  switch (context.kind) {
    case C::ownVault:
      return MembershipTrustRule{ShareMembershipScope::ownedVault(context.vaultId, std::nullopt),
                                 ShareRecordKind::vault(), V::ownKey};
    case C::ownDrive:
      return MembershipTrustRule{ShareMembershipScope::ownedDrive(), ShareRecordKind::drive(std::nullopt), V::ownKey};
    case C::sharedVault:
      return MembershipTrustRule{ShareMembershipScope::sharedVault(context.groupKeyVersion), ShareRecordKind::vault(),
                                 V::unlockAnchor};
    case C::driveShare:
      return MembershipTrustRule{ShareMembershipScope::sharedDrive(context.rootFileId),
                                 ShareRecordKind::drive(context.rootFileId), V::unlockAnchor};
    case C::unscoped:
      return std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<ManifestSignatureGating> ManifestSignatureGateFactory::make(
    const SignatureGateContext& context, const std::string& userId, const std::optional<ShareTrustAnchor>& anchor,
    std::shared_ptr<ShareMembershipRecordSource> source, std::shared_ptr<LiveSQLCipherRepository> dataRepository,
    Clock& clock) {
  return make(context, LocalUserSigningIdentity::current(userId), anchor, std::move(source), std::move(dataRepository),
              clock);
}

std::shared_ptr<ManifestSignatureGating> ManifestSignatureGateFactory::make(
    const SignatureGateContext& context, const std::optional<LocalUserSigningIdentity>& identity,
    const std::optional<ShareTrustAnchor>& anchor, std::shared_ptr<ShareMembershipRecordSource> source,
    std::shared_ptr<LiveSQLCipherRepository> dataRepository, Clock& clock) {
  if (!identity) {
    logSync("⚠️ [SignatureGate] No local signing identity for user — gate not created", "make(context:userId:anchor:source:dataRepository:)",
            __LINE__);
    return nullptr;
  }
  auto cache = std::make_shared<TrustedSignerCache>(anchor);
  auto resolver = std::make_shared<TrustChainSignerResolver>(*identity, cache, rule(context), std::move(source));
  auto store = std::make_shared<RepositoryManifestSignatureStateStore>(std::move(dataRepository), clock);
  return std::make_shared<ManifestSignatureGate>(std::move(resolver), std::move(store),
                                                 context.kind != SignatureGateContext::Case::unscoped, clock);
}

}  // namespace ob
