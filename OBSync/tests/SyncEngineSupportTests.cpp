// The engine's services for its download side: pull cursor, failure counting, signature gate
// and DEK proofs, the metadata memo, the request signature cache and the notices.
#include <gtest/gtest.h>

#include <fstream>

#include "OBCore/Concurrency/Cancellation.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/Ed25519CBindgen.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "OBSync/tests/SyncEngineSupportTestSupport.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::sync {
namespace {

using namespace std::chrono_literals;
using ob::testing::ManualEngine;
using ob::testing::ScriptedGate;
using ob::testing::ScriptedVaultContext;
using Time = std::chrono::system_clock::time_point;

ManifestRecordDTO change(std::string manifestId, std::optional<std::string> versionId = std::nullopt) {
  ManifestRecordDTO c;
  c._id = manifestId;
  c.manifestId = std::move(manifestId);
  c.versionId = std::move(versionId);
  return c;
}

// ---- Pull cursor ----

TEST(SyncEngineSupport, CursorRowKeepsItsHistoryAndOnlyMovesWhenTheCursorDoes) {
  ManualEngine rig;
  testing::SlotDataFixture db;
  auto config = rig.engine->cycleConfiguration();
  rig.engine->persistPullCursor(config, Time(1000s));  // no repository: nothing, no throw

  rig.engine->setRepositories(db.repo, db.repo);
  config = rig.engine->cycleConfiguration();
  db.repo->ensureTableExists<SlotSyncState>();
  db.repo->deleteWithCondition<SlotSyncState>("1 = 1");

  const Time first = Time(1'761'393'600s);
  rig.engine->persistPullCursor(config, first);
  auto row = db.repo->get<SlotSyncState>(std::string("sync_state"));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->pulledTree);
  EXPECT_EQ(row->lastSyncTime, first);
  EXPECT_EQ(row->createdTime, rig.clock.wallNow());
  EXPECT_EQ(row->lastUpdatedTime, rig.clock.wallNow());

  // A row that has not pulled its tree keeps that, and its creation time, across writes.
  auto stored = *row;
  stored.pulledTree = false;
  db.repo->createOrReplace(stored);
  const Time created = row->createdTime;
  rig.clock.advance(60s);

  const struct {
    const char* name;
    std::optional<Time> stored;
    Time next;
    bool written;
  } cases[] = {
      {"no stored cursor", std::nullopt, first + 5s, true},
      {"same millisecond", first + 5s, first + 5s + 400us, false},
      {"rounds to the same millisecond", first + 5s + 600us, first + 5s + 1ms, false},
      {"one millisecond later", first + 5s, first + 5s + 1ms, true},
      {"earlier", first + 5s, first + 4s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.repo->createOrReplace(stored);
    EXPECT_EQ(rig.engine->persistPullCursorIfMoved(config, c.stored, c.next), c.written);
    row = db.repo->get<SlotSyncState>(std::string("sync_state"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->lastSyncTime, c.written ? std::optional<Time>(c.next) : stored.lastSyncTime);
    EXPECT_FALSE(row->pulledTree);
    EXPECT_EQ(row->createdTime, created);
  }

  // A received drive share never keeps a cursor of its own.
  rig.engine->setVaultContext(std::make_shared<ScriptedVaultContext>(VaultType::driveShare));
  db.repo->createOrReplace(stored);
  EXPECT_FALSE(rig.engine->persistPullCursorIfMoved(rig.engine->cycleConfiguration(), std::nullopt, first + 9s));
  EXPECT_EQ(db.repo->get<SlotSyncState>(std::string("sync_state"))->lastSyncTime, stored.lastSyncTime);
}

TEST(SyncEngineSupport, PendingUpdatesComeTenAtATimeNeverTriedFirst) {
  ManualEngine rig;
  testing::SlotDataFixture db;
  EXPECT_TRUE(rig.engine->pendingManifestUpdateBatch(rig.engine->cycleConfiguration()).empty());
  rig.engine->setRepositories(db.repo, db.repo);
  const auto config = rig.engine->cycleConfiguration();
  db.repo->ensureTableExists<PendingManifestUpdate>();
  const Time base = Time(1'700'000'000s);
  for (int i = 0; i < 25; ++i) {
    PendingManifestUpdate u;
    u.id = "file-" + std::to_string(100 + i);
    u.manifestId = "m-" + std::to_string(i);
    u.versionId = "v";
    u.manifestJson = "{}";
    u.createdTime = base + std::chrono::seconds(25 - i);  // later rows were queued earlier
    // Every third one was tried, the lower the index the longer ago.
    if (i % 3 == 0) {
      u.attempts = 1;
      u.lastAttemptTime = base + std::chrono::seconds(100 + i);
    }
    db.repo->createOrReplace(u);
  }
  const auto batch = rig.engine->pendingManifestUpdateBatch(config);
  std::vector<std::string> ids;
  for (const auto& u : batch) ids.push_back(u.id);
  // The 16 never tried, oldest creation first, fill the batch.
  EXPECT_EQ(ids, (std::vector<std::string>{"file-123", "file-122", "file-120", "file-119", "file-117", "file-116",
                                           "file-114", "file-113", "file-111", "file-110"}));

  db.repo->executeSQL("DROP TABLE pending_manifest_updates");
  db.repo->executeSQL("CREATE TABLE pending_manifest_updates (id INTEGER)");
  EXPECT_TRUE(rig.engine->pendingManifestUpdateBatch(config).empty());  // unreadable: skipped silently
}

// ---- Failure counting ----

TEST(SyncEngineSupport, OnlyCountedErrorsRaiseTheChangesCount) {
  ManualEngine rig;
  auto& engine = *rig.engine;
  const auto victim = change("m-1", "v-1");

  struct Case {
    const char* name;
    bool processing;
    bool cancelled;
    std::function<void()> raise;
    int expectedCount;
  };
  const Case cases[] = {
      {"counted", true, false, [] { throw std::runtime_error("apply failed"); }, 1},
      {"no change being processed", false, false, [] { throw std::runtime_error("apply failed"); }, 0},
      {"task cancelled", true, true, [] { throw std::runtime_error("apply failed"); }, 0},
      {"cancellation error", true, false, [] { throw CancellationError(); }, 0},
      {"deferred signature check", true, false, [] { throw SignatureVerificationDeferred(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualEngine fresh;
    std::stop_source stop;
    if (c.cancelled) stop.request_stop();
    std::exception_ptr thrown, caught;
    try {
      fresh.engine->countingChangeFailures(
          [&] {
            if (c.processing) fresh.engine->setProcessingChange(victim);
            try {
              c.raise();
            } catch (...) {
              thrown = std::current_exception();
              throw;
            }
          },
          stop.get_token());
    } catch (...) {
      caught = std::current_exception();
    }
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught, thrown);  // the very object, not a copy
    EXPECT_EQ(fresh.engine->pullFailures().count(victim), c.expectedCount);
  }

  // Ten failures in a row: the tenth shows 10/10, and from then on the change is skipped.
  CapturedLog log;
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(engine.shouldSkipPulledChange(victim));
    EXPECT_THROW(engine.countingChangeFailures([&] {
      engine.setProcessingChange(victim);
      throw std::runtime_error("apply failed");
    }),
                 std::runtime_error);
  }
  EXPECT_EQ(engine.pullFailures().count(victim), 10);
  EXPECT_EQ(log.containing("⚠️ [SyncEngine] Change m-1 version v-1 failed (10/10): apply failed").size(), 1u);
  EXPECT_TRUE(engine.shouldSkipPulledChange(victim));

  // A change without a version counts under "manifest id|"; each call starts with none processed.
  EXPECT_THROW(engine.countingChangeFailures([&] {
    engine.setProcessingChange(change("m-2"));
    throw std::runtime_error("x");
  }),
               std::runtime_error);
  EXPECT_EQ(engine.pullFailures().failures.count("m-2|"), 1u);
  EXPECT_EQ(log.containing("Change m-2 version  failed (1/10): x").size(), 1u);
  engine.countingChangeFailures([] {});
  EXPECT_FALSE(engine.processingChange());
}

// ---- Signature gate and DEK proofs ----

struct GateRig {
  ManualEngine rig;
  testing::SlotDataFixture db;
  std::shared_ptr<ScriptedVaultContext> context;
  std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>();
  explicit GateRig(VaultType type) : context(std::make_shared<ScriptedVaultContext>(type)) {
    rig.engine->setRepositories(db.repo, db.repo);
    rig.engine->setVaultContext(context);
    rig.engine->setSignatureGate(gate);
  }
  ManifestChangeVerdict evaluate(const ManifestRecordDTO& c, std::optional<std::string> status = std::nullopt) {
    return rig.engine->admitRemoteChange(rig.engine->cycleConfiguration(), std::nullopt, "file-1", status, false,
                                         std::nullopt, c);
  }
};

TEST(SyncEngineSupport, GateVerdictsAndDekProofs) {
  const AcceptedManifestChange accepted{};
  const struct {
    const char* name;
    VaultType type;
    ManifestChangeVerdict verdict;
    LegacyDekProof proof;
    ManifestChangeVerdict expected;
    int proofs;
  } cases[] = {
      {"owner change proven", VaultType::myVault, ManifestChangeVerdict::apply(accepted), LegacyDekProof::proven(),
       ManifestChangeVerdict::apply(accepted), 1},
      {"owner change not proven", VaultType::myVault, ManifestChangeVerdict::apply(accepted),
       LegacyDekProof::notProven("wrong key"), ManifestChangeVerdict::fail("owner change: wrong key"), 1},
      {"shared vault apply needs no proof", VaultType::sharedVault, ManifestChangeVerdict::apply(accepted),
       LegacyDekProof::notProven("wrong key"), ManifestChangeVerdict::apply(accepted), 0},
      {"legacy change proven", VaultType::sharedVault, ManifestChangeVerdict::applyIfDekProven(accepted),
       LegacyDekProof::proven(), ManifestChangeVerdict::apply(accepted), 1},
      {"legacy parent missing", VaultType::driveShare, ManifestChangeVerdict::applyIfDekProven(accepted),
       LegacyDekProof::parentMissing(), ManifestChangeVerdict::ignore("legacy change deferred: parent not local yet"), 1},
      {"ignore passes through", VaultType::myVault, ManifestChangeVerdict::ignore("older"),
       LegacyDekProof::proven(), ManifestChangeVerdict::ignore("older"), 0},
      {"deletion passes through", VaultType::myVault, ManifestChangeVerdict::deletion(accepted),
       LegacyDekProof::proven(), ManifestChangeVerdict::deletion(accepted), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateRig g(c.type);
    g.gate->verdict = c.verdict;
    g.context->proof = c.proof;
    EXPECT_EQ(g.evaluate(change("m-1", "v-1")), c.expected);
    EXPECT_EQ(g.context->proofCalls, c.proofs);
  }
}

TEST(SyncEngineSupport, DeferralRetryAndCommit) {
  GateRig g(VaultType::sharedVault);
  auto& engine = *g.rig.engine;
  g.gate->verdict = ManifestChangeVerdict::applyIfDekProven({});
  g.context->proof = LegacyDekProof::parentMissing();

  // The same change deferred twice is held once; the list is taken at the end of the pull.
  g.evaluate(change("m-1", "v-1"));
  g.evaluate(change("m-1", "v-2"));
  g.evaluate(change("m-2", "v-1"));
  ASSERT_EQ(engine.deferredDekProofChanges().size(), 2u);
  EXPECT_EQ(engine.takeDeferredDekProofChanges().size(), 2u);
  EXPECT_TRUE(engine.deferredDekProofChanges().empty());

  engine.setDekProofRetryPass(true);
  EXPECT_EQ(g.evaluate(change("m-1", "v-1")), ManifestChangeVerdict::fail("legacy change: parent not local"));
  EXPECT_TRUE(engine.deferredDekProofChanges().empty());
  engine.setDekProofRetryPass(false);

  // Status: only the exact upper-case text is a server deletion.
  g.gate->verdict = ManifestChangeVerdict::ignore("x");
  g.evaluate(change("m-3"), "deleted");
  EXPECT_EQ(g.gate->lastServerDeleted, false);
  g.evaluate(change("m-3"), "DELETED");
  EXPECT_EQ(g.gate->lastServerDeleted, true);

  // A retry verdict never reaches the caller.
  g.gate->verdict = ManifestChangeVerdict::retry("anchor unavailable");
  EXPECT_THROW(g.evaluate(change("m-4")), SignatureVerificationDeferred);

  // A change already accepted needs no proof.
  const auto config = engine.cycleConfiguration();
  EXPECT_EQ(engine.resolveDekProof(config, {}, true, "file-1", LegacyDekProofAlreadyAccepted{}),
            ManifestChangeVerdict::apply({}));

  engine.commitAcceptedChange(config, {}, "file-9", true);
  ASSERT_EQ(g.gate->commits.size(), 1u);
  EXPECT_EQ(g.gate->commits[0], std::make_pair(std::string("file-9"), true));

  // Without an info repository the proof cannot be made.
  engine.setRepositories(g.db.repo, nullptr);
  EXPECT_EQ(engine.resolveDekProof(engine.cycleConfiguration(), {}, false, "file-1", change("m-5")),
            ManifestChangeVerdict::fail("owner change: no context to prove the DEK"));
}

TEST(SyncEngineSupport, NoGateMeansEveryChangeWaits) {
  // No vault context: no gate can be built, nothing is applied unchecked, nothing committed.
  ManualEngine rig;
  testing::SlotDataFixture db;
  rig.engine->setRepositories(db.repo, db.repo);
  const auto config = rig.engine->cycleConfiguration();
  EXPECT_EQ(rig.engine->ensureSignatureGate(config), nullptr);
  EXPECT_THROW(rig.engine->admitRemoteChange(config, std::nullopt, "f", std::nullopt, false, std::nullopt, change("m")),
               SignatureVerificationDeferred);
  rig.engine->commitAcceptedChange(config, {}, "f", false);
}

TEST(SyncEngineSupport, NoSigningIdentityDefersEveryChangeAndTriesAgain) {
  security::SecurityEnvironment::setStores(std::make_shared<platform::InMemorySecretStore>(),
                                           std::make_shared<platform::InMemorySecretStore>());
  CapturedLog log;
  ManualEngine rig;
  testing::SlotDataFixture db;
  rig.engine->setRepositories(db.repo, db.repo);
  rig.engine->setVaultContext(std::make_shared<ScriptedVaultContext>(VaultType::myVault));
  const auto config = rig.engine->cycleConfiguration();
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(rig.engine->admitRemoteChange(config, std::nullopt, "f", std::nullopt, false, std::nullopt, change("m")),
                 SignatureVerificationDeferred);
  }
  EXPECT_EQ(log.containing("No local signing identity for user — gate not created").size(), 2u);
  rig.engine->commitAcceptedChange(config, {}, "f", false);  // nothing to commit to
  EXPECT_EQ(log.containing("No local signing identity for user — gate not created").size(), 3u);
  security::SecurityEnvironment::reset();
}

// ---- Metadata memo ----

TEST(SyncEngineSupport, MemoKeyIsTheDigestOfTheFieldsWithPresenceMarks) {
  auto c = change("m-1", "v-2");
  c.encapDekByVault = "ek";
  // SHA-256 of: u64be(3) "m-1", 01 u64be(3) "v-2", u64be(4) "ZW5j", 00, 01 u64be(2) "ek".
  EXPECT_EQ(hexEncodedString(SyncEngine::decryptedMetadataMemoKey("ZW5j", c)),
            "ddeb12a9ce067b7c6fbea221cc4edff4bedbffffeec075b48176b8218c1fb0d7");

  // Absent and empty differ, and text cannot slide from one field into the next.
  auto emptyVersion = change("m-1", "");
  EXPECT_NE(SyncEngine::decryptedMetadataMemoKey("x", change("m-1")), SyncEngine::decryptedMetadataMemoKey("x", emptyVersion));
  EXPECT_NE(SyncEngine::decryptedMetadataMemoKey("b", change("ma")), SyncEngine::decryptedMetadataMemoKey("ab", change("m")));
}

TEST(SyncEngineSupport, MemoSparesTheSecondDecryptionOfTheSameChange) {
  GateRig g(VaultType::myVault);
  auto& engine = *g.rig.engine;
  const auto config = engine.cycleConfiguration();
  auto base = change("m-1", "v-1");
  base.dekEncrypted = "dek";
  base.encapDekByVault = "encap";

  // Nothing back: not remembered.
  EXPECT_FALSE(engine.decryptMetadataMemoized(config, "meta", base));
  EXPECT_FALSE(engine.decryptMetadataMemoized(config, "meta", base));
  EXPECT_EQ(g.context->decryptCalls, 2);

  DecryptedMetadata decrypted;
  decrypted.metadata.fileName = "a.txt";
  g.context->decrypted = decrypted;
  g.context->decryptCalls = 0;
  ASSERT_TRUE(engine.decryptMetadataMemoized(config, "meta", base));
  EXPECT_EQ(engine.decryptMetadataMemoized(config, "meta", base)->metadata.fileName, "a.txt");
  EXPECT_EQ(g.context->decryptCalls, 1);

  auto otherVersion = base;
  otherVersion.versionId = "v-2";
  auto otherDek = base;
  otherDek.dekEncrypted = "dek2";
  auto otherEncap = base;
  otherEncap.encapDekByVault.reset();
  for (const auto* other : {&otherVersion, &otherDek, &otherEncap}) engine.decryptMetadataMemoized(config, "meta", *other);
  EXPECT_EQ(g.context->decryptCalls, 4);

  // An error reaches the caller and leaves the memo as it was.
  g.context->decryptThrows = true;
  EXPECT_THROW(engine.decryptMetadataMemoized(config, "meta", base), std::runtime_error);
  g.context->decryptThrows = false;
  g.context->decryptCalls = 0;
  engine.decryptMetadataMemoized(config, "meta", otherEncap);
  EXPECT_EQ(g.context->decryptCalls, 0);

  // The proof shares the memo: the change just decrypted is not decrypted again.
  g.gate->verdict = ManifestChangeVerdict::apply({});
  auto proofSubject = otherEncap;
  proofSubject.metadataEncrypted = "meta";
  g.evaluate(proofSubject);
  EXPECT_EQ(g.context->decryptCalls, 0);
  EXPECT_EQ(g.context->proofCalls, 1);
}

// ---- Request signatures ----

TEST(SyncEngineSupport, SignatureIsKeptFor480Seconds) {
  GateRig g(VaultType::myVault);
  auto& engine = *g.rig.engine;
  const auto config = engine.cycleConfiguration();
  g.context->signature = network::VaultSignature{"vault-1", "{}", "c2ln", "kv", std::string()};

  EXPECT_FALSE(engine.isSignatureFresh());  // a fresh engine always asks first
  ASSERT_TRUE(engine.refreshSignature(config));
  EXPECT_EQ(g.context->signatureCalls, 1);
  g.rig.clock.advance(479s);
  engine.refreshSignature(config);
  EXPECT_EQ(g.context->signatureCalls, 1);
  g.rig.clock.advance(1s);
  EXPECT_FALSE(engine.isSignatureFresh());
  engine.refreshSignature(config);
  EXPECT_EQ(g.context->signatureCalls, 2);
  engine.refreshSignature(config, {}, SignatureRefreshPolicy{true, true});
  EXPECT_EQ(g.context->signatureCalls, 3);

  // None is stored with its time; a caller that only refreshes an existing one gets none.
  g.context->signature.reset();
  engine.refreshSignature(config, {}, SignatureRefreshPolicy{true, true});
  EXPECT_FALSE(engine.currentSignature());
  EXPECT_FALSE(engine.refreshSignature(config, {}, SignatureRefreshPolicy{false, false}));
  EXPECT_EQ(g.context->signatureCalls, 4);

  // An empty signature is never handed out as one.
  g.context->signature = network::VaultSignature{"vault-1", "{}", "", "kv", std::string()};
  EXPECT_FALSE(engine.generateSignature(config));
}

TEST(SyncEngineSupport, OwnSignatureNeedsSeedAndSlotKey) {
  ManualEngine rig;
  testing::SlotDataFixture db;
  rig.engine->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"), std::string("slot-1"));
  EXPECT_FALSE(rig.engine->generateSignature(rig.engine->cycleConfiguration()));  // no info repository

  rig.engine->setRepositories(db.repo, db.repo);
  EXPECT_FALSE(rig.engine->generateSignature(rig.engine->cycleConfiguration()));  // no seed
  rig.engine->setEncapSeed(SecureBytes());
  EXPECT_FALSE(rig.engine->generateSignature(rig.engine->cycleConfiguration()));  // empty seed
  rig.engine->setEncapSeed(SecureBytes(10, 1));
  EXPECT_FALSE(rig.engine->generateSignature(rig.engine->cycleConfiguration()));  // derivation fails

  // A valid seed but no slot key: the statement cannot be signed, so there is no signature
  // (rather than one whose signature text is empty).
  rig.engine->setEncapSeed(SecureBytes(64, 7));
  db.repo->ensureTableExists<SlotKeyMaterial>();
  std::stop_source stop;
  EXPECT_FALSE(rig.engine->generateSignature(rig.engine->cycleConfiguration()));
  stop.request_stop();
  EXPECT_FALSE(rig.engine->generateSignature(rig.engine->cycleConfiguration(), stop.get_token()));
}

TEST(SyncEngineSupport, OwnSignatureIsTheSlotKeysSignatureOverTheStatement) {
  ManualEngine rig;
  testing::SlotDataFixture db;
  rig.engine->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"), std::string("slot-1"));
  rig.engine->setRepositories(db.repo, db.repo);
  const SecureBytes seed(64, 7);
  rig.engine->setEncapSeed(seed);

  // The slot's row is found under the version of the vault's public key.
  const auto kemPublic = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768").publicKey;
  const auto version = network::LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(base64Encode(kemPublic));
  ASSERT_TRUE(version);
  const auto slotKey = Ed25519CBindgen::generateKeyPairFromSeed32(Bytes(32, 3));
  db.repo->ensureTableExists<SlotKeyMaterial>();
  db.repo->createOrReplace(SlotKeyMaterial::create("slot-1", *version, Bytes(32, 1), slotKey.publicKey, slotKey.privateKey));

  const auto signature = rig.engine->generateSignature(rig.engine->cycleConfiguration());
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->vaultId, "vault-1");
  EXPECT_EQ(signature->vaultPublicKeyVersion, *version);
  EXPECT_EQ(signature->userKeyVersion, std::optional<std::string>(""));
  const auto statement = nlohmann::json::parse(signature->message);
  EXPECT_EQ(statement, (nlohmann::json{{"vault_id", "vault-1"}, {"time", "2025-06-15T15:06:40Z"}}));
  const auto signatureBytes = base64Decode(signature->signature);
  ASSERT_TRUE(signatureBytes);
  EXPECT_TRUE(Ed25519CBindgen::verify(SHA256CBindgen::hash(view(signature->message)), *signatureBytes, slotKey.publicKey));
}

// ---- Notices ----

TEST(SyncEngineSupport, SizeUpdatesAreDebouncedToOneMeasurement) {
  ManualEngine rig;
  NotificationCenter center;
  std::vector<nlohmann::json> notices;
  auto observation = center.addObserver(vault::VaultNotificationName::updateVaultSizeUsed, [&](const Notification& n) {
    notices.push_back(*n.payloadAs<vault::VaultNotificationUserInfo>());
  });
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "chunks");
  std::ofstream(folder.path() / "chunks" / "c1", std::ios::binary) << std::string(1000, 'x');
  std::ofstream(folder.path() / "chunks" / "c2", std::ios::binary) << std::string(24, 'y');
  rig.engine->setNotificationCenter(&center);
  rig.engine->setVaultDataDirectory(folder.path());

  for (int i = 0; i < 3; ++i) {
    rig.engine->scheduleVaultSizeUpdate();
    rig.main.drain();
    rig.clock.advance(500ms);
  }
  rig.clock.advance(1400ms);  // 1.9 s after the third request
  rig.main.drain();
  EXPECT_EQ(rig.executor.pending(), 0u);
  rig.clock.advance(100ms);
  rig.main.drain();
  ASSERT_EQ(rig.executor.pending(), 1u);  // the walk runs on a worker
  rig.executor.runAll();
  EXPECT_TRUE(notices.empty());  // posted from the main queue
  rig.main.drain();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (nlohmann::json{{"vaultName", ""}, {"slotName", ""}, {"sizeUsed", "1024"}}));

  // A measurement asked for by an engine that is gone by then still reports.
  {
    auto gone = SyncEngine::create({&rig.main, &rig.clock, &rig.executor, std::make_shared<ob::testing::NoAuth>()});
    gone->setNotificationCenter(&center);
    gone->setVaultDataDirectory(folder.path());
    gone->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"), std::string("slot-1"));
    gone->scheduleVaultSizeUpdate();
    rig.main.drain();
    gone->stopBackgroundSync();
  }
  rig.clock.advance(2s);
  rig.main.drain();
  rig.executor.runAll();
  rig.main.drain();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (nlohmann::json{{"vaultName", "Vault"}, {"slotName", "slot-1"}, {"sizeUsed", "1024"}}));
}

TEST(SyncEngineSupport, DecorationNoticeNeedsAVaultName) {
  ManualEngine rig;
  std::vector<nlohmann::json> notices;
  // The default centre: the notice's poster belongs to the remote-change side.
  auto observation = NotificationCenter::defaultCenter().addObserver(
      vault::VaultNotificationName::driveItemDecorationChanged,
      [&](const Notification& n) { notices.push_back(*n.payloadAs<vault::VaultNotificationUserInfo>()); });
  rig.engine->notifyDecorationChange("item-1", FileDecorationState::waitingSync);
  rig.main.drain();
  EXPECT_TRUE(notices.empty());

  rig.engine->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"), std::string("slot-1"));
  rig.engine->notifyDecorationChange("item-1", FileDecorationState::waitingSync);
  rig.engine->notifyDecorationChange("item-1", FileDecorationState::error);
  EXPECT_TRUE(notices.empty());  // asynchronous, on the main queue
  rig.main.drain();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (nlohmann::json{{"vaultName", "Vault"}, {"itemId", "item-1"}, {"decorationState", "WAITING_SYNC"}}));
  EXPECT_EQ(notices[1]["decorationState"], "ERROR");
}

}  // namespace
}  // namespace ob::sync
