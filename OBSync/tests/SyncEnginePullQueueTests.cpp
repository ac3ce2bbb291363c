// The deferred update queue and the waiting-file pass over a real slot database, with the
// chunk fetch, signatures and the signature gate as scripted doubles, on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/tests/TestSupport.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/PullTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob::sync {
namespace {

using namespace std::chrono;
using TimePoint = system_clock::time_point;

const TimePoint kNow = TimePoint(seconds(1'767'225'600));  // 2026-01-01T00:00:00Z
const char* kRoot = "9f2c";

struct ScriptedGate final : ManifestSignatureGating {
  ManifestChangeVerdict verdict = ManifestChangeVerdict::apply({ExpectedContent::merkleRoot(kRoot), kNow, true});
  std::vector<std::string> evaluated, committed;
  ManifestChangeVerdict evaluate(const std::optional<UserSigningObject>&, const std::string& fileId, bool,
                                 std::optional<bool>, const std::optional<std::string>&) override {
    evaluated.push_back(fileId);
    return verdict;
  }
  void commit(const AcceptedManifestChange&, const std::string& fileId, bool) override { committed.push_back(fileId); }
};

FileManifest fileRow(const std::string& id, const std::string& version, std::optional<std::string> previous,
                     const std::string& manifestId) {
  FileManifest m;
  m.id = id;
  m.path = "/" + id;
  m.fileName = id + ".txt";
  m.type = FileType::file;
  m.currentVersion = version;
  m.previousVersion = std::move(previous);
  m.manifestId = manifestId;
  m.merkleRoot = kRoot;
  m.originalSize = 5;
  m.isSync = true;
  m.createdTime = kNow - hours(1);
  return FileManifest::full(m);
}

class PullQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = slot.repo;
    engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
    engine->setRepositories(repo, nullptr);
    engine->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"),
                            std::string("slot-1"));
    engine->setVaultDataDirectory(dataDirectory.path());
    engine->onFileProviderSignalNeeded = [this](const std::vector<std::string>&) { ++signals; };
    context = std::make_shared<testing::PullTestContext>(VaultType::myVault, clock);
    engine->setVaultContext(context);
    engine->setSignatureGate(gate);
    SyncEngine::PullServices s;
    s.getChunksForManifest = [this](const std::string&, const FileManifest& m, const std::string&,
                                    const network::VaultSignature&, const RequestOptions&, std::stop_token) {
      listed.push_back(m.id);
      if (listingThrows) throw std::runtime_error("network down");
      ChunkRecordDTO r;
      r.chunkId = "c0";
      r.manifestId = m.manifestId.value_or("");
      if (urlsFor(m.id)) r.urls = std::vector<std::string>{"https://storage.example/" + m.id + "?X-Amz-Signature=s"};
      return std::vector<ChunkRecordDTO>{r};
    };
    s.downloadEncryptedChunk = [this](const std::shared_ptr<LiveSQLCipherRepository>& repository,
                                      const std::vector<std::string>& urls, const std::string& prefix,
                                      const std::optional<std::string>&, const ExpectedContent& expected,
                                      const std::function<void(SQLCipherRepositoryProtocol&)>& alsoWrite,
                                      std::stop_token) {
      downloaded.push_back(prefix);
      expectations.push_back(expected);
      if (duringDownload) duringDownload(prefix);
      if (downloadThrows) throw std::runtime_error("connection reset");
      // The commit writes the caller's row in its own transaction when there is content.
      if (downloadAccepts && !urls.empty() && alsoWrite) repository->inTransaction(alsoWrite);
      return downloadAccepts;
    };
    s.clearStaging = [this](const std::filesystem::path& dir, const std::string& name) {
      EXPECT_EQ(dir, dataDirectory.path());
      cleared.push_back(name);
    };
    s.scheduleVaultSizeUpdate = [this] { ++sizeUpdates; };
    engine->setPullServices(s);
  }

  void retryPass(std::stop_token stop = {}) {
    engine->processPendingManifestUpdates(RequestOptions("ws-1"), stop);
    main.drain();
  }
  void waitingPass(std::stop_token stop = {}) {
    engine->pullFilesWaiting(std::string("test"), RequestOptions("ws-1"), stop);
    main.drain();
  }
  std::optional<PendingManifestUpdate> queued(const std::string& id) {
    repo->ensureTableExists<PendingManifestUpdate>();
    return repo->get<PendingManifestUpdate>(id);
  }
  bool urlsFor(const std::string& id) { return std::find(noUrls.begin(), noUrls.end(), id) == noUrls.end(); }

  testing::SlotDataFixture slot;
  std::shared_ptr<LiveSQLCipherRepository> repo;
  TempFolder dataDirectory;
  ManualClock clock{kNow};
  ManualMainQueue main;
  testing::ManualExecutor executor;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>();
  std::shared_ptr<testing::PullTestContext> context;
  bool listingThrows = false, downloadThrows = false, downloadAccepts = true;
  std::vector<std::string> noUrls;
  std::function<void(const std::string&)> duringDownload;
  std::vector<std::string> listed, downloaded, cleared;
  std::vector<ExpectedContent> expectations;
  int signals = 0, sizeUpdates = 0;
};

TEST_F(PullQueueTest, QueueingKeepsTheSameVersionAndResetsForANewOne) {
  repo->create(fileRow("f1", "v1", std::nullopt, "m1"));
  engine->queuePendingManifestUpdate(fileRow("f1", "v2", "v1", "m1"));
  listingThrows = true;
  retryPass();
  ASSERT_EQ(queued("f1")->attempts, 1);

  clock.advance(minutes(5));
  engine->queuePendingManifestUpdate(fileRow("f1", "v2", "v1", "m1"));
  EXPECT_EQ(queued("f1")->attempts, 1);
  EXPECT_EQ(queued("f1")->createdTime, kNow);

  engine->queuePendingManifestUpdate(fileRow("f1", "v3", "v1", "m1"));
  EXPECT_EQ(queued("f1")->attempts, 0);
  EXPECT_EQ(queued("f1")->lastAttemptTime, std::nullopt);
  EXPECT_EQ(queued("f1")->versionId, "v3");
  EXPECT_TRUE(cleared.empty());  // same manifest: its staged chunks stay for reuse

  engine->queuePendingManifestUpdate(fileRow("f1", "v4", "v1", "m2"));
  EXPECT_EQ(cleared, std::vector<std::string>{"m1"});
  EXPECT_EQ(queued("f1")->manifestId, "m2");
}

TEST_F(PullQueueTest, TheFortyEighthFailureGivesUpAndKeepsThePreviousContent) {
  repo->create(fileRow("f1", "v1", std::nullopt, "m1"));
  engine->queuePendingManifestUpdate(fileRow("f1", "v2", "v1", "m1"));
  downloadThrows = true;
  CapturedLog log;
  for (int i = 1; i <= 47; ++i) {
    clock.advance(minutes(1));
    retryPass();
  }
  ASSERT_TRUE(queued("f1"));
  EXPECT_EQ(queued("f1")->attempts, 47);
  EXPECT_EQ(queued("f1")->lastAttemptTime, kNow + minutes(47));
  EXPECT_TRUE(log.contains("⚠️ [SyncEngine] Pending update for f1 failed again (attempt 47/48): connection reset — "
                           "staging kept for the next cycle"));
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(signals, 0);

  retryPass();
  EXPECT_TRUE(log.contains("⛔️ [SyncEngine] Pending update for f1 gave up after 48 attempts: connection reset — "
                           "previous version kept"));
  EXPECT_FALSE(queued("f1"));
  EXPECT_EQ(cleared, std::vector<std::string>(2, "m1"));  // discarded, then once more by the clear
  const auto local = repo->get<FileManifest>("f1");
  EXPECT_EQ(local->currentVersion, "v2");
  EXPECT_EQ(local->previousVersion, "v1");
  EXPECT_EQ(local->pullStatus, FileManifestPullStatus::none);
  EXPECT_EQ(signals, 1);
}

TEST_F(PullQueueTest, NeverTriedUpdatesComeFirstAndAPassTakesTen) {
  for (int i = 0; i < 12; ++i) {
    const auto id = "f" + std::to_string(10 + i);
    repo->create(fileRow(id, "v1", std::nullopt, "m" + id));
    engine->queuePendingManifestUpdate(fileRow(id, "v2", "v1", "m" + id));
    clock.advance(seconds(1));
  }
  listingThrows = true;
  // f10 failed once before: it sorts behind every update never tried.
  {
    auto row = *queued("f10");
    repo->createOrReplace(row.recordingAttempt(kNow - hours(1)));
  }
  retryPass();
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back("f" + std::to_string(10 + i));
  EXPECT_EQ(listed, expected);
  listed.clear();
  retryPass();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0], "f21");  // never tried
  EXPECT_EQ(listed[1], "f10");  // then the oldest attempt
}

TEST_F(PullQueueTest, EachOutcomeOfARetry) {
  struct Case {
    const char* name;
    FileManifest local;
    FileManifest parked;
    ManifestChangeVerdict verdict = ManifestChangeVerdict::apply({ExpectedContent::merkleRoot(kRoot), kNow, true});
    bool accepts = true;
    bool stillQueued;
    std::string localVersion, localPrevious;
    FileManifestPullStatus status;
    const char* line;
    int signals;
  };
  const std::vector<Case> cases = {
      {"applied", fileRow("f1", "v1", std::nullopt, "m1"), fileRow("f1", "v2", "v1", "m1"),
       ManifestChangeVerdict::applyIfDekProven({ExpectedContent::merkleRoot(kRoot), kNow, true}), true, false, "v2",
       "v1", FileManifestPullStatus::pulled, "✅ [SyncEngine] Pending update applied for f1 (version v2)", 1},
      {"content rejected", fileRow("f1", "v1", std::nullopt, "m1"), fileRow("f1", "v2", "v1", "m1"),
       ManifestChangeVerdict::apply({ExpectedContent::merkleRoot(kRoot), kNow, true}), false, false, "v2", "v1",
       FileManifestPullStatus::none, nullptr, 1},
      {"no longer verifies", fileRow("f1", "v1", std::nullopt, "m1"), fileRow("f1", "v2", "v1", "m1"),
       ManifestChangeVerdict::fail("signer unknown"), true, false, "v2", "v1", FileManifestPullStatus::none,
       "⛔️ [SyncEngine] Pending update for f1 no longer verifies (fail(\"signer unknown\")) — dropped, previous "
       "version kept",
       0},
      {"broken chain", fileRow("f1", "v1", std::nullopt, "m1"), fileRow("f1", "v3", "v2", "m1"),
       ManifestChangeVerdict::apply({}), true, false, "v1", "", FileManifestPullStatus::none, nullptr, 0},
      {"already applied", fileRow("f1", "v2", "v1", "m1"), fileRow("f1", "v2", "v1", "m1"),
       ManifestChangeVerdict::apply({}), true, false, "v2", "v1", FileManifestPullStatus::none, nullptr, 0},
      {"gate asks to retry", fileRow("f1", "v1", std::nullopt, "m1"), fileRow("f1", "v2", "v1", "m1"),
       ManifestChangeVerdict::retry("anchor unreadable"), true, true, "v1", "", FileManifestPullStatus::none, nullptr,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    repo->executeSQL("DELETE FROM file_manifests");
    repo->create(c.local);
    engine->queuePendingManifestUpdate(c.parked);
    gate->verdict = c.verdict;
    gate->committed.clear();
    downloadAccepts = c.accepts;
    signals = 0;
    sizeUpdates = 0;
    retryPass();
    EXPECT_EQ(queued("f1").has_value(), c.stillQueued);
    const auto local = repo->get<FileManifest>("f1");
    EXPECT_EQ(local->currentVersion, c.localVersion);
    EXPECT_EQ(local->previousVersion.value_or(""), c.localPrevious);
    EXPECT_EQ(local->pullStatus, c.status);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
    EXPECT_EQ(signals, c.signals);
    const bool applied = c.status == FileManifestPullStatus::pulled;
    EXPECT_EQ(gate->committed.size(), applied ? 1u : 0u);
    EXPECT_EQ(sizeUpdates, applied ? 1 : 0);
    if (c.stillQueued) engine->clearPendingManifestUpdate("f1");
  }
}

TEST_F(PullQueueTest, AnEmptyQueueAsksForNoSignature) {
  retryPass();
  waitingPass();
  EXPECT_EQ(context->signaturesMade, 0);
}

TEST_F(PullQueueTest, WaitingRowsEndPulledOrIntegrityFailed) {
  struct Case {
    const char* name;
    std::optional<std::string> signingJson;
    ManifestChangeVerdict verdict;
    bool urls, accepts, throws;
    std::optional<std::int64_t> size;
    FileManifestPullStatus status;
    FileDecorationState decoration;
    std::optional<std::string> label;
  };
  const auto apply = ManifestChangeVerdict::apply({ExpectedContent::merkleRoot(kRoot), kNow, true});
  const std::vector<Case> cases = {
      {"accepted", R"({"message":"m","signature":"s","user_key_version":"1"})", apply, true, true, false, 5,
       FileManifestPullStatus::pulled, FileDecorationState::syncing, std::nullopt},
      {"empty file without addresses", std::nullopt, apply, false, true, false, 0, FileManifestPullStatus::pulled,
       FileDecorationState::syncing, std::nullopt},
      {"no addresses for a file with content", std::nullopt, apply, false, true, false, 5,
       FileManifestPullStatus::integrityFailed, FileDecorationState::error, "Integrity check failed"},
      {"content rejected", std::nullopt, apply, true, false, false, 5, FileManifestPullStatus::integrityFailed,
       FileDecorationState::error, "Integrity check failed"},
      {"gate refuses", "{}", ManifestChangeVerdict::deletion({}), true, true, false, 5,
       FileManifestPullStatus::integrityFailed, FileDecorationState::error, "Integrity check failed"},
      {"download fails", std::nullopt, apply, true, true, true, 5, FileManifestPullStatus::waiting,
       FileDecorationState::syncing, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    repo->executeSQL("DELETE FROM file_manifests");
    auto row = fileRow("w1", "v1", std::nullopt, "m1");
    row.pullStatus = FileManifestPullStatus::waiting;
    row.decorationState = FileDecorationState::syncing;
    row.userSigningJson = c.signingJson;
    row.originalSize = c.size;
    repo->create(row);
    gate->verdict = c.verdict;
    noUrls = c.urls ? std::vector<std::string>{} : std::vector<std::string>{"w1"};
    downloadAccepts = c.accepts;
    downloadThrows = c.throws;
    expectations.clear();
    waitingPass();
    const auto after = repo->get<FileManifest>("w1");
    EXPECT_EQ(after->pullStatus, c.status);
    EXPECT_EQ(after->decorationState, c.decoration);
    EXPECT_EQ(after->decorationLabel, c.label);
    if (c.throws) {
      EXPECT_TRUE(log.contains("⚠️ [SyncEngine] Pull of w1 failed: connection reset — row stays WAITING, continuing "
                               "with the next file"));
    }
    EXPECT_FALSE(log.contains("X-Amz-Signature"));  // presigned addresses stay out of the log
    if (!c.signingJson && !expectations.empty()) {
      EXPECT_EQ(expectations.back(), ExpectedContent::merkleRootIfChunks(kRoot));  // unsigned row: its own root
    }
  }
}

TEST_F(PullQueueTest, TheSaveWritesOnlyTheStatusColumns) {
  auto row = fileRow("w1", "v1", std::nullopt, "m1");
  row.pullStatus = FileManifestPullStatus::waiting;
  repo->create(row);
  // Another writer renames the file and moves its version while the content downloads.
  duringDownload = [this](const std::string&) {
    auto current = *repo->get<FileManifest>("w1");
    current.fileName = "renamed.txt";
    current.currentVersion = "v9";
    repo->update(current);
  };
  clock.advance(minutes(3));
  waitingPass();
  const auto after = repo->get<FileManifest>("w1");
  EXPECT_EQ(after->pullStatus, FileManifestPullStatus::pulled);
  EXPECT_EQ(after->fileName, "renamed.txt");
  EXPECT_EQ(after->currentVersion, "v9");
  EXPECT_EQ(after->lastUpdatedTime, kNow + minutes(3));
}

TEST_F(PullQueueTest, SelectionTakesTheTenNewestSyncedWaitingRows) {
  for (int i = 0; i < 12; ++i) {
    auto row = fileRow("w" + std::to_string(10 + i), "v1", std::nullopt, "m" + std::to_string(i));
    row.pullStatus = FileManifestPullStatus::waiting;
    row.createdTime = kNow - hours(24) + minutes(i);
    repo->create(row);
  }
  auto unsynced = fileRow("local", "v1", std::nullopt, "m-local");
  unsynced.pullStatus = FileManifestPullStatus::waiting;
  unsynced.isSync = false;
  unsynced.createdTime = kNow;
  repo->create(unsynced);
  waitingPass();
  std::vector<std::string> expected;
  for (int i = 21; i >= 12; --i) expected.push_back("w" + std::to_string(i));
  EXPECT_EQ(downloaded, expected);
  EXPECT_EQ(context->signaturesMade, 1);
  EXPECT_EQ(repo->get<FileManifest>("local")->pullStatus, FileManifestPullStatus::waiting);
}

TEST_F(PullQueueTest, APassRenewsItsSignatureOnceItIsEightMinutesOld) {
  for (const auto* id : {"w1", "w2", "w3"}) {
    auto row = fileRow(id, "v1", std::nullopt, std::string("m-") + id);
    row.pullStatus = FileManifestPullStatus::waiting;
    repo->create(row);
  }
  CapturedLog log;
  // The first row takes 479 s, the second one more: the third row starts with a renewal.
  std::vector<seconds> durations = {seconds(479), seconds(1), seconds(0)};
  duringDownload = [&](const std::string&) {
    clock.advance(durations.front());
    durations.erase(durations.begin());
  };
  waitingPass();
  EXPECT_EQ(context->signaturesMade, 2);
  EXPECT_TRUE(log.contains("🔑 [SyncEngine] Signature refreshed in pullFilesWaiting"));
  EXPECT_EQ(downloaded.size(), 3u);
}

TEST_F(PullQueueTest, SignatureFailuresAndStops) {
  auto row = fileRow("w1", "v1", std::nullopt, "m1");
  row.pullStatus = FileManifestPullStatus::waiting;
  repo->create(row);
  auto second = fileRow("w2", "v1", std::nullopt, "m2");
  second.pullStatus = FileManifestPullStatus::waiting;
  second.createdTime = kNow - hours(2);
  repo->create(second);
  {
    CapturedLog log;
    context->signatureAvailable = false;
    waitingPass();
    EXPECT_TRUE(log.contains("⚠️ [SyncEngine] generateSignature failed, skipping pull sync..."));
    EXPECT_TRUE(downloaded.empty());
    EXPECT_FALSE(engine->currentSignature().has_value());
  }
  {
    // A stop while the first row downloads: that row is finished, the pass ends before the next.
    CapturedLog log;
    context->signatureAvailable = true;
    std::stop_source stop;
    duringDownload = [&](const std::string&) { stop.request_stop(); };
    waitingPass(stop.get_token());
    EXPECT_EQ(downloaded, std::vector<std::string>{"w1"});
    EXPECT_EQ(repo->get<FileManifest>("w1")->pullStatus, FileManifestPullStatus::pulled);
    EXPECT_EQ(repo->get<FileManifest>("w2")->pullStatus, FileManifestPullStatus::waiting);
    EXPECT_TRUE(log.contains("🛑 [SyncEngine] Sync task cancelled in pullFilesWaiting loop"));
  }
  {
    // A download that fails because of the stop ends the pass with the interrupted line.
    CapturedLog log;
    downloaded.clear();
    std::stop_source stop;
    duringDownload = [&](const std::string&) { stop.request_stop(); };
    downloadThrows = true;
    waitingPass(stop.get_token());
    EXPECT_EQ(downloaded, std::vector<std::string>{"w2"});
    EXPECT_EQ(repo->get<FileManifest>("w2")->pullStatus, FileManifestPullStatus::waiting);
    EXPECT_TRUE(log.contains("🛑 [SyncEngine] Chunk download interrupted by lock/stop — row stays WAITING"));
  }
}

}  // namespace
}  // namespace ob::sync
