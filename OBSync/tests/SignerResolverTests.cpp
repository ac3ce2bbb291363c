#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "OBCore/tests/TestSupport.h"
#include "OBNetwork/Errors/OBNetworkError.h"
#include "OBSync/Authenticity/SignerResolver.h"
#include "OBSync/tests/SigningFixtures.h"

namespace ob {
namespace {

using testing::SigningFixtures;
using network::OBNetworkError;

const std::string kMember = "kv-member-0001";

struct ScriptedSource : ShareMembershipRecordSource {
  std::function<std::vector<ShareMembershipRecord>(const ShareMembershipScope&, const std::string&)> answer;
  std::atomic<int> calls{0};
  std::vector<ShareMembershipRecord> records(const ShareMembershipScope& scope, const std::string& kv) override {
    ++calls;
    return answer(scope, kv);
  }
};

ShareMembershipRecord record(const std::string& fixture, std::optional<std::string> listedAs = kMember) {
  return {std::move(listedAs), SigningFixtures::shared().signing(fixture, "kv-owner"), std::string("r1"), std::nullopt};
}

class SignerResolverTest : public ::testing::Test {
 protected:
  const SigningFixtures& f = SigningFixtures::shared();
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  ShareTrustAnchor anchor{"kv-owner", f.key("owner")};
  MembershipTrustRule sharedRule{ShareMembershipScope::sharedVault("gkv"), ShareRecordKind::vault(),
                                 MembershipTrustRule::Verifier::unlockAnchor};

  TrustChainSignerResolver resolver(std::optional<MembershipTrustRule> rule, std::optional<ShareTrustAnchor> a,
                                    const Bytes& ownKey) {
    return TrustChainSignerResolver({"kv-me", ownKey}, std::make_shared<TrustedSignerCache>(a), std::move(rule), source);
  }
  void serve(std::vector<ShareMembershipRecord> records) {
    source->answer = [records](const ShareMembershipScope&, const std::string&) { return records; };
  }
};

TEST_F(SignerResolverTest, OwnKeyAnchorAndMissingRule) {
  serve({record("record_valid")});
  auto r = resolver(std::nullopt, anchor, f.key("other"));
  EXPECT_EQ(r.signingKey("kv-me"), SignerResolution::key(f.key("other")));
  EXPECT_EQ(r.signingKey("kv-owner"), SignerResolution::key(f.key("owner")));
  EXPECT_EQ(r.signingKey(kMember), SignerResolution::unknown());  // no rule
  EXPECT_EQ(source->calls, 0);

  auto noAnchor = resolver(sharedRule, std::nullopt, f.key("other"));
  EXPECT_EQ(noAnchor.signingKey(kMember), SignerResolution::unknown());  // unlockAnchor without owner key
  EXPECT_EQ(source->calls, 0);
}

TEST_F(SignerResolverTest, MembershipRecordTable) {
  struct Case {
    std::string name;
    std::vector<ShareMembershipRecord> records;
    SignerResolution want;
  };
  const auto signer = SignerResolution::key(f.key("signer"));
  const std::vector<Case> cases = {
      {"valid", {record("record_valid")}, signer},
      {"valid, listed without version", {record("record_valid", std::nullopt)}, signer},
      {"listed under another version", {record("record_valid", "kv-x")}, SignerResolution::unknown()},
      {"wrong kind", {record("record_drive")}, SignerResolution::unknown()},
      {"other receiver version", {record("record_other_receiver", std::nullopt)}, SignerResolution::unknown()},
      {"no receiver key", {record("record_no_receiver_key")}, SignerResolution::unknown()},
      {"forged by another key", {record("record_forged")}, SignerResolution::unknown()},
      {"no signing object", {ShareMembershipRecord{kMember, std::nullopt, std::nullopt, std::nullopt}}, SignerResolution::unknown()},
      {"skips to the first that passes", {record("record_forged"), record("record_drive"), record("record_valid")}, signer},
      {"two keys for one version: first wins",
       {record("record_second_key"), record("record_valid")},
       SignerResolution::key(f.key("other"))},
  };
  for (const auto& c : cases) {
    serve(c.records);
    auto r = resolver(sharedRule, anchor, f.key("other"));
    EXPECT_EQ(r.signingKey(kMember), c.want) << c.name;
    const int calls = source->calls;
    EXPECT_EQ(r.signingKey(kMember), c.want) << c.name;  // a pin is served from the cache
    if (c.want.kind == SignerResolution::Case::key) EXPECT_EQ(source->calls, calls) << c.name;
  }

  // Owned vault: records must carry the user's own signature (here the owner key is the user's).
  serve({record("record_valid")});
  auto own = resolver(MembershipTrustRule{ShareMembershipScope::ownedVault("vault-1", std::nullopt),
                                          ShareRecordKind::vault(), MembershipTrustRule::Verifier::ownKey},
                      std::nullopt, f.key("owner"));
  EXPECT_EQ(own.signingKey(kMember), signer);
  auto ownOther = resolver(MembershipTrustRule{ShareMembershipScope::ownedDrive(), ShareRecordKind::drive(std::nullopt),
                                               MembershipTrustRule::Verifier::ownKey},
                           std::nullopt, f.key("other"));
  EXPECT_EQ(ownOther.signingKey(kMember), SignerResolution::unknown());
}

TEST_F(SignerResolverTest, SourceFailuresPassingOrPermanent) {
  struct Case {
    std::string name;
    std::function<void()> raise;
    SignerResolution want;
  };
  const std::vector<Case> cases = {
      {"timeout", [] { throw OBNetworkError(OBNetworkError::Kind::timeout); }, SignerResolution::unavailable()},
      {"offline", [] { throw OBNetworkError(OBNetworkError::Kind::noInternetConnection); }, SignerResolution::unavailable()},
      {"server", [] { throw OBNetworkError::serverError(503); }, SignerResolution::unavailable()},
      {"unauthorized", [] { throw OBNetworkError(OBNetworkError::Kind::unauthorized); }, SignerResolution::unavailable()},
      {"lookup", [] { throw ShareMembershipLookupError(); }, SignerResolution::unavailable()},
      {"not found", [] { throw OBNetworkError(OBNetworkError::Kind::notFound); }, SignerResolution::unknown()},
      {"forbidden", [] { throw OBNetworkError(OBNetworkError::Kind::forbidden); }, SignerResolution::unknown()},
      {"decoding", [] { throw OBNetworkError::decodingError("bad"); }, SignerResolution::unknown()},
      {"other", [] { throw std::runtime_error("boom"); }, SignerResolution::unknown()},
  };
  CapturedLog log;
  for (const auto& c : cases) {
    source->answer = [&](const ShareMembershipScope& scope, const std::string& kv) -> std::vector<ShareMembershipRecord> {
      EXPECT_EQ(scope, ShareMembershipScope::sharedVault("gkv"));
      EXPECT_EQ(kv, "0123456789abcdef");
      c.raise();
      return {};
    };
    auto r = resolver(sharedRule, anchor, f.key("other"));
    EXPECT_EQ(r.signingKey("0123456789abcdef"), c.want) << c.name;
  }
  EXPECT_TRUE(log.contains("⚠️ [TrustChain] Share-record lookup unavailable for 0123456789ab\u2026: "));
  EXPECT_TRUE(log.contains("❌ [TrustChain] Share-record lookup failed permanently for 0123456789ab\u2026 ("));
}

TEST_F(SignerResolverTest, RacingResolutionsPinOnceAndRejectTheOtherKey) {
  // Both resolutions read the records before either pins; each source answer claims its own key.
  std::latch bothReading(2);
  std::atomic<int> turn{0};
  source->answer = [&](const ShareMembershipScope&, const std::string&) {
    const int mine = turn++;
    bothReading.arrive_and_wait();
    return std::vector<ShareMembershipRecord>{record(mine == 0 ? "record_valid" : "record_second_key")};
  };
  CapturedLog log;
  auto r = resolver(sharedRule, anchor, f.key("other"));
  SignerResolution a, b;
  std::thread t1([&] { a = r.signingKey(kMember); });
  std::thread t2([&] { b = r.signingKey(kMember); });
  t1.join();
  t2.join();
  const int keys = (a.kind == SignerResolution::Case::key) + (b.kind == SignerResolution::Case::key);
  EXPECT_EQ(keys, 1);
  const auto pinned = r.cache().key(kMember);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(a.kind == SignerResolution::Case::key ? a.signingPublicKey : b.signingPublicKey, *pinned);
  EXPECT_TRUE(log.contains("❌ [TrustChain] key_version kv-member-00\u2026 already pinned to a different key — rejecting record"));

  // Same key twice: the second pin answers alreadyPinned and both resolve.
  TrustedSignerCache cache;
  EXPECT_EQ(cache.pin("kv", f.key("signer")), TrustedSignerCache::PinResult::pinned);
  EXPECT_EQ(cache.pin("kv", f.key("signer")), TrustedSignerCache::PinResult::alreadyPinned);
  EXPECT_EQ(cache.pin("kv", f.key("other")), TrustedSignerCache::PinResult::conflict);
  EXPECT_EQ(cache.key("kv"), f.key("signer"));
}

}  // namespace
}  // namespace ob
