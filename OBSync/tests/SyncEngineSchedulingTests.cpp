// Scheduling of the sync engine on a manual clock, main queue and executor: the test decides
// when each tick fires, when each cycle body runs and when its completion reaches the main
// queue, so every interleaving below is exact and nothing sleeps.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBNetwork/Client/HTTPSession.h"
#include "OBNetwork/Client/HTTPTypes.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/Interceptors/OBRetryInterceptor.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace ob::sync {
namespace {

using namespace std::chrono_literals;

using ob::testing::ManualExecutor;
using ob::testing::NoAuth;

class SchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<NoAuth>()});
    engine->setVaultContext(std::string("65a1b2c3d4e5f60718293a4b"), std::string("user-1"), std::string("Vault"),
                            std::string("slot"));
    SyncCycles cycles;
    cycles.getPendingSyncFiles = [this](const RequestOptions& o) {
      calls.push_back("query:" + o.workspaceId);
      if (queryThrows) throw std::runtime_error("disk I/O error");
      return std::vector<FileManifest>(pendingRows);
    };
    cycles.performPushSync = [this](const RequestOptions&, std::stop_token t) {
      calls.push_back("push");
      if (stopDuringPush) engine->stopBackgroundSync();  // as the owner would between awaits
      (void)t;
      return pushSucceeds;
    };
    cycles.performPullSync = [this](const std::optional<std::string>&, const RequestOptions&, std::stop_token) {
      calls.push_back("pull");
    };
    cycles.pullFilesWaiting = [this](const std::optional<std::string>&, const RequestOptions&, std::stop_token) {
      calls.push_back("waiting");
    };
    engine->setCycles(cycles);
    fired = engine->pushDidComplete().subscribe([this](const PushCompleted&) {
      calls.push_back("pushDidComplete");
      firedWithLockHeld = engine->syncLockHeld();
    });
  }

  void advance(Clock::Duration d) {
    clock.advance(d);
    main.drain();
  }
  /// Runs one cycle body and delivers what it posted to the main queue.
  void runJob() {
    ASSERT_TRUE(executor.runOne());
    main.drain();
  }
  void runAllJobs() {
    while (executor.pending() > 0) runJob();
  }
  /// From a fresh setup with nothing to push: to the first pull tick, its body left pending.
  void advanceToPulling() {
    pendingRows.clear();
    for (int i = 0; i < 5; ++i) {
      advance(5s);
      runAllJobs();
    }
    advance(5s);  // the pull timer, armed first, fires before the push timer at 30 s
    ASSERT_TRUE(engine->isPulling());
  }
  SyncStatus::Case status() const { return engine->syncStatus.value().kind(); }

  ManualClock clock;
  ManualMainQueue main;
  ManualExecutor executor;
  std::shared_ptr<SyncEngine> engine;
  Subscription fired;
  std::vector<std::string> calls;
  std::vector<FileManifest> pendingRows{FileManifest{}};
  bool queryThrows = false;
  bool pushSucceeds = true;
  bool stopDuringPush = false;
  bool firedWithLockHeld = false;
};

TEST_F(SchedulingTest, FirstTicksComeOneIntervalAfterSetupAndSetupAgainReplacesTimers) {
  engine->setupBackgroundSync("ws-1");
  advance(4999ms);
  EXPECT_EQ(executor.pending(), 0u);
  advance(1ms);
  ASSERT_EQ(executor.pending(), 1u);  // the push tick's query
  runAllJobs();                       // rows found: the push runs and completes
  EXPECT_EQ(calls, (std::vector<std::string>{"query:ws-1", "push", "pushDidComplete"}));

  // Setting up again replaces both timers: exactly one pair keeps firing.
  calls.clear();
  engine->setupBackgroundSync("ws-2");
  pendingRows.clear();
  advance(5s);
  runAllJobs();
  EXPECT_EQ(calls, (std::vector<std::string>{"query:ws-2"}));
  calls.clear();
  for (int i = 0; i < 5; ++i) {  // up to 30 s after the second setup
    advance(5s);
    runAllJobs();
  }
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pull"), 1);
  // Push ticks at 10, 15, 20 and 25 s after the setup queried; at 30 s the pull timer, armed
  // first, took the lock and the push tick due at the same instant met it and was skipped.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "query:ws-2"), 4);
}

TEST_F(SchedulingTest, PushTickTransitions) {
  struct Case {
    const char* name;
    bool rows, queryThrows, pushSucceeds;
    SyncStatus::Case statusAfter;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"no rows: lock free, status unchanged", false, false, true, SyncStatus::Case::idle, {"query:ws"}},
      {"query failed: lock released", true, true, true, SyncStatus::Case::idle, {"query:ws"}},
      {"push succeeds", true, false, true, SyncStatus::Case::completed, {"query:ws", "push", "pushDidComplete"}},
      {"push fails: nothing fired", true, false, false, SyncStatus::Case::idle, {"query:ws", "push"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    calls.clear();
    pendingRows = {FileManifest{}};
    if (!c.rows) pendingRows.clear();
    queryThrows = c.queryThrows;
    pushSucceeds = c.pushSucceeds;
    engine->setupBackgroundSync("ws");
    advance(5s);
    EXPECT_TRUE(engine->syncLockHeld());  // Querying
    runJob();
    if (c.rows && !c.queryThrows) {
      EXPECT_EQ(status(), SyncStatus::Case::syncing);
      EXPECT_TRUE(engine->isPushInProgress());
      runJob();
    }
    EXPECT_FALSE(engine->syncLockHeld());
    EXPECT_FALSE(engine->isSyncing());
    EXPECT_EQ(status(), c.statusAfter);
    EXPECT_EQ(calls, c.calls);
    if (c.pushSucceeds && c.rows && !c.queryThrows) {
      EXPECT_TRUE(firedWithLockHeld);
    }
    engine->stopBackgroundSync();
  }
}

TEST_F(SchedulingTest, TicksMeetingTheHeldLockAreSkipped) {
  engine->setupBackgroundSync("ws");
  advance(5s);
  runJob();  // query done: Pushing, the push body not yet run
  ASSERT_TRUE(engine->isPushInProgress());
  advance(25s);  // the pull tick and more push ticks meet the lock
  EXPECT_FALSE(engine->isPulling());
  EXPECT_EQ(executor.pending(), 1u);  // only the push body
  EXPECT_FALSE(engine->forceSyncNow(RequestOptions("ws")).get());
  EXPECT_FALSE(engine->forcePullSyncNow(std::nullopt, RequestOptions("ws")).get());
  runAllJobs();
  EXPECT_FALSE(engine->syncLockHeld());
}

TEST_F(SchedulingTest, SkipHandlerAndInvalidVaultIdsLeaveTheLockAlone) {
  engine->shouldSkipBackgroundSyncHandler = [] { return true; };
  engine->setupBackgroundSync("ws");
  advance(30s);
  EXPECT_EQ(executor.pending(), 0u);
  EXPECT_FALSE(engine->syncLockHeld());

  engine->shouldSkipBackgroundSyncHandler = nullptr;
  for (const auto& id : {std::optional<std::string>(), std::optional<std::string>(SyncEngine::kEmptyVaultId)}) {
    engine->setVaultContext(id, std::string("u"), std::string("v"), std::string("s"));
    EXPECT_FALSE(engine->validateVaultId());
    advance(30s);
    EXPECT_EQ(executor.pending(), 0u);
    EXPECT_FALSE(engine->forceSyncNow(RequestOptions("ws")).get());
    EXPECT_FALSE(engine->forcePullSyncNow(std::nullopt, RequestOptions("ws")).get());
  }
  engine->setVaultContext(std::string(""), std::string("u"), std::string("v"), std::string("s"));
  EXPECT_TRUE(engine->validateVaultId());  // only the two cases above are refused
}

TEST_F(SchedulingTest, StopInEachStateDropsTheStaleCompletion) {
  enum class At { querying, pushing, pulling, forcedPull };
  for (At at : {At::querying, At::pushing, At::pulling, At::forcedPull}) {
    SCOPED_TRACE(static_cast<int>(at));
    SetUp();
    calls.clear();
    engine->setupBackgroundSync("ws");
    std::shared_future<bool> forced;
    switch (at) {
      case At::querying: advance(5s); break;
      case At::pushing: advance(5s); runJob(); break;
      case At::pulling: advanceToPulling(); break;
      case At::forcedPull: forced = engine->forcePullSyncNow(std::string("first pull"), RequestOptions("ws")); break;
    }
    ASSERT_TRUE(engine->syncLockHeld());
    engine->stopBackgroundSync();
    EXPECT_EQ(status(), SyncStatus::Case::idle);
    EXPECT_FALSE(engine->syncLockHeld());
    EXPECT_FALSE(engine->isSyncing());
    EXPECT_FALSE(engine->timersScheduled());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(engine->hasTask(i));

    // A new holder takes the lock; the stale completion must not release it.
    ASSERT_TRUE(engine->forcePullSyncNow(std::nullopt, RequestOptions("ws")).valid());
    ASSERT_TRUE(engine->syncLockHeld());
    executor.runOne();  // the old cycle's body (it sees its stop)
    main.drain();
    EXPECT_TRUE(engine->syncLockHeld());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pushDidComplete"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "push"), 0);  // cancelled before its body
    if (forced.valid()) {
      EXPECT_TRUE(forced.get());
    }
    runAllJobs();
    EXPECT_FALSE(engine->syncLockHeld());
    engine->stopBackgroundSync();
  }
}

TEST_F(SchedulingTest, RestartWhileTheOldPullRunsLetsNewTicksTakeTheLock) {
  engine->setupBackgroundSync("ws");
  advanceToPulling();
  ASSERT_EQ(executor.pending(), 1u);  // the old pull body
  engine->stopBackgroundSync();
  engine->setupBackgroundSync("ws");
  pendingRows = {FileManifest{}};
  advance(5s);  // the new push tick takes the lock at once
  EXPECT_TRUE(engine->syncLockHeld());
  runJob();  // old pull body: cancelled before it ran, its completion is stale
  EXPECT_TRUE(engine->syncLockHeld());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pull"), 0);
  runAllJobs();  // the new query and push
  EXPECT_EQ(calls.back(), "pushDidComplete");
  EXPECT_FALSE(engine->syncLockHeld());
}

TEST_F(SchedulingTest, ForcedSyncPushesThenPullsAndClearsAnEarlierError) {
  engine->setLastSyncError(std::make_exception_ptr(std::runtime_error("Submit failed")));
  engine->refreshSyncStatus();
  ASSERT_EQ(status(), SyncStatus::Case::failed);
  auto answer = engine->forceSyncNow(RequestOptions("ws"));
  EXPECT_TRUE(engine->isPulling());
  EXPECT_TRUE(engine->isPushInProgress());
  runAllJobs();
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"push", "pushDidComplete", "pull"}));
  EXPECT_EQ(status(), SyncStatus::Case::completed);
  EXPECT_FALSE(engine->syncLockHeld());

  // A failed push fires nothing and still pulls; the status does not say failed by itself.
  calls.clear();
  pushSucceeds = false;
  answer = engine->forceSyncNow(RequestOptions("ws"));
  runAllJobs();
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"push", "pull"}));
}

TEST_F(SchedulingTest, StopDuringForcedSyncPushEndsWithoutPullOrCompletion) {
  stopDuringPush = true;
  auto answer = engine->forceSyncNow(RequestOptions("ws"));
  runAllJobs();
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"push"}));
  EXPECT_FALSE(engine->isSyncing());
  EXPECT_FALSE(engine->syncLockHeld());
  EXPECT_EQ(status(), SyncStatus::Case::idle);
}

TEST_F(SchedulingTest, ForcedPullRunsWithoutTimersAndRefusesASecond) {
  auto first = engine->forcePullSyncNow(std::string("first pull"), RequestOptions("ws"));
  EXPECT_FALSE(engine->forcePullSyncNow(std::nullopt, RequestOptions("ws")).get());
  runAllJobs();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"pull", "waiting"}));
  EXPECT_FALSE(engine->syncLockHeld());
  EXPECT_FALSE(engine->timersScheduled());
}

TEST_F(SchedulingTest, StaleFlagDoesNotWedgeTheLock) {
  engine->setupBackgroundSync("ws");
  engine->setFlagsForTesting(true, false);
  engine->runPullTick();
  EXPECT_FALSE(engine->syncLockHeld());
  engine->setFlagsForTesting(false, true);
  engine->runPushTick();
  EXPECT_FALSE(engine->syncLockHeld());
  engine->setFlagsForTesting(false, false);
  engine->runPushTick();
  EXPECT_TRUE(engine->syncLockHeld());
}

TEST_F(SchedulingTest, StopEpochWrapsAndCountsStops) {
  EXPECT_EQ(engine->stopEpoch(), 0u);
  EXPECT_FALSE(engine->hasStopped(0));
  engine->setStopEpochForTesting(std::numeric_limits<std::uint64_t>::max());
  engine->stopBackgroundSync();
  EXPECT_EQ(engine->stopEpoch(), 0u);
  EXPECT_TRUE(engine->hasStopped(std::numeric_limits<std::uint64_t>::max()));
}

TEST_F(SchedulingTest, StatusPrecedence) {
  struct Case {
    bool error, quota, pushing, completed;
    SyncStatus::Case expected;
  };
  // lastSyncWasOutOfQuota is set by no operation of the engine; it is covered by the stop's
  // clearing, so the rows here start from the error.
  for (const auto& c : std::vector<Case>{{true, false, true, true, SyncStatus::Case::failed},
                                         {false, false, true, true, SyncStatus::Case::syncing},
                                         {false, false, false, false, SyncStatus::Case::idle}}) {
    engine->setLastSyncError(c.error ? std::make_exception_ptr(std::runtime_error("x")) : nullptr);
    engine->setFlagsForTesting(false, c.pushing);
    engine->refreshSyncStatus();
    EXPECT_EQ(status(), c.expected);
  }
  auto answer = engine->forceSyncNow(RequestOptions("ws"));
  runAllJobs();
  engine->refreshSyncStatus();
  EXPECT_EQ(status(), SyncStatus::Case::completed);
}

TEST_F(SchedulingTest, FileProviderSignalUsesTheHookElseTheCrossProcessNotice) {
  ::TempFolder container;
  const auto root = container.path();
  engine->setNotificationManager(
      OBSharedNotificationManager::make("com.ombrix.desktop", [root] { return std::optional<std::filesystem::path>(root); }));
  const auto notices = [&] {
    std::vector<std::string> texts;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / "notifications", ec)) {
      std::ifstream in(e.path());
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
  };

  std::vector<std::vector<std::string>> hookCalls;
  engine->onFileProviderSignalNeeded = [&](const std::vector<std::string>& ids) { hookCalls.push_back(ids); };
  for (bool completed : {false, true}) engine->signalFileProviderMetadataChanges(completed);
  main.drain();
  runAllJobs();
  EXPECT_EQ(hookCalls, (std::vector<std::vector<std::string>>{{}, {}}));
  EXPECT_TRUE(notices().empty());

  engine->onFileProviderSignalNeeded = nullptr;
  engine->setVaultContext(std::string("65a1b2c3d4e5f60718293a4b"), std::nullopt, std::nullopt, std::nullopt);
  engine->signalFileProviderMetadataChanges(false);
  main.drain();
  runAllJobs();  // waits for the write and logs its outcome
  const auto written = notices();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("metadata_sync_completed"), std::string::npos);
  EXPECT_NE(written[0].find("\"sync_type\":\"metadata_only\""), std::string::npos);
  EXPECT_NE(written[0].find("\"vault_name\":\"\""), std::string::npos);
}

TEST(SyncEngineHelpers, CursorChunkUrlsErrorCodeAndNotificationName) {
  using namespace std::chrono;
  const system_clock::time_point base{milliseconds(1'700'000'000'123)};
  EXPECT_FALSE(SyncEngine::didPullCursorAdvance(std::nullopt, base).has_value());
  EXPECT_FALSE(*SyncEngine::didPullCursorAdvance(base + microseconds(400), base));
  EXPECT_TRUE(*SyncEngine::didPullCursorAdvance(base + microseconds(600), base));

  std::vector<ChunkRecordDTO> records(3);
  records[0].urls = std::vector<std::string>{"a", "b"};
  records[2].urls = std::vector<std::string>{"c"};
  EXPECT_EQ(SyncEngine::collectChunkURLs(records), (std::vector<std::string>{"a", "b", "c"}));

  EXPECT_EQ(SyncEngine::errorCode({{"error_code", "OUT_OF_QUOTA"}}), "OUT_OF_QUOTA");
  EXPECT_FALSE(SyncEngine::errorCode({{"error_code", 5}}).has_value());
  EXPECT_FALSE(SyncEngine::errorCode(nlohmann::json::array()).has_value());

  ManualClock clock;
  ManualMainQueue main;
  auto engine = SyncEngine::create({&main, &clock, nullptr, std::make_shared<NoAuth>()});
  ASSERT_NE(engine->networkManager(), nullptr);
  auto* composite = dynamic_cast<network::Interceptor*>(engine->networkManager()->session()->interceptor().get());
  ASSERT_NE(composite, nullptr);
  const auto& interceptors = composite->interceptors();
  ASSERT_EQ(interceptors.size(), 2u);
  auto* auth = dynamic_cast<network::OBAuthenticationInterceptor*>(interceptors[0].get());
  auto* retry = dynamic_cast<network::OBRetryInterceptor*>(interceptors[1].get());
  ASSERT_TRUE(auth && retry);
  EXPECT_EQ(auth->maxRetryAttempts(), 3);
  EXPECT_EQ(retry->maxRetryAttempts(), 3);
  EXPECT_EQ(retry->baseDelay(), 1.0);
  EXPECT_EQ(retry->retryableStatusCodes().size(), 100u);
  EXPECT_EQ(*retry->retryableStatusCodes().begin(), 500);
  EXPECT_EQ(*retry->retryableStatusCodes().rbegin(), 599);
  engine->setVaultContext(std::string("id"), std::nullopt, std::string("My Drive 3"), std::nullopt);
  EXPECT_EQ(engine->vaultNameNotification(), "Drive");
  engine->setVaultContext(std::string("id"), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(engine->vaultNameNotification(), "");
  engine->setVaultDataDirectory(std::filesystem::path("/tmp/x/Data"));
  EXPECT_EQ(engine->getVaultDataDirectory(), std::filesystem::path("/tmp/x/Data"));
}

TEST(SyncTypes, StatusEqualityLockAndRecords) {
  const auto a = SyncStatus::failed(std::make_exception_ptr(std::runtime_error("a")));
  const auto b = SyncStatus::failed(std::make_exception_ptr(std::runtime_error("b")));
  EXPECT_EQ(a, b);
  EXPECT_EQ(SyncStatus::idle(), SyncStatus::idle());
  EXPECT_FALSE(SyncStatus::syncing() == SyncStatus::completed());
  EXPECT_FALSE(a == SyncStatus::idle());
  EXPECT_EQ(a.errorDescription(), "a");

  SyncLock lock;
  lock.release();
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(lock.acquire());
  EXPECT_FALSE(lock.acquire());
  lock.release();
  EXPECT_TRUE(lock.acquire());

  ServerFileMetadata m{"id", "f.txt", 3, std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000)},
                       "abc", std::nullopt};
  nlohmann::json j = m;
  EXPECT_FALSE(j.contains("uploadUrl"));
  EXPECT_EQ(j["lastModified"], "2023-11-14T22:13:20Z");
  auto back = j.get<ServerFileMetadata>();
  EXPECT_EQ(back.lastModified, m.lastModified);
  EXPECT_FALSE(back.uploadUrl.has_value());
  j.erase("checksum");
  EXPECT_THROW(j.get<ServerFileMetadata>(), nlohmann::json::exception);
  j = m;
  j["lastModified"] = "2023-11-14T22:13:20";  // no zone
  EXPECT_THROW(j.get<ServerFileMetadata>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace ob::sync
