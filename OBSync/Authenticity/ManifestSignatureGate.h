#pragma once
// The signature gate of one vault's (or drive share's) sync.
//
// `evaluate` resolves the change's signer, reads the file's anchor (the latest message time
// already accepted for the file id) and asks the verifier for a verdict; `commit`, called
// after the engine applied an accepted change, moves the anchor forward or records a deletion
// tombstone. Anchors live in `file_manifests.latest_message_time` of the slot's data
// database and only move forward; tombstones in "tombstone_runtime" keep their first time.
// A failed anchor read is told apart from "no anchor": it defers the change ("anchor
// unavailable") instead of letting through what an anchor would have stopped. All values
// reach SQL bound. The clock's `wallNow()` is the verifier's `now` and the tombstone time.
//
// Thread safety: evaluations may overlap; the store's first-use table check is idempotent
// and the repository serialises its statements. Nothing here throws; failures are logged.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Authenticity/SignerResolver.h"

namespace ob {

class LiveSQLCipherRepository;

class ManifestSignatureGating {
 public:
  virtual ~ManifestSignatureGating() = default;
  virtual ManifestChangeVerdict evaluate(const std::optional<UserSigningObject>& userSigning, const std::string& fileId,
                                         bool serverStatusDeleted, std::optional<bool> isDirectory,
                                         const std::optional<std::string>& serverMerkleRoot) = 0;
  virtual void commit(const AcceptedManifestChange& change, const std::string& fileId, bool isDeletion) = 0;
};

/// A file's anchor as read: none stored, a time, or the read failed.
struct AnchorRead {
  enum class Case { none, found, failed };
  Case kind = Case::none;
  std::optional<Timestamp> time{};
  static AnchorRead none() { return {Case::none, std::nullopt}; }
  static AnchorRead found(Timestamp t) { return {Case::found, t}; }
  static AnchorRead failed() { return {Case::failed, std::nullopt}; }
  bool operator==(const AnchorRead&) const = default;
};

class ManifestSignatureStateStoring {
 public:
  virtual ~ManifestSignatureStateStoring() = default;
  virtual AnchorRead latestMessageTime(const std::string& fileId) = 0;
  virtual void advance(const std::string& fileId, Timestamp to, bool isDeleted) = 0;
  virtual void markDeletedLocally(const std::string& fileId) = 0;
};

class RepositoryManifestSignatureStateStore final : public ManifestSignatureStateStoring {
 public:
  RepositoryManifestSignatureStateStore(std::shared_ptr<LiveSQLCipherRepository> repository, Clock& clock);

  AnchorRead latestMessageTime(const std::string& fileId) override;
  void advance(const std::string& fileId, Timestamp to, bool isDeleted) override;
  void markDeletedLocally(const std::string& fileId) override;

 private:
  void ensureTable();
  void writeTombstone(const std::string& fileId);

  std::shared_ptr<LiveSQLCipherRepository> repository_;
  Clock& clock_;
  std::atomic<bool> tableReady_{false};
};

class ManifestSignatureGate final : public ManifestSignatureGating {
 public:
  ManifestSignatureGate(std::shared_ptr<SignerResolving> resolver, std::shared_ptr<ManifestSignatureStateStoring> store,
                        bool allowLegacyDekProof, Clock& clock);

  ManifestChangeVerdict evaluate(const std::optional<UserSigningObject>& userSigning, const std::string& fileId,
                                 bool serverStatusDeleted, std::optional<bool> isDirectory,
                                 const std::optional<std::string>& serverMerkleRoot) override;
  void commit(const AcceptedManifestChange& change, const std::string& fileId, bool isDeletion) override;

  bool allowsLegacyDekProof() const { return allowLegacyDekProof_; }

 private:
  std::shared_ptr<SignerResolving> resolver_;
  std::shared_ptr<ManifestSignatureStateStoring> store_;
  bool allowLegacyDekProof_;
  Clock& clock_;
};

/// What a gate is made for.
struct SignatureGateContext {
  enum class Case { ownVault, ownDrive, sharedVault, driveShare, unscoped };
  Case kind = Case::unscoped;
  std::string vaultId{};
  std::string groupKeyVersion{};  // sharedVault
  std::string rootFileId{};       // driveShare

  static SignatureGateContext ownVault(std::string v) { return {Case::ownVault, std::move(v), {}, {}}; }
  static SignatureGateContext ownDrive(std::string v) { return {Case::ownDrive, std::move(v), {}, {}}; }
  static SignatureGateContext sharedVault(std::string v, std::string g) {
    return {Case::sharedVault, std::move(v), std::move(g), {}};
  }
  static SignatureGateContext driveShare(std::string v, std::string root) {
    return {Case::driveShare, std::move(v), {}, std::move(root)};
  }
  static SignatureGateContext unscoped(std::string v) { return {Case::unscoped, std::move(v), {}, {}}; }
};

struct ManifestSignatureGateFactory {
  ManifestSignatureGateFactory() = delete;

  /// The membership rule of a context; nothing for `unscoped`.
  static std::optional<MembershipTrustRule> rule(const SignatureGateContext& context);

  /// Nothing (logged) when the user's signing identity is not on this device.
  static std::shared_ptr<ManifestSignatureGating> make(const SignatureGateContext& context, const std::string& userId,
                                                       const std::optional<ShareTrustAnchor>& anchor,
                                                       std::shared_ptr<ShareMembershipRecordSource> source,
                                                       std::shared_ptr<LiveSQLCipherRepository> dataRepository,
                                                       Clock& clock = SystemClock::shared());
  /// The same with the identity given (tests, and callers that already hold it).
  static std::shared_ptr<ManifestSignatureGating> make(const SignatureGateContext& context,
                                                       const std::optional<LocalUserSigningIdentity>& identity,
                                                       const std::optional<ShareTrustAnchor>& anchor,
                                                       std::shared_ptr<ShareMembershipRecordSource> source,
                                                       std::shared_ptr<LiveSQLCipherRepository> dataRepository,
                                                       Clock& clock = SystemClock::shared());
};

}  // namespace ob
