// The pull cycle against the scripted fake service: cursor, paging and what a cycle leaves
// behind, with the remote change application and the cursor store as recording doubles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/tests/TestSupport.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/testing/FixedTokenAuth.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/PullTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "OBVault/Notifications/VaultNotifications.h"
#include "tests/support/FakeService.h"

namespace ob::sync {
namespace {

using namespace std::chrono;
using TimePoint = system_clock::time_point;
using Json = nlohmann::json;

const TimePoint kNow = TimePoint(seconds(1'767'225'600));  // 2026-01-01T00:00:00Z
const char* kChangesPath = "/api/manifest/by-version-change";

std::string ms(TimePoint t) { return iso8601Milliseconds(floor<milliseconds>(t)); }

Json record(const std::string& manifestId, const std::optional<std::string>& lastUpdated) {
  Json r = {{"id", "rec-" + manifestId}, {"manifest_id", manifestId}, {"file_id", "file-" + manifestId},
            {"version_id", "v-" + manifestId}, {"status", "ACTIVE"}};
  if (lastUpdated) r["last_updated_time"] = *lastUpdated;
  return r;
}

/// A page of `count` changes whose times run from `first`, one second apart (or all `fixed`).
test::FakeResponse page(int count, TimePoint first, const std::string& prefix, bool fixedTimes = false,
                        bool unparsable = false) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    const auto t = fixedTimes ? first : first + seconds(i);
    items.push_back(record(prefix + std::to_string(i), unparsable ? std::optional<std::string>("yesterday")
                                                                  : std::optional<std::string>(ms(t))));
  }
  return test::FakeResponse::json(200, {{"status", "OK"}, {"data", items}});
}
test::FakeResponse emptyPage() { return page(0, kNow, "none"); }

class PullCycleTest : public ::testing::Test {
 protected:
  void SetUp() override { service.start(); }

  void makeEngine(VaultType type = VaultType::myVault, std::shared_ptr<LiveSQLCipherRepository> data = nullptr) {
    repo = data ? data : slot.repo;
    initialCursor.reset();
    observations.clear();
    posted.clear();
    postedInfo.clear();
    engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
    engine->setRepositories(repo, nullptr);
    engine->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"),
                            std::string("slot-1"));
    engine->setVaultDataDirectory(dataDirectory.path());
    context = std::make_shared<testing::PullTestContext>(type, clock);
    engine->setVaultContext(context);
    auto network = network::OBNetwork::withAuthentication(std::make_shared<test::FixedTokenAuth>(std::string("t")));
    engine->setManifestAPIClient(ManifestAPIClientFactory::createMyVaultClient(network, service.url("/api/")));
    SyncEngine::PullServices services;
    services.applyChanges = [this](const std::vector<ManifestRecordDTO>& changes, bool& changed,
                                   const RequestOptions&, std::stop_token) {
      std::vector<std::string> ids;
      for (const auto& c : changes) ids.push_back(c.manifestId);
      applied.push_back(ids);
      retryFlags.push_back(engine->isDekProofRetryPass());
      if (onApply) onApply(changes, changed);
    };
    engine->setPullServices(services);
    engine->setNotificationCenter(&center);
    engine->onFileProviderSignalNeeded = [this](const std::vector<std::string>&) { ++signals; };
    for (const char* name : {vault::VaultNotificationName::updateVaultSizeUsed, vault::VaultNotificationName::pullCompleted}) {
      observations.push_back(center.addObserver(name, [this](const Notification& n) {
        posted.push_back(n.name);
        if (auto info = n.payloadAs<vault::VaultNotificationUserInfo>()) postedInfo.push_back(*info);
      }));
    }
  }

  void storeCursor(std::optional<TimePoint> t) {
    initialCursor = t;
    repo->ensureTableExists<SlotSyncState>();
    SlotSyncState s{SlotSyncState::singletonId, true, t, kNow, kNow};
    repo->createOrReplace(s);
  }

  void pull(std::stop_token stop = {}) {
    engine->performPullSync(std::string("test"), RequestOptions("ws-1"), stop);
    main.drain();
  }

  std::vector<std::string> askedSince() {
    std::vector<std::string> out;
    for (const auto& r : service.requests(kChangesPath))
      out.push_back(Json::parse(r.body)["filter"]["last_updated_time_gt"].get<std::string>());
    return out;
  }
  bool postedName(const std::string& name) { return std::find(posted.begin(), posted.end(), name) != posted.end(); }

  test::FakeService service;
  testing::SlotDataFixture slot;
  TempFolder dataDirectory;
  ManualClock clock{kNow};
  ManualMainQueue main;
  testing::ManualExecutor executor;
  std::shared_ptr<LiveSQLCipherRepository> repo;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<testing::PullTestContext> context;
  std::vector<std::vector<std::string>> applied;
  std::vector<bool> retryFlags;
  std::function<void(const std::vector<ManifestRecordDTO>&, bool&)> onApply;
  /// The stored cursor, when a cycle wrote one other than `initialCursor`.
  std::vector<TimePoint> persisted() {
    auto row = repo->get<SlotSyncState>(std::string(SlotSyncState::singletonId));
    if (!row || !row->lastSyncTime || row->lastSyncTime == initialCursor) return {};
    return {*row->lastSyncTime};
  }
  std::optional<TimePoint> initialCursor;
  NotificationCenter center;
  int signals = 0;
  std::vector<Observation> observations;
  std::vector<std::string> posted;
  std::vector<Json> postedInfo;
};

struct PagingCase {
  const char* name;
  std::vector<int> pages;  // sizes; each page's times start one minute after the previous page's
  std::size_t requests;
};

TEST_F(PullCycleTest, PagesOfTenFollowTheLatestTimeLessOneMillisecond) {
  const TimePoint stored = kNow - hours(1);
  const std::vector<PagingCase> cases = {
      {"a page of 9 ends paging", {9}, 1},
      {"10 then empty", {10, 0}, 2},
      {"10, 10 then empty", {10, 10, 0}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    applied.clear();
    posted.clear();
    makeEngine();
    storeCursor(stored);
    std::vector<test::FakeResponse> script;
    std::vector<TimePoint> firsts;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      firsts.push_back(stored + minutes(1 + static_cast<int>(i) * 10));
      script.push_back(page(c.pages[i], firsts.back(), "p" + std::to_string(i) + "-"));
    }
    service.script(kChangesPath, script);
    const auto before = service.requestCount(kChangesPath);
    pull();

    const auto since = askedSince();
    ASSERT_EQ(since.size() - before, c.requests);
    EXPECT_EQ(since[before], ms(stored - seconds(5)));
    for (std::size_t i = 1; i < c.requests; ++i) {
      const auto latestOfPrevious = firsts[i - 1] + seconds(c.pages[i - 1] - 1);
      EXPECT_EQ(since[before + i], ms(latestOfPrevious - milliseconds(1)));
    }
    std::size_t nonEmpty = 0;
    for (int n : c.pages) nonEmpty += n > 0;
    EXPECT_EQ(applied.size(), nonEmpty);
    // The cursor becomes the latest change seen.
    int lastNonEmpty = 0;
    for (std::size_t i = 0; i < c.pages.size(); ++i)
      if (c.pages[i] > 0) lastNonEmpty = static_cast<int>(i);
    ASSERT_EQ(persisted().size(), 1u);
    EXPECT_EQ(persisted()[0], firsts[lastNonEmpty] + seconds(c.pages[lastNonEmpty] - 1));
    EXPECT_TRUE(postedName(vault::VaultNotificationName::pullCompleted));
  }
}

TEST_F(PullCycleTest, AFullPageThatCannotMoveTheCursorEndsTheCycleSuccessfully) {
  struct Case {
    const char* name;
    bool fixedTimes, unparsable;
    const char* expectedLine;
  };
  const TimePoint stored = kNow - hours(1);
  for (const auto& c : {Case{"equal milliseconds", true, false, "⚠️ [SyncEngine] Cursor did not advance ("},
                        Case{"unparsable times", false, true,
                             "⚠️ [SyncEngine] Could not advance cursor from batch, stopping pull sync"}}) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    posted.clear();
    makeEngine();
    storeCursor(stored);
    // Every change carries the paging cursor's time plus one millisecond.
    const auto first = stored - seconds(5) + milliseconds(1);
    service.script(kChangesPath, {page(10, first, "e-", c.fixedTimes, c.unparsable), emptyPage()});
    const auto before = service.requestCount(kChangesPath);
    pull();
    EXPECT_EQ(service.requestCount(kChangesPath) - before, 1u);
    EXPECT_TRUE(log.contains(c.expectedLine));
    EXPECT_TRUE(log.contains("✅ [SyncEngine] Pull sync completed successfully in "));
    // Neither page moved the cursor past the stored one: nothing to store.
    EXPECT_TRUE(persisted().empty());
    // A page with no parseable time still counts as advanced.
    EXPECT_EQ(postedName(vault::VaultNotificationName::pullCompleted), c.unparsable);
  }
}

TEST_F(PullCycleTest, StartCursorFallsBackAndIsClampedToNow) {
  struct Case {
    const char* name;
    std::optional<std::optional<TimePoint>> stored;  // absent: no row; inner absent: no time
    std::optional<TimePoint> newestRemoteCreated;
    TimePoint expectedStart;
    bool expectStored;
  };
  const std::vector<Case> cases = {
      {"no row, no files: the go-live date", std::nullopt, std::nullopt, GeneratorUtils::GOLIVEDATE(), true},
      {"row without a time: newest remote creation", std::optional<TimePoint>(), kNow - hours(2), kNow - hours(2),
       true},
      {"a stored cursor in the future is pulled back to now", kNow + hours(3), std::nullopt, kNow, true},
      {"an empty page over a past cursor stores nothing", kNow - hours(1), std::nullopt, kNow - hours(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SlotDataFixture fresh;
    signals = 0;
    makeEngine(VaultType::myVault, fresh.repo);
    if (c.stored) storeCursor(*c.stored);
    if (c.newestRemoteCreated) {
      for (int i = 0; i < 2; ++i) {
        FileManifest m;
        m.id = "f" + std::to_string(i);
        m.path = m.id;
        m.currentVersion = "v1";
        m.type = FileType::file;
        m.originalSize = 0;
        m.createdTime = kNow - hours(10);
        m.remoteCreatedTime = *c.newestRemoteCreated - hours(i);
        repo->create(FileManifest::full(m));
      }
    }
    service.respond(kChangesPath, emptyPage());
    const auto before = service.requestCount(kChangesPath);
    pull();
    const auto since = askedSince();
    ASSERT_EQ(since.size(), before + 1);
    EXPECT_EQ(since.back(), ms(c.expectedStart - seconds(5)));
    if (c.expectStored) {
      ASSERT_EQ(persisted().size(), 1u);
      EXPECT_EQ(persisted()[0], c.expectedStart);
    } else {
      EXPECT_TRUE(persisted().empty());
    }
    EXPECT_EQ(signals, 0);
    ASSERT_TRUE(postedName(vault::VaultNotificationName::updateVaultSizeUsed));
    EXPECT_FALSE(postedName(vault::VaultNotificationName::pullCompleted));
    EXPECT_EQ(postedInfo.front()["vaultName"], "Vault");
    EXPECT_EQ(postedInfo.front()["slotName"], "slot-1");
    EXPECT_EQ(postedInfo.front()["sizeUsed"], "0");
    engine.reset();
  }
}

TEST_F(PullCycleTest, FailuresAndStopsKeepTheStoredCursor) {
  struct Case {
    const char* name;
    test::FakeResponse answer;
    bool applyThrows, stopDuringApply;
    const char* expectedLine;
    int expectedSignals;
  };
  const std::vector<Case> cases = {
      {"server error", test::FakeResponse::json(500, {{"status", "ERROR"}}), false, false,
       "❌ [SyncEngine] Pull sync failed: ", 1},
      {"application throws", page(3, kNow - minutes(30), "x-"), true, false, "❌ [SyncEngine] Pull sync failed: ", 1},
      {"stopped during the application", page(3, kNow - minutes(30), "x-"), false, true,
       "🛑 [SyncEngine] Pull sync interrupted by lock/stop", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    posted.clear();
    signals = 0;
    makeEngine();
    storeCursor(kNow - hours(1));
    std::stop_source stop;
    onApply = [&](const std::vector<ManifestRecordDTO>&, bool& changed) {
      changed = true;
      if (c.stopDuringApply) stop.request_stop();
      if (c.applyThrows) throw std::runtime_error("disk I/O error");
    };
    service.respond(kChangesPath, c.answer);
    pull(stop.get_token());
    EXPECT_TRUE(log.contains(c.expectedLine));
    EXPECT_TRUE(log.contains("📥 [SyncEngine] ===== PULL SYNC FINISHED ====="));
    EXPECT_FALSE(log.contains("✅ [SyncEngine] Pull sync completed"));
    EXPECT_TRUE(persisted().empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(signals, c.expectedSignals);
    onApply = nullptr;
  }
}

TEST_F(PullCycleTest, DeferredChangesGetOneRetryPassWithTheFlagSet) {
  makeEngine();
  storeCursor(kNow - hours(1));
  service.script(kChangesPath, {page(2, kNow - minutes(30), "d-")});
  onApply = [this](const std::vector<ManifestRecordDTO>& changes, bool&) {
    // Both the page and the retry pass defer the second change again.
    engine->deferDekProofChangeForTesting(changes.back());
  };
  CapturedLog log;
  pull();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1], std::vector<std::string>{"d-1"});
  EXPECT_EQ(retryFlags, (std::vector<bool>{false, true}));
  EXPECT_TRUE(log.contains("🔁 [SyncEngine] Retrying 1 legacy change(s) deferred for their parent DEK"));
  EXPECT_FALSE(engine->isDekProofRetryPass());

  // A retry pass that throws fails the cycle and leaves the flag down; the next cycle starts
  // with an empty list.
  onApply = [this](const std::vector<ManifestRecordDTO>& changes, bool&) {
    if (engine->isDekProofRetryPass()) throw std::runtime_error("parent still missing");
    engine->deferDekProofChangeForTesting(changes.front());
  };
  service.script(kChangesPath, {page(1, kNow - minutes(20), "r-")});
  initialCursor = repo->get<SlotSyncState>(std::string(SlotSyncState::singletonId))->lastSyncTime;
  pull();
  EXPECT_FALSE(engine->isDekProofRetryPass());
  EXPECT_TRUE(persisted().empty());
  EXPECT_TRUE(log.contains("❌ [SyncEngine] Pull sync failed: parent still missing"));
}

TEST_F(PullCycleTest, DriveShareStartsFromLocalRowsRepeatsItsCursorAndStoresNothing) {
  makeEngine(VaultType::driveShare);
  storeCursor(kNow - hours(1));  // read, never used for a drive share
  service.script(kChangesPath, {page(10, kNow - hours(5), "s-"), page(4, kNow - hours(4), "t-")});
  pull();
  const auto since = askedSince();
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0], ms(GeneratorUtils::GOLIVEDATE() - seconds(5)));
  EXPECT_EQ(since[1], since[0]);
  EXPECT_TRUE(persisted().empty());
  EXPECT_TRUE(postedName(vault::VaultNotificationName::pullCompleted));
}

TEST_F(PullCycleTest, LogsCarryNoSignature) {
  CapturedLog log;
  makeEngine();
  storeCursor(kNow - hours(1));
  service.script(kChangesPath, {page(10, kNow - minutes(50), "l-"), test::FakeResponse::json(500, {{"status", "ERROR"}})});
  pull();
  ASSERT_GE(service.requestCount(kChangesPath), 2u);
  EXPECT_NE(service.requests(kChangesPath)[0].body.find(testing::kPullSignatureSecret), std::string::npos);
  EXPECT_FALSE(log.contains(testing::kPullSignatureSecret));
}

TEST(PullLatestUpdatedTimeTest, ParsesBothFormsAndSkipsTheRest) {
  auto change = [](std::optional<std::string> t) {
    ManifestRecordDTO r;
    r.manifestId = "m";
    r.lastUpdatedTime = std::move(t);
    return r;
  };
  const TimePoint t0 = TimePoint(seconds(1'767'225'600));
  EXPECT_EQ(SyncEngine::latestUpdatedTime({}), std::nullopt);
  EXPECT_EQ(SyncEngine::latestUpdatedTime({change(std::nullopt), change(""), change("2026-13-01T00:00:00Z")}),
            std::nullopt);
  EXPECT_EQ(SyncEngine::latestUpdatedTime({change("2026-01-01T00:00:00Z"), change("2026-01-01T00:00:00.250Z"),
                                           change("garbage"), change("2025-12-31T23:59:59.999+00:00")}),
            t0 + milliseconds(250));
  EXPECT_EQ(SyncEngine::latestUpdatedTime({change("2026-01-01T01:00:00+01:00")}), t0);
}

}  // namespace
}  // namespace ob::sync
