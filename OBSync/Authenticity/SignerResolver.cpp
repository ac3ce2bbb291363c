#include "OBSync/Authenticity/SignerResolver.h"

#include <algorithm>
#include <cctype>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Errors/OBNetworkError.h"

namespace ob {
namespace {

std::string shortVersion(const std::string& kv) { return ManifestChangeVerifier::prefixCharacters(kv, 12); }

void logSync(const std::string& message, const char* function, int line) {
  Log().info(message, logCategory(AppLogCategory(AppLogCategory::sync)), __FILE__, function, line);
}

}  // namespace

bool ShareMembershipRecord::isActive() const {
  if (!status) return true;
  std::string upper(*status);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "ACTIVE";
}

TrustedSignerCache::TrustedSignerCache(const std::optional<ShareTrustAnchor>& anchor) {
  if (anchor) {
    ownerSigningPublicKey_ = toBytes(anchor->ownerSigningPublicKey);
    keysByKeyVersion_[anchor->ownerKeyVersion] = toBytes(anchor->ownerSigningPublicKey);
  }
}

std::optional<Bytes> TrustedSignerCache::ownerSigningPublicKey() const {
  std::lock_guard g(lock_);
  return ownerSigningPublicKey_;
}

void TrustedSignerCache::setOwnerSigningPublicKey(std::optional<Bytes> key) {
  std::lock_guard g(lock_);
  ownerSigningPublicKey_ = std::move(key);
}

std::optional<Bytes> TrustedSignerCache::key(const std::string& keyVersion) const {
  std::lock_guard g(lock_);
  auto it = keysByKeyVersion_.find(keyVersion);
  if (it == keysByKeyVersion_.end()) return std::nullopt;
  return it->second;
}

TrustedSignerCache::PinResult TrustedSignerCache::pin(const std::string& keyVersion, const Bytes& signingPublicKey) {
  std::lock_guard g(lock_);
  auto [it, inserted] = keysByKeyVersion_.emplace(keyVersion, signingPublicKey);
  if (inserted) return PinResult::pinned;
  return it->second == signingPublicKey ? PinResult::alreadyPinned : PinResult::conflict;
}

bool isPassingLookupError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ShareMembershipLookupError&) {
    return true;
  } catch (const network::OBNetworkError& e) {
    using K = network::OBNetworkError::Kind;
    switch (e.kind()) {
      case K::serverError:
      case K::unknown:
      case K::noInternetConnection:
      case K::timeout:
      case K::unauthorized:
      case K::authenticationTokenUnavailable:
        return true;
      default:
        return false;
    }
  } catch (...) {
    // Transport failures reach us as the pipeline's noInternetConnection / timeout; anything
    // else (decoding errors included) cannot heal by waiting.
    return false;
  }
}

TrustChainSignerResolver::TrustChainSignerResolver(LocalUserSigningIdentity identity,
                                                   std::shared_ptr<TrustedSignerCache> cache,
                                                   std::optional<MembershipTrustRule> rule,
                                                   std::shared_ptr<ShareMembershipRecordSource> source)
    : identity_(std::move(identity)),
      cache_(cache ? std::move(cache) : std::make_shared<TrustedSignerCache>()),
      rule_(std::move(rule)),
      source_(std::move(source)) {}

SignerResolution TrustChainSignerResolver::signingKey(const std::string& keyVersion) {
  if (keyVersion == identity_.keyVersion) return SignerResolution::key(identity_.signingPublicKey);
  if (auto pinned = cache_->key(keyVersion)) return SignerResolution::key(std::move(*pinned));
  return resolveFromShareRecords(keyVersion);
}

SignerResolution TrustChainSignerResolver::resolveFromShareRecords(const std::string& kv) {
  if (!rule_ || !source_) return SignerResolution::unknown();
  std::optional<Bytes> trusted = rule_->verifier == MembershipTrustRule::Verifier::ownKey
                                     ? std::optional<Bytes>(identity_.signingPublicKey)
                                     : cache_->ownerSigningPublicKey();
  if (!trusted) return SignerResolution::unknown();

  std::vector<ShareMembershipRecord> records;
  try {
    records = source_->records(rule_->scope, kv);
  } catch (...) {
    const auto error = std::current_exception();
    const std::string description = localizedDescriptionOf(error);
    if (isPassingLookupError(error)) {
      logSync("⚠️ [TrustChain] Share-record lookup unavailable for " + shortVersion(kv) + "\u2026: " + description,
              "resolveFromShareRecords(_:)", __LINE__);
      return SignerResolution::unavailable();
    }
    logSync("❌ [TrustChain] Share-record lookup failed permanently for " + shortVersion(kv) + "\u2026 (" + description +
                ") — signer unprovable",
            "resolveFromShareRecords(_:)", __LINE__);
    return SignerResolution::unknown();
  }

  for (const auto& record : records) {
    if (record.receiverKeyVersion && *record.receiverKeyVersion != kv) continue;
    auto message = network::ShareRecordTrust::verifiedMessage(record.userSigning, rule_->kind, *trusted);
    if (!message || message->receiverKeyVersion != kv) continue;
    auto receiverKey = message->receiverSigningKey();
    if (!receiverKey) continue;
    switch (cache_->pin(kv, *receiverKey)) {
      case TrustedSignerCache::PinResult::pinned:
      case TrustedSignerCache::PinResult::alreadyPinned:
        return SignerResolution::key(std::move(*receiverKey));
      case TrustedSignerCache::PinResult::conflict:
        logSync("❌ [TrustChain] key_version " + shortVersion(kv) +
                    "\u2026 already pinned to a different key — rejecting record",
                "resolveFromShareRecords(_:)", __LINE__);
        return SignerResolution::unknown();
    }
  }
  return SignerResolution::unknown();
}

}  // namespace ob
