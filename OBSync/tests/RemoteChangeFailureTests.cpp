// What a page of remote changes does when one awaited step fails: the error ends the page
// unchanged, counts as nothing found, or keeps the previous version and queues the update.
// The chunk listing and download steps fail on the local development service, through its
// fault rules; the other steps through a faulty repository or scripted services.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/Staging/ChunkStagingArea.h"
#include "OBSync/tests/RemoteChangeTestSupport.h"
#include "OBSync/tests/ServiceVaultTestSupport.h"

namespace ob::sync::remotetest {
namespace {

enum class Scenario {
  resume,
  deletion,
  deletionRefused,
  conflict,
  updateRefused,
  updateMissingMeta,
  updateFolder,
  updateSharedKey,
  updatePersonalKey,
  updateFile,
  updateFileRejected,
  newFile,
  climb,
  climbDash,
};
enum class Outcome { propagate, absent, queue };

struct FailureRow {
  int number;
  Scenario scenario;
  std::string op, table;  // repository fault; empty op: a service fault
  int nth;
  std::string serviceFault;
  Outcome outcome;
};

void prepare(Harness& h, Scenario s, ManifestRecordDTO& target) {
  auto& sv = h.services;
  sv.metadata["meta-early"] = meta("early", "directory");
  sv.metadata["meta-late"] = meta("late", "directory");
  sv.metadata["meta-t"] = meta("t-new.txt");
  switch (s) {
    case Scenario::resume: {
      auto r = h.addRow("t", FileType::file, true, "v2");
      r.pullStatus = FileManifestPullStatus::error;
      h.db.repo->update(r);
      break;
    }
    case Scenario::deletion:
    case Scenario::deletionRefused: {
      h.addRow("t");
      h.db.repo->create(ChunkMetadata{"c0", "t", "t_chunk_0", 5, 0, at(1), std::nullopt});
      h.db.repo->create(DecoyChunk{"d0", "t", "t_decoy_0", 5, 0, at(1)});
      target.status = "DELETED";
      sv.verdicts["t"] = s == Scenario::deletion ? ManifestChangeVerdict::deletion(AcceptedManifestChange{})
                                                 : ManifestChangeVerdict::fail("refused");
      break;
    }
    case Scenario::conflict: h.addRow("t", FileType::file, false); break;
    case Scenario::updateRefused:
      h.addRow("t");
      sv.verdicts["t"] = ManifestChangeVerdict::ignore("not now");
      break;
    case Scenario::updateMissingMeta:
      h.addRow("t");
      target.metadataEncrypted.reset();
      break;
    case Scenario::updateFolder:
      h.addRow("t", FileType::directory);
      sv.metadata["meta-t"] = meta("t-dir", "directory");
      break;
    case Scenario::updateSharedKey:
      h.addRow("t", FileType::directory);
      sv.metadata["meta-t"] = meta("t-dir", "directory");
      sv.vaultType = VaultType::sharedVault;
      target.dekEncrypted = "wrapped";
      sv.keys["t"] = SecureBytes{9, 9};
      break;
    case Scenario::updatePersonalKey: {
      auto r = h.addRow("t", FileType::directory);
      r.dek = "raw-key";
      h.db.repo->update(r);
      sv.metadata["meta-t"] = meta("t-dir", "directory");
      break;
    }
    case Scenario::updateFile: h.addRow("t"); break;
    case Scenario::updateFileRejected:
      h.addRow("t");
      sv.downloads["t"] = false;
      break;
    case Scenario::newFile: break;
    case Scenario::climb:
    case Scenario::climbDash: {
      sv.metadata["meta-t"] = meta("t-new.txt", "file", "p1");
      ManifestRecordDTO parent = change("p1", "pv1");
      parent.manifestId = "mp1";
      parent.parentId = s == Scenario::climbDash ? "-" : "ROOT";
      h.client.parents["p1"] = parent;
      sv.metadata["meta-p1"] = meta("p1", "directory", std::string(""));
      break;
    }
  }
}

/// Service faults named "service:<what>" are fault rules on a real development service.
bool onService(const FailureRow& r) { return r.serviceFault.rfind("service:", 0) == 0; }

/// The service's copy of "t": a newer version of two chunks, pushed once for the table.
ob::testing::ServiceVault& serviceWithFileT() {
  static ob::testing::ServiceVault vault;  // stopped at exit
  static const bool pushed = (vault.push("t", ob::testing::patternBytes(100 * 1024, 7)), true);
  (void)pushed;
  return vault;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Points the harness's chunk listing and download at the service through a real engine
/// writing into the harness's slot database and data folder, gives "t" two old chunks and
/// adds the row's fault rule.
std::shared_ptr<SyncEngine> wireToService(Harness& h, const FailureRow& r, ManifestRecordDTO& target, MainQueue& main,
                                          Clock& clock, Executor& executor) {
  auto& service = serviceWithFileT();
  auto engine = SyncEngine::create({&main, &clock, &executor, service.auth()});
  engine->setVaultDataDirectory(h.dataFolder.path());
  engine->setRepositories(h.db.repo, nullptr);
  engine->setManifestAPIClient(service.manifestClient());
  h.services.listingEngine = engine.get();
  h.services.contentEngine = engine.get();
  h.services.contentRepository = h.db.repo;
  h.services.engineId = service.vaultId();
  h.services.signature = service.signature();
  h.options = service.options();
  target.manifestId = service.pushed().at("t").manifestId;
  for (int i = 0; i < 2; ++i) {
    const auto name = ChunkStagingArea::chunkName("t", i);
    std::ofstream(h.dataFolder.path() / (name + ".enc"), std::ios::binary) << "old chunk " << i;
    h.db.repo->create(ChunkMetadata{"old-" + std::to_string(i), "t", name, 11, i, at(1), std::nullopt});
  }
  nlohmann::json rule;
  if (r.serviceFault == "service:listing") {
    rule = {{"method", "QUERY"}, {"path", "/desktop/v1/chunk/by-manifest"}, {"count", 1}, {"status", 500}};
  } else {
    // The first chunk's body stops after 1000 of its bytes.
    rule = {{"method", "GET"}, {"path", "/storage/*"}, {"count", 1}, {"cut_after_bytes", 1000}};
  }
  service.clearFaults();
  EXPECT_TRUE(service.addFault(rule));
  return engine;
}

std::string describeRow(const FailureRow& r) {
  return "row " + std::to_string(r.number) + " (" + (r.op.empty() ? r.serviceFault : r.op + " " + r.table + " #" +
                                                                                      std::to_string(r.nth)) + ")";
}

TEST(RemoteChangeFailures, EachAwaitedStepHasOneOutcome) {
  using S = Scenario;
  using O = Outcome;
  const std::vector<FailureRow> rows = {
      {1, S::updateFile, "select", "file_manifests", 1, "", O::propagate},
      {2, S::resume, "update", "file_manifests", 1, "", O::propagate},
      {3, S::deletion, "", "", 0, "gate:t", O::propagate},
      {4, S::deletionRefused, "update", "file_manifests", 1, "", O::propagate},
      {5, S::deletion, "select", "chunk_metadata", 1, "", O::propagate},
      {6, S::deletion, "delete", "chunk_metadata", 1, "", O::propagate},
      {7, S::deletion, "select", "decoy_chunk", 1, "", O::propagate},
      {8, S::deletion, "delete", "decoy_chunk", 1, "", O::propagate},
      {9, S::deletion, "delete", "file_manifests", 1, "", O::propagate},
      {10, S::deletion, "get", "pending_manifest_updates", 1, "", O::absent},
      {11, S::conflict, "", "", 0, "gate:t", O::propagate},
      {12, S::conflict, "createOrReplace", "file_manifest_conflict", 1, "", O::propagate},
      {13, S::conflict, "update", "file_manifests", 1, "", O::propagate},
      {14, S::updateFile, "", "", 0, "gate:t", O::propagate},
      {15, S::updateRefused, "update", "file_manifests", 1, "", O::propagate},
      {16, S::updateFile, "", "", 0, "decrypt:meta-t", O::propagate},
      {17, S::updateMissingMeta, "update", "file_manifests", 1, "", O::propagate},
      {18, S::updateSharedKey, "", "", 0, "key:t", O::absent},
      {19, S::updatePersonalKey, "emptyDek", "file_manifests", 1, "", O::propagate},
      {20, S::updateFolder, "update", "file_manifests", 1, "", O::propagate},
      {21, S::updateFile, "get", "pending_manifest_updates", 1, "", O::absent},
      {22, S::updateFile, "", "", 0, "service:listing", O::queue},
      {23, S::updateFile, "", "", 0, "service:download", O::queue},
      {24, S::updateFile, "update", "file_manifests", 1, "", O::propagate},
      {25, S::updateFileRejected, "update", "file_manifests", 1, "", O::propagate},
      {26, S::newFile, "", "", 0, "decrypt:meta-t", O::propagate},
      {27, S::newFile, "", "", 0, "gate:t", O::propagate},
      {28, S::newFile, "create", "file_manifests", 1, "", O::propagate},
      {29, S::climb, "select", "file_manifests", 2, "", O::propagate},
      {30, S::climbDash, "", "", 0, "decrypt:meta-p1", O::propagate},
      {31, S::climb, "", "", 0, "decrypt:meta-p1", O::propagate},
      {32, S::climb, "", "", 0, "gate:p1", O::propagate},
      {33, S::climb, "create", "file_manifests", 2, "", O::propagate},
  };
  ASSERT_EQ(rows.size(), 33u);
  for (const auto& r : rows) {
    SCOPED_TRACE(describeRow(r));
    Harness h;
    auto target = change("t");
    prepare(h, r.scenario, target);
    ManualMainQueue main;
    ManualClock clock;
    testing::ManualExecutor executor;
    std::shared_ptr<SyncEngine> engine;
    if (onService(r)) engine = wireToService(h, r, target, main, clock, executor);
    if (!r.op.empty()) h.repo->rule = FaultyRepository::Rule{r.op, r.table, r.nth};
    if (!r.serviceFault.empty() && !onService(r)) h.services.faults.insert(r.serviceFault);
    h.services.armed = false;
    h.services.onProcessing = [&](const ManifestRecordDTO& c) {
      const bool isTarget = c.fileId == "t";
      h.repo->armed = isTarget;
      h.services.armed = isTarget;
    };
    const auto before = h.row("t");

    bool threw = false;
    try {
      h.run({change("early"), target, change("late")});
    } catch (const InjectedFault& e) {
      threw = true;
      ASSERT_TRUE(h.injector.last);
      try {
        std::rethrow_exception(h.injector.last);
      } catch (const InjectedFault& original) {
        EXPECT_EQ(&e, &original) << "the very object the step threw";
      }
    }
    if (!onService(r)) ASSERT_TRUE(h.injector.last) << "the fault fired";
    EXPECT_TRUE(h.row("early").has_value()) << "earlier changes stay applied";
    ASSERT_TRUE(h.services.processing.has_value());

    switch (r.outcome) {
      case O::propagate:
        EXPECT_TRUE(threw);
        EXPECT_EQ(h.services.processing->fileId, "t") << "the failure is charged to the failing change";
        EXPECT_FALSE(h.row("late").has_value()) << "the page ends at the failing change";
        EXPECT_TRUE(h.services.queued.empty());
        break;
      case O::absent:
        EXPECT_FALSE(threw);
        EXPECT_TRUE(h.row("late").has_value());
        break;
      case O::queue: {
        EXPECT_FALSE(threw);
        EXPECT_TRUE(h.row("late").has_value()) << "the next change is applied";
        EXPECT_TRUE(h.changed);
        auto now = h.row("t");
        ASSERT_TRUE(now && before);
        EXPECT_EQ(now->currentVersion, before->currentVersion);
        EXPECT_EQ(now->merkleRoot, before->merkleRoot);
        EXPECT_EQ(now->pullStatus, before->pullStatus);
        ASSERT_EQ(h.services.queued.size(), 1u);
        EXPECT_EQ(h.services.queued[0].currentVersion, "v2");
        EXPECT_EQ(h.services.queued[0].previousVersion, "v1");
        EXPECT_TRUE(h.services.cleared.empty());
        EXPECT_EQ(h.log.count("⚠️ [SyncEngine] Chunk download for t failed ("), 1u);
        EXPECT_EQ(h.log.count(") — previous version kept, update queued for retry"), 1u);
        if (onService(r)) {
          EXPECT_EQ(h.log.count(r.number == 22 ? "Failed to get chunks for manifest " + target.manifestId
                                               : "Failed to download chunk 1: "),
                    1u)
              << "the service answered the failing step";
          for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(readAll(h.dataFolder.path() / (ChunkStagingArea::chunkName("t", i) + ".enc")),
                      "old chunk " + std::to_string(i));
          }
          const auto chunks = h.db.repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{"t"});
          EXPECT_EQ(chunks.size(), 2u) << "the old chunk rows stay";
        }
        break;
      }
    }

    // What each path leaves behind.
    switch (r.number) {
      case 6:  // chunk rows were read and their files handled before the failing delete
      case 9: {
        EXPECT_TRUE(h.row("t").has_value()) << "the record stays until its own removal succeeds";
        break;
      }
      case 10: {
        EXPECT_FALSE(h.row("t").has_value());
        EXPECT_EQ(h.services.cleared, std::vector<std::string>{"t"});
        EXPECT_NE(std::find(h.services.commits.begin(), h.services.commits.end(), std::make_tuple(std::string("t"), true)),
                  h.services.commits.end());
        break;
      }
      case 18: {
        auto now = h.row("t");
        ASSERT_TRUE(now);
        EXPECT_EQ(now->currentVersion, "v2");
        EXPECT_FALSE(now->dek.has_value());
        EXPECT_EQ(now->encryptedDekByParent, "wrapped");
        EXPECT_EQ(h.log.count("Decrypted DEK"), 0u);
        break;
      }
      case 19:
      case 28: {
        break;
      }
      case 21: {
        auto now = h.row("t");
        ASSERT_TRUE(now);
        EXPECT_EQ(now->currentVersion, "v2");
        EXPECT_EQ(now->pullStatus, FileManifestPullStatus::pulled);
        break;
      }
      case 24:
      case 25: {
        auto now = h.row("t");
        ASSERT_TRUE(now);
        EXPECT_EQ(now->currentVersion, "v1") << "a failed row write leaves the row as it was";
        EXPECT_TRUE(std::none_of(h.services.commits.begin(), h.services.commits.end(),
                                 [](const auto& c) { return std::get<0>(c) == "t"; }));
        break;
      }
      case 31:
      case 32:
      case 33: {
        EXPECT_TRUE(h.row("t").has_value()) << "the new row exists before its ancestors are saved";
        EXPECT_FALSE(h.row("p1").has_value());
        break;
      }
      default: break;
    }
    if (engine) engine->stopBackgroundSync();
  }
}

TEST(RemoteChangeFailures, CancelledTaskRethrowsInsteadOfQueueing) {
  for (const std::string step : {"chunks:t", "download:t"}) {
    SCOPED_TRACE(step);
    Harness h;
    auto target = change("t");
    prepare(h, Scenario::updateFile, target);
    std::stop_source source;
    h.services.faults.insert(step);
    h.services.onProcessing = [&](const ManifestRecordDTO& c) {
      if (c.fileId == "t") source.request_stop();  // cancelled while the change is under way
    };
    EXPECT_THROW(h.run({target, change("late")}, source.get_token()), InjectedFault);
    EXPECT_TRUE(h.services.queued.empty());
    EXPECT_EQ(h.log.count("Chunk download for"), 0u);
    EXPECT_EQ(h.row("t")->currentVersion, "v1");
  }
}

TEST(RemoteChangeFailures, QueuedFailureOnTheLastChangeEndsThePageNormally) {
  Harness h;
  auto target = change("t");
  prepare(h, Scenario::updateFile, target);
  h.services.faults.insert("download:t");
  h.run({change("early"), target});
  EXPECT_TRUE(h.log.has("✅ [SyncEngine] Local metadata updated for 2 files"));
  EXPECT_EQ(h.services.queued.size(), 1u);
}


TEST(RemoteChangeFailures, CountingCallerCountsOnlyCountedErrors) {
  ManualClock clock;
  ManualMainQueue main;
  testing::ManualExecutor executor;
  auto engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
  Harness h;
  h.services.engine = engine.get();
  engine->setRemoteChangeServices(std::shared_ptr<RemoteChangeServices>(&h.services, [](RemoteChangeServices*) {}));
  h.addRow("t");
  h.repo->rule = FaultyRepository::Rule{"select", "file_manifests", 1};  // armed per cycle below
  const auto target = change("t");
  const network::RequestOptions options("ws-1");

  // A lookup that keeps failing is counted once a cycle, the very error passing through.
  for (int cycle = 1; cycle <= 10; ++cycle) {
    SCOPED_TRACE(cycle);
    FaultyRepository fresh(h.db.repo, h.injector);  // fails the first lookup of this cycle
    fresh.rule = h.repo->rule;
    fresh.armed = true;
    h.services.repo = &fresh;
    bool changed = false;
    try {
      engine->updateLocalMetadataCountingFailures({target}, changed, options);
      ADD_FAILURE() << "no error";
    } catch (const InjectedFault& e) {
      try {
        std::rethrow_exception(h.injector.last);
      } catch (const InjectedFault& original) {
        EXPECT_EQ(&e, &original);
      }
    }
    EXPECT_EQ(engine->pullFailures().count(target), cycle);
    EXPECT_TRUE(h.log.has("⚠️ [SyncEngine] Change m-t-v2 version v2 failed (" + std::to_string(cycle) +
                          "/10): select file_manifests"));
    h.services.repo = h.repo.get();
  }
  // The eleventh cycle passes over it and the page completes.
  bool changed = false;
  engine->updateLocalMetadataCountingFailures({target}, changed, options);
  EXPECT_TRUE(h.log.has("⏭️ [SyncEngine] Skipping change m-t-v2 version v2 — it failed 10 pull cycles in a row; the "
                        "pull cursor moves past it"));

  // A deferred signature check is never counted.
  auto other = change("u");
  h.services.signature.reset();
  h.services.generated.push_back(std::nullopt);
  EXPECT_THROW(engine->updateLocalMetadataCountingFailures({other}, changed, options), SignatureVerificationDeferred);
  EXPECT_EQ(engine->pullFailures().count(other), 0);
  engine->stopBackgroundSync();
}

}  // namespace
}  // namespace ob::sync::remotetest
