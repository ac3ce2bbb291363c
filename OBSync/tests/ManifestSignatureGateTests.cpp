#include <gtest/gtest.h>

#include "OBCore/tests/TestSupport.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/tests/SigningFixtures.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob {
namespace {

using namespace std::chrono;
using testing::SigningFixtures;
using V = ManifestChangeVerdict;
using E = ExpectedContent;

const Timestamp kT = Timestamp{} + seconds(1749988800);  // 2025-06-15T12:00:00Z, the fixtures' time
const std::string kRoot = "5b1d2a3c4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff0";

class GateTest : public ::testing::Test {
 protected:
  GateTest() {
    db.addItem("F1", "ROOT", FileType::file);
    FileManifest::ensureLatestMessageTimeColumn(*db.repo);
    gate = make(SignatureGateContext::ownVault("vault-1"));
  }
  std::shared_ptr<ManifestSignatureGating> make(const SignatureGateContext& context) {
    // The fixtures' signer is the user's own key: resolution needs no membership record.
    return ManifestSignatureGateFactory::make(context, LocalUserSigningIdentity{"kv-member-0001", f.key("signer")},
                                              std::nullopt, nullptr, db.repo, clock);
  }
  V evaluate(const std::optional<std::string>& fixture, bool deleted = false, const std::string& fileId = "F1") {
    std::optional<UserSigningObject> signing;
    if (fixture) signing = f.signing(*fixture);
    return gate->evaluate(signing, fileId, deleted, false, kRoot);
  }
  std::optional<std::string> storedAnchor(const std::string& id = "F1") {
    auto rows = db.repo->executeRawSQL("SELECT latest_message_time FROM file_manifests WHERE id = ?", Bindings{id});
    if (rows.empty() || !rows[0].count("latest_message_time")) return std::nullopt;
    return *rows[0].at("latest_message_time").text();
  }
  void setAnchor(Timestamp t) {
    db.repo->executeSQL("UPDATE file_manifests SET latest_message_time = ? WHERE id = 'F1'",
                        Bindings{FileManifest::storedLatestMessageTime(t)});
  }
  std::optional<std::string> tombstone(const std::string& id = "F1") {
    auto rows = db.repo->executeRawSQL("SELECT deleted_at FROM tombstone_runtime WHERE id = ?", Bindings{id});
    if (rows.empty()) return std::nullopt;
    return *rows[0].at("deleted_at").text();
  }

  const SigningFixtures& f = SigningFixtures::shared();
  testing::SlotDataFixture db;
  ManualClock clock{kT};
  std::shared_ptr<ManifestSignatureGating> gate;
};

TEST_F(GateTest, ReplayAndRollbackTable) {
  // First accepted change sets the anchor; it survives reopening the database.
  auto first = evaluate("content");
  ASSERT_EQ(first, V::apply({E::merkleRoot(kRoot), kT, true}));
  gate->commit(*first.change, "F1", false);
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:00:00.000Z");
  db.reopen();
  gate = make(SignatureGateContext::ownVault("vault-1"));
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:00:00.000Z");

  struct Case {
    std::string name;
    Timestamp anchor;
    std::string fixture;
    V::Case want;
  };
  const std::vector<Case> cases = {
      {"older by 601", kT + seconds(601), "content", V::Case::ignore},
      {"older by 600", kT + seconds(600), "content", V::Case::apply},
      {"same time", kT, "content", V::Case::apply},
      {"later", kT - seconds(3600), "content", V::Case::apply},
      {"legacy after an anchor", kT - seconds(3600), "legacy", V::Case::ignore},
  };
  for (const auto& c : cases) {
    setAnchor(c.anchor);
    EXPECT_EQ(evaluate(c.fixture).kind, c.want) << c.name;
  }

  // Commits only move the anchor forward.
  setAnchor(kT + seconds(600));
  gate->commit({E::empty(), kT, true}, "F1", false);
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:10:00.000Z");
  gate->commit({E::empty(), kT + seconds(700), true}, "F1", false);
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:11:40.000Z");
  gate->commit({E::unchecked(), std::nullopt, true}, "F1", false);  // accepted legacy: writes nothing
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:11:40.000Z");
}

TEST_F(GateTest, DeletionsTombstonesAndMissingRows) {
  setAnchor(kT);
  auto deletion = evaluate("deletion", true);
  ASSERT_EQ(deletion.kind, V::Case::deletion);
  clock.advance(seconds(5));  // the tombstone takes the local time, not the message's
  gate->commit(*deletion.change, "F1", true);
  EXPECT_EQ(tombstone(), "2025-06-15T12:00:05.000Z");
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:00:00.000Z");
  clock.advance(seconds(5));
  gate->commit(*deletion.change, "F1", true);
  EXPECT_EQ(tombstone(), "2025-06-15T12:00:05.000Z");  // the first deletion's time stays
  gate->commit({E::unchecked(), std::nullopt, false}, "F2", true);  // unsigned deletion: tombstone only
  EXPECT_EQ(tombstone("F2"), "2025-06-15T12:00:10.000Z");

  auto content = evaluate("content");
  gate->commit(*content.change, "F1", false);
  EXPECT_EQ(tombstone(), std::nullopt);  // content clears it

  // No local row: no anchor, and a commit stores none.
  db.repo->executeSQL("DELETE FROM file_manifests WHERE id = 'F1'");
  EXPECT_EQ(evaluate("content").kind, V::Case::apply);
  gate->commit({E::empty(), kT, true}, "F1", false);
  db.addItem("F1", "ROOT", FileType::file);
  EXPECT_EQ(storedAnchor(), std::nullopt);

  // A quoted id is bound, stored and read back unchanged.
  db.addItem("it's", "ROOT", FileType::file);
  db.addItem("it", "ROOT", FileType::file);
  RepositoryManifestSignatureStateStore store(db.repo, clock);
  store.advance("it's", kT, false);
  EXPECT_EQ(store.latestMessageTime("it's"), AnchorRead::found(kT));
  EXPECT_EQ(store.latestMessageTime("it"), AnchorRead::none());
  store.markDeletedLocally("it's");
  EXPECT_TRUE(tombstone("it's"));
}

// Mended: a failed anchor read let the change through as if there were no anchor.
TEST_F(GateTest, FailedAnchorReadDefersTheChange) {
  setAnchor(kT + seconds(3600));
  CapturedLog log;
  db.repo->close();
  EXPECT_EQ(evaluate("content"), V::retry("anchor unavailable"));
  EXPECT_EQ(evaluate("legacy"), V::retry("anchor unavailable"));
  EXPECT_TRUE(log.contains("🔁 [SignatureGate] F1: deferred — anchor unavailable"));
}

TEST_F(GateTest, FailedWritesKeepTheAnchor) {
  setAnchor(kT);
  db.repo->executeSQL(
      "CREATE TRIGGER refuse BEFORE UPDATE OF latest_message_time ON file_manifests BEGIN SELECT RAISE(ABORT, 'injected'); END");
  CapturedLog log;
  gate->commit({E::empty(), kT + seconds(60), true}, "F1", false);
  EXPECT_EQ(storedAnchor(), "2025-06-15T12:00:00.000Z");
  EXPECT_TRUE(log.contains("⚠️ [SignatureGate] Failed to persist anchor for F1: "));
}

TEST_F(GateTest, UnscopedGateAndMissingIdentity) {
  gate = make(SignatureGateContext::unscoped("vault-1"));
  EXPECT_EQ(evaluate(std::nullopt), V::fail("user_signing missing"));
  auto stranger = f.signing("content", "kv-stranger-000");
  EXPECT_EQ(gate->evaluate(stranger, "F1", false, false, kRoot), V::fail("signer kv-stranger-\u2026 not trusted"));
  auto legacy = f.signing("legacy", "kv-stranger-000");
  EXPECT_EQ(gate->evaluate(legacy, "F1", false, false, kRoot).kind, V::Case::fail);

  // A scoped gate allows the legacy path.
  gate = make(SignatureGateContext::ownVault("vault-1"));
  EXPECT_EQ(evaluate(std::nullopt).kind, V::Case::applyIfDekProven);

  CapturedLog log;
  EXPECT_EQ(ManifestSignatureGateFactory::make(SignatureGateContext::ownVault("v"), std::nullopt, std::nullopt, nullptr,
                                               db.repo, clock),
            nullptr);
  EXPECT_TRUE(log.contains("⚠️ [SignatureGate] No local signing identity for user — gate not created"));

  // Rules by context.
  using C = SignatureGateContext;
  EXPECT_EQ(ManifestSignatureGateFactory::rule(C::unscoped("v")), std::nullopt);
  EXPECT_EQ(ManifestSignatureGateFactory::rule(C::driveShare("v", "root-1")),
            (MembershipTrustRule{ShareMembershipScope::sharedDrive("root-1"), ShareRecordKind::drive("root-1"),
                                 MembershipTrustRule::Verifier::unlockAnchor}));
  EXPECT_EQ(ManifestSignatureGateFactory::rule(C::ownVault("v")),
            (MembershipTrustRule{ShareMembershipScope::ownedVault("v", std::nullopt), ShareRecordKind::vault(),
                                 MembershipTrustRule::Verifier::ownKey}));
}

}  // namespace
}  // namespace ob
