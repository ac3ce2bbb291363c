#pragma once
// From a signer's key version to a trusted Ed25519 signing key.
//
// `TrustChainSignerResolver` trusts, in order: the signed-in user's own key; a key pinned in
// its `TrustedSignerCache` (the share's owner key from the trust anchor, or one pinned on
// first use); a key that a share membership record vouches for, where the record's signed
// message must come from the vault's trust root (the user's own key for what the user owns,
// the owner's key for what is shared with the user). A pin never replaces another: a later
// record claiming a different key for a pinned key version is rejected. Pins live in memory
// for the life of one gate. A lookup that fails for a passing reason gives `unavailable`
// (the change is retried), any other failure `unknown`.
//
// Thread safety: the cache runs its operations one at a time under its own mutex; the
// resolver is immutable and may be called from several tasks at once. `signingKey` blocks on
// the record source and never throws.

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBNetwork/Signing/SigningObjects.h"
#include "OBNetwork/Trust/ShareRecordTrust.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"

namespace ob {

using network::LocalUserSigningIdentity;
using network::ShareRecordKind;
using network::ShareTrustAnchor;

/// Which membership records to read.
struct ShareMembershipScope {
  enum class Case { ownedVault, sharedVault, sharedDrive, ownedDrive };
  Case kind = Case::ownedDrive;
  std::string vaultId{};                         // ownedVault
  std::optional<std::string> groupKeyVersion{};  // ownedVault (optional), sharedVault
  std::string rootFileId{};                      // sharedDrive

  static ShareMembershipScope ownedVault(std::string vaultId, std::optional<std::string> groupKeyVersion) {
    return {Case::ownedVault, std::move(vaultId), std::move(groupKeyVersion), {}};
  }
  static ShareMembershipScope sharedVault(std::string groupKeyVersion) {
    return {Case::sharedVault, {}, std::move(groupKeyVersion), {}};
  }
  static ShareMembershipScope sharedDrive(std::string rootFileId) {
    return {Case::sharedDrive, {}, std::nullopt, std::move(rootFileId)};
  }
  static ShareMembershipScope ownedDrive() { return {Case::ownedDrive, {}, std::nullopt, {}}; }
  bool operator==(const ShareMembershipScope&) const = default;
};

struct MembershipTrustRule {
  enum class Verifier { ownKey, unlockAnchor };
  ShareMembershipScope scope{};
  ShareRecordKind kind = ShareRecordKind::vault();
  Verifier verifier = Verifier::ownKey;
  bool operator==(const MembershipTrustRule&) const = default;
};

struct ShareMembershipRecord {
  std::optional<std::string> receiverKeyVersion{};  // as the server lists it (unsigned)
  std::optional<network::UserSigningObject> userSigning{};
  std::optional<std::string> id{};
  std::optional<std::string> status{};
  bool isActive() const;
  bool operator==(const ShareMembershipRecord&) const = default;
};

/// A passing failure of a record source ("try again later").
class ShareMembershipLookupError : public std::exception {
 public:
  enum class Code { unavailable };
  explicit ShareMembershipLookupError(Code code = Code::unavailable) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override { return "share membership lookup unavailable"; }

 private:
  Code code_;
};

/// Reads signed membership records (the sharing engine implements it). May block; throws
/// `ShareMembershipLookupError`, the pipeline's `OBNetworkError` or anything else.
class ShareMembershipRecordSource {
 public:
  virtual ~ShareMembershipRecordSource() = default;
  virtual std::vector<ShareMembershipRecord> records(const ShareMembershipScope& scope,
                                                     const std::string& receiverKeyVersion) = 0;
};

class SignerResolving {
 public:
  virtual ~SignerResolving() = default;
  virtual SignerResolution signingKey(const std::string& keyVersion) = 0;
};

class TrustedSignerCache {
 public:
  enum class PinResult { pinned, alreadyPinned, conflict };

  explicit TrustedSignerCache(const std::optional<ShareTrustAnchor>& anchor = std::nullopt);

  std::optional<Bytes> ownerSigningPublicKey() const;
  void setOwnerSigningPublicKey(std::optional<Bytes> key);
  std::optional<Bytes> key(const std::string& keyVersion) const;
  /// Stores the key unless one is pinned for the version (then: same bytes or conflict).
  PinResult pin(const std::string& keyVersion, const Bytes& signingPublicKey);

 private:
  mutable std::mutex lock_;
  std::optional<Bytes> ownerSigningPublicKey_;
  std::map<std::string, Bytes> keysByKeyVersion_;
};

/// Whether a record source's failure is passing (network, server) rather than permanent.
bool isPassingLookupError(const std::exception_ptr& error);

class TrustChainSignerResolver final : public SignerResolving {
 public:
  TrustChainSignerResolver(LocalUserSigningIdentity identity, std::shared_ptr<TrustedSignerCache> cache,
                           std::optional<MembershipTrustRule> rule, std::shared_ptr<ShareMembershipRecordSource> source);

  SignerResolution signingKey(const std::string& keyVersion) override;
  TrustedSignerCache& cache() { return *cache_; }

 private:
  SignerResolution resolveFromShareRecords(const std::string& keyVersion);

  const LocalUserSigningIdentity identity_;
  const std::shared_ptr<TrustedSignerCache> cache_;
  const std::optional<MembershipTrustRule> rule_;
  const std::shared_ptr<ShareMembershipRecordSource> source_;
};

}  // namespace ob
