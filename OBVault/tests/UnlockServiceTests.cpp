// Unlock with the failed-attempt lock-out, the slot-data cache, locking and auto-lock timers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBVault/Notifications/VaultNotifications.h"
#include "OBVault/Services/VaultAutoLockService.h"
#include "OBVault/Services/VaultUnlockService.h"
#include "OBVault/tests/VaultTestSupport.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::vault::test {
namespace {

using Kind = VaultUnlockResult::Kind;
using security::VaultError;
using namespace std::chrono_literals;

SlotData slotWithKey(const std::string& remoteKey) {
  SlotData s;
  s.slotDBKey = SecureBytes(32, 0x42);
  s.remote_slot_key = remoteKey;
  return s;
}

/// A container that opens with "right", fails with "wrong", or throws what a test scripts.
class ScriptedOpener final : public VaultOpener {
 public:
  std::atomic<int> calls{0}, inFlight{0}, maxInFlight{0};
  std::function<void()> thrower;  // when set, throws instead
  std::function<void()> during;   // runs inside each call
  void getVault(const std::string& password, const std::string& vaultName, const RequestOptions&,
                const std::function<void(const CreatedVault&)>& completed) override {
    answer(password, vaultName, completed);
  }
  void getSharedVaultBySlots(const std::vector<SharedSlotInfo>&, const std::string& vaultName,
                             const std::string& password, const RequestOptions&,
                             const std::function<void(const CreatedVault&)>& completed) override {
    answer(password, vaultName, completed);
  }

 private:
  void answer(const std::string& password, const std::string& vaultName,
              const std::function<void(const CreatedVault&)>& completed) {
    ++calls;
    int now = ++inFlight;
    for (int m = maxInFlight; now > m && !maxInFlight.compare_exchange_weak(m, now);) {
    }
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{inFlight};
    if (during) during();
    if (thrower) thrower();
    if (password != "right") throw VaultError(VaultError::Code::vaultSeedNotFound);
    CreatedVault v;
    v.name = vaultName;
    v.slotData = slotWithKey("remote-" + vaultName);
    completed(v);
  }
};

class UnlockServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testRoot() / ("unlock-" + makeUUIDString());
    std::filesystem::create_directories(dir);
    defaultsFile = dir / "standard.json";
    session = std::make_shared<FixedSession>(User{"u1"}, "w1", std::nullopt);
    userDb = std::make_shared<MemoryUserDatabase>();
    VaultServices::install({session, userDb, nullptr, nullptr, nullptr});
    autoLock = VaultAutoLockService::make(clock, timersQueue, center);
    service = launch();
  }
  void TearDown() override {
    service.reset();
    VaultServices::install({});
    std::filesystem::remove_all(dir);
  }
  std::unique_ptr<VaultUnlockService> launch() {
    return std::make_unique<VaultUnlockService>(std::make_shared<platform::UserDefaults>(defaultsFile), clock,
                                                opener, autoLock.get());
  }
  VaultUnlockResult unlock(const std::string& password, const std::string& id = "v1", bool cache = true) {
    VaultUnlockResult out;
    service->vaultToUnlock(VaultConfig{id, "Vault-" + id, "", "w-config"}, password, RequestOptions{"w1"}, cache,
                           [&](const VaultUnlockResult& r) { out = r; });
    return out;
  }
  ManualMainQueue& mainQueue() { return static_cast<ManualMainQueue&>(MainQueue::shared()); }

  std::filesystem::path dir, defaultsFile;
  ManualClock clock;
  ManualMainQueue timersQueue;
  NotificationCenter center;
  std::shared_ptr<VaultAutoLockService> autoLock;
  std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
  std::shared_ptr<FixedSession> session;
  std::shared_ptr<MemoryUserDatabase> userDb;
  std::unique_ptr<VaultUnlockService> service;
};

TEST_F(UnlockServiceTest, LockOutStateMachine) {
  struct Step {
    const char* password;
    std::chrono::seconds advanceBefore;
    Kind kind;
    std::int64_t attemptsRemaining;  // for incorrectPassword
    int containerCalls;              // cumulative
    std::int64_t failedAfter;
  };
  const Step steps[] = {
      {"wrong", 0s, Kind::incorrectPassword, 4, 1, 1},
      {"wrong", 0s, Kind::incorrectPassword, 3, 2, 2},
      {"wrong", 0s, Kind::incorrectPassword, 2, 3, 3},
      {"wrong", 0s, Kind::incorrectPassword, 1, 4, 4},
      {"wrong", 0s, Kind::lockedOut, 0, 5, 5},
      {"right", 10s, Kind::lockedOut, 0, 5, 5},    // not tried during the lock-out
      {"wrong", 20s, Kind::incorrectPassword, 4, 6, 1},  // lock-out over: a new cycle
      {"wrong", 0s, Kind::incorrectPassword, 3, 7, 2},
      {"right", 0s, Kind::success, 0, 8, 0},
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(i++);
    clock.advance(s.advanceBefore);
    auto r = unlock(s.password);
    EXPECT_EQ(r.kind, s.kind);
    if (s.kind == Kind::incorrectPassword) EXPECT_EQ(r.attemptsRemaining, s.attemptsRemaining);
    if (s.kind == Kind::lockedOut) EXPECT_GT(r.remainingTime, 0.0);
    EXPECT_EQ(opener->calls.load(), s.containerCalls);
    EXPECT_EQ(service->getFailedAttempts("v1"), s.failedAfter);
  }
  EXPECT_EQ(service->getVaultSecurityState("v1"), (VaultSecurityState{VaultSecurityState::Kind::normal, 0}));
  EXPECT_EQ(service->getFailedAttempts("other"), 0);
}

TEST_F(UnlockServiceTest, StatesAroundTheLockOut) {
  for (int i = 0; i < 5; ++i) unlock("wrong");
  EXPECT_NEAR(service->getRemainingLockoutTime("v1"), 30.0, 1e-6);
  clock.advance(29800ms);
  EXPECT_EQ(service->getVaultSecurityState("v1"), (VaultSecurityState{VaultSecurityState::Kind::lockedOut, 1}));
  clock.advance(200ms);
  EXPECT_FALSE(service->isVaultLockedOut("v1"));
  EXPECT_EQ(service->getAttemptsRemaining("v1"), 0);
  EXPECT_EQ(service->getVaultSecurityState("v1"),
            (VaultSecurityState{VaultSecurityState::Kind::attemptsRemaining, 0}));
  // Five more failures lock it out again, for 30 s again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(unlock("wrong").kind, Kind::incorrectPassword);
  auto r = unlock("wrong");
  EXPECT_EQ(r.kind, Kind::lockedOut);
  EXPECT_NEAR(r.remainingTime, 30.0, 1e-6);
  // A failure recorded directly during a lock-out starts a new cycle but keeps the lock-out.
  service->recordFailedAttempt("v1");
  EXPECT_EQ(service->getFailedAttempts("v1"), 1);
  EXPECT_TRUE(service->isVaultLockedOut("v1"));
}

TEST_F(UnlockServiceTest, RelaunchKeepsARunningLockOutOnly) {
  for (int i = 0; i < 5; ++i) unlock("wrong", "locked");
  for (int i = 0; i < 3; ++i) unlock("wrong", "counting");
  clock.advance(10s);

  // The stored value keeps its shape: objects with dates as seconds since 2001-01-01 UTC.
  auto stored = platform::UserDefaults(defaultsFile).object(VaultUnlockService::defaultsKey);
  ASSERT_TRUE(stored && stored->is_array());
  bool sawLocked = false;
  for (const auto& o : *stored) {
    if (o["vaultId"] != "locked") continue;
    sawLocked = true;
    EXPECT_EQ(o["failedAttempts"], 5);
    const double expected = referenceDateSeconds(clock.wallNow() - 10s + 30s);
    EXPECT_DOUBLE_EQ(o["lockoutUntil"].get<double>(), expected);
    EXPECT_TRUE(o["lastFailedAttempt"].is_number());
  }
  EXPECT_TRUE(sawLocked);

  service = launch();  // during the lock-out
  EXPECT_TRUE(service->isVaultLockedOut("locked"));
  EXPECT_NEAR(service->getRemainingLockoutTime("locked"), 20.0, 1e-6);
  EXPECT_EQ(unlock("right", "locked").kind, Kind::lockedOut);
  EXPECT_EQ(service->getFailedAttempts("counting"), 0);  // no running lock-out: starts from 0

  clock.advance(25s);
  service = launch();  // after the lock-out
  EXPECT_FALSE(service->isVaultLockedOut("locked"));
  EXPECT_EQ(service->getFailedAttempts("locked"), 0);
  EXPECT_EQ(unlock("wrong", "locked").attemptsRemaining, 4);
}

TEST_F(UnlockServiceTest, UndecodableStoredValueStartsEmptyAndIsOverwritten) {
  for (const auto& bad : {nlohmann::json("garbage"), nlohmann::json::array({{{"vaultId", 3}}}),
                          nlohmann::json::array({{{"vaultId", "v1"}, {"failedAttempts", 4}, {"lockoutUntil", "x"}}})}) {
    platform::UserDefaults(defaultsFile).set(VaultUnlockService::defaultsKey, bad);
    service = launch();
    EXPECT_EQ(service->getFailedAttempts("v1"), 0);
    unlock("wrong");
    auto stored = platform::UserDefaults(defaultsFile).object(VaultUnlockService::defaultsKey);
    ASSERT_TRUE(decodeSecurityAttempts(*stored));
  }
}

// Stored lock-out times are read back from the defaults file: a time the clock cannot hold
// (found by the fuzzer) makes the value undecodable instead of overflowing.
TEST(SecurityAttempts, TimesBeyondTheClocksRangeAreUndecodable) {
  const auto with = [](const std::string& lockout) {
    return decodeSecurityAttempts(nlohmann::json::parse(R"([{"vaultId":"v","failedAttempts":3,"lockoutUntil":)" +
                                                        lockout + "}]"));
  };
  ASSERT_TRUE(with("756000300.5"));
  EXPECT_TRUE(with("-978307200")->front().lockoutUntil);
  for (const char* far : {"7.56e40", "1e300", "-1e300", "9300000000"}) EXPECT_FALSE(with(far)) << far;
}

TEST_F(UnlockServiceTest, OnlyNoSlotOpenedCountsAsAFailure) {
  opener->thrower = [] { throw DatabaseError(DatabaseError::Code::repositoryNotInitialized); };
  auto r = unlock("right");
  EXPECT_EQ(r.kind, Kind::error);
  EXPECT_TRUE(r.error);
  EXPECT_EQ(service->getFailedAttempts("v1"), 0);

  opener->thrower = [] { throw ShareUnlockRejection(ShareUnlockRejection::Code::badOwnerSignature); };
  VaultUnlockResult shared;
  service->sharedWithMeToUnlock(std::vector<SharedSlotInfo>{{}}, "", "", "", "S", "s1", "right",
                                [&](const VaultUnlockResult& x) { shared = x; });
  EXPECT_EQ(shared.kind, Kind::error);
  EXPECT_EQ(service->getFailedAttempts("s1"), 0);

  opener->thrower = nullptr;
  service->sharedWithMeToUnlock(std::nullopt, "", "", "", "S", "s1", "right",
                                [&](const VaultUnlockResult& x) { shared = x; });
  EXPECT_EQ(shared.kind, Kind::incorrectPassword);
  EXPECT_EQ(shared.attemptsRemaining, 0);
  service->sharedWithMeToUnlock(std::vector<SharedSlotInfo>{{}}, "", "", "", "S", "s1", "wrong",
                                [&](const VaultUnlockResult& x) { shared = x; });
  EXPECT_EQ(shared.attemptsRemaining, 4);
  service->sharedWithMeToUnlock(std::vector<SharedSlotInfo>{{}}, "", "", "", "S", "s1", "right",
                                [&](const VaultUnlockResult& x) { shared = x; });
  EXPECT_EQ(shared.kind, Kind::success);
  EXPECT_TRUE(service->getCachedSlotData("S", "w1"));  // the shared unlock always caches
}

TEST_F(UnlockServiceTest, UnlocksOfOneVaultRunOneAfterTheOther) {
  opener->during = [] { std::this_thread::yield(); };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([&] { unlock("wrong"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(opener->maxInFlight.load(), 1);
  EXPECT_EQ(opener->calls.load(), 5);  // the sixth met the lock-out
  EXPECT_TRUE(service->isVaultLockedOut("v1"));
}

TEST_F(UnlockServiceTest, CacheUsesTheCurrentWorkspace) {
  EXPECT_EQ(unlock("right", "v1", false).kind, Kind::success);
  EXPECT_EQ(service->cachedSlotDataCount(), 0u);
  unlock("right", "v1");
  EXPECT_TRUE(service->getCachedSlotData("Vault-v1", "w1"));  // not the configuration's "w-config"
  EXPECT_FALSE(service->getCachedSlotData("Vault-v1", "w-config"));
  EXPECT_EQ(service->getCachedSlotDataByVaultId("remote-Vault-v1")->remote_slot_key, "remote-Vault-v1");
  EXPECT_FALSE(service->getCachedSlotDataByVaultId("w1|Vault-v1"));

  VaultServices::install({std::make_shared<FixedSession>(User{"u1"}, "", std::nullopt), userDb, nullptr, nullptr,
                          nullptr});
  unlock("right", "v2");
  EXPECT_TRUE(service->getCachedSlotData("Vault-v2", ""));  // key "|Vault-v2"
  service->clearCachedSlotData("Vault-v2", "");
  EXPECT_EQ(service->cachedSlotDataCount(), 1u);
}

TEST_F(UnlockServiceTest, KeepingDrivesKeepsOnlyTheCurrentWorkspacesDriveKeys) {
  userDb->add(VaultConfig{"d", "Personal", "", "w1", false, VaultConfigType::drive});
  userDb->add(VaultConfig{"t", "Taxes", "", "w1", false, VaultConfigType::vault});
  service->cacheSlotData("Personal", slotWithKey("a"), "w1");
  service->cacheSlotData("Taxes", slotWithKey("b"), "w1");
  service->cacheSlotData("Personal", slotWithKey("c"), "w2");      // another workspace
  service->cacheSlotData("x|Personal", slotWithKey("d"), "w1");    // a vault named like a drive
  autoLock->startAutoLockTimer("Taxes", 60);
  timersQueue.drain();
  runDrainingMainQueue([&] { service->lockAllVaults(true); });
  EXPECT_EQ(service->cachedSlotDataCount(), 1u);
  EXPECT_TRUE(service->getCachedSlotData("Personal", "w1"));
  timersQueue.drain();
  EXPECT_FALSE(autoLock->isAnyVaultUnlocked());

  service->lockAllVaults(false);
  EXPECT_EQ(service->cachedSlotDataCount(), 0u);
}

class UnreadableConfigs final : public UserDatabaseService {
 public:
  VaultConfig addVaultConfig(const std::string&, const std::string&, const RequestOptions&) override { throw 1; }
  std::optional<VaultConfig> getVaultConfigWithCurrentWS(const std::string&, bool) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
  std::vector<VaultConfig> getAllVaultConfigs(bool) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
  bool vaultConfigNameExists(const std::string&, bool) override { return false; }
};

TEST_F(UnlockServiceTest, UnreadableConfigurationsClearEverything) {
  VaultServices::install({session, std::make_shared<UnreadableConfigs>(), nullptr, nullptr, nullptr});
  service->cacheSlotData("Personal", slotWithKey("a"), "w1");
  runDrainingMainQueue([&] { service->lockAllVaults(true); });
  EXPECT_EQ(service->cachedSlotDataCount(), 0u);
}

TEST_F(UnlockServiceTest, LockVaultDropsTheRecordStopsTheTimerAndUnmounts) {
  VaultConfig cfg{"t", "Taxes", "", "w1", false, VaultConfigType::vault};
  cfg.mounted = true;
  userDb->add(cfg);
  service->cacheSlotData("Taxes", slotWithKey("b"), "w1");
  service->startSharedAutoLockTimer("Taxes", "slot", 0);
  timersQueue.drain();
  ASSERT_TRUE(autoLock->hasActiveTimer("Taxes"));
  service->lockVault("u1", "w1", "Taxes", "slot");
  EXPECT_EQ(service->cachedSlotDataCount(), 0u);
  EXPECT_TRUE(userDb->getVaultConfigWithCurrentWS("Taxes", false)->mounted);  // not yet: queued
  mainQueue().drain();
  timersQueue.drain();
  EXPECT_FALSE(userDb->getVaultConfigWithCurrentWS("Taxes", false)->mounted);
  EXPECT_FALSE(autoLock->hasActiveTimer("Taxes"));
  // Without a configuration the record still goes and nothing throws.
  service->cacheSlotData("Ghost", slotWithKey("g"), "w1");
  service->lockVault("u1", "w1", "Ghost", "");
  mainQueue().drain();
  EXPECT_EQ(service->cachedSlotDataCount(), 0u);
}

TEST_F(UnlockServiceTest, LiveContainerFailureWithoutAKeyDatabaseCountsNothing) {
  // Through the real container: a vault that does not exist opens no slot.
  auto live = std::make_unique<VaultUnlockService>(std::make_shared<platform::UserDefaults>(defaultsFile), clock,
                                                   VaultOpener::live(), autoLock.get());
  VaultUnlockResult r;
  runDrainingMainQueue([&] {
    live->vaultToUnlock(VaultConfig{"nv", "NoSuchVault", "", "w1"}, "pw", RequestOptions{"w1"}, true,
                        [&](const VaultUnlockResult& x) { r = x; });
  });
  // No workspace folder here: the key database cannot be opened, which is not a wrong password.
  EXPECT_EQ(r.kind, Kind::error);
  EXPECT_EQ(live->getFailedAttempts("nv"), 0);
}

class LiveUnlockTest : public VaultTest {};

TEST_F(LiveUnlockTest, WrongPasswordsCountAndTheRightOneCaches) {
  create("Live", "right-password");
  ManualClock clock;
  const auto file = root / "defaults.json";
  auto timers = VaultAutoLockService::make(clock, MainQueue::shared(), NotificationCenter::defaultCenter());
  VaultUnlockService service(std::make_shared<platform::UserDefaults>(file), clock, VaultOpener::live(), timers.get());
  VaultUnlockResult r;
  const VaultConfig cfg{"live-id", "Live", "", workspaceId};
  run([&] { service.vaultToUnlock(cfg, "wrong", options(), true, [&](const VaultUnlockResult& x) { r = x; }); });
  EXPECT_EQ(r.kind, VaultUnlockResult::Kind::incorrectPassword);
  EXPECT_EQ(r.attemptsRemaining, 4);
  run([&] { service.vaultToUnlock(cfg, "right-password", options(), true, [&](const VaultUnlockResult& x) { r = x; }); });
  ASSERT_EQ(r.kind, VaultUnlockResult::Kind::success);
  EXPECT_EQ(service.getFailedAttempts("live-id"), 0);
  auto cached = service.getCachedSlotData("Live", workspaceId);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->slotDBKey, r.slot->slotDBKey);
}

// MARK: Auto-lock timers

class AutoLockTest : public ::testing::Test {
 protected:
  ManualClock clock;
  ManualMainQueue queue;
  NotificationCenter center;
  std::shared_ptr<VaultAutoLockService> service = VaultAutoLockService::make(clock, queue, center);
  std::vector<nlohmann::json> posts;
  Observation observation = center.addObserver(VaultNotificationName::vaultAutoLocked, [this](const Notification& n) {
    posts.push_back(*n.payloadAs<VaultNotificationUserInfo>());
  });
};

TEST_F(AutoLockTest, ExpiryPostsVaultAutoLockedOnce) {
  service->startAutoLockTimer("Taxes");
  service->startSharedAutoLockTimer("Shared", 60);
  EXPECT_FALSE(service->hasActiveTimer("Taxes"));  // not before the main queue ran
  queue.drain();
  EXPECT_TRUE(service->hasActiveTimer("Taxes"));
  clock.advance(std::chrono::seconds(60));
  queue.drain();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], (nlohmann::json{{"vaultName", "Shared"}, {"type", "shared"}}));
  EXPECT_NEAR(*service->getRemainingTime("Taxes"), 840.0, 1e-6);
  clock.advance(std::chrono::seconds(839));
  queue.drain();
  EXPECT_EQ(posts.size(), 1u);
  clock.advance(std::chrono::seconds(1));
  queue.drain();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1], (nlohmann::json{{"vaultName", "Taxes"}, {"type", "vault"}}));
  clock.advance(std::chrono::seconds(5000));
  queue.drain();
  EXPECT_EQ(posts.size(), 2u);
  // After firing the entries stay: still "unlocked", no remaining time, elapsed grows.
  EXPECT_TRUE(service->hasActiveTimer("Taxes"));
  EXPECT_TRUE(service->isAnyVaultUnlocked());
  EXPECT_FALSE(service->getRemainingTime("Taxes"));
  EXPECT_NEAR(*service->getElapsedTime("Taxes"), 5900.0, 1e-6);
}

TEST_F(AutoLockTest, ReplacedOrStoppedTimersNeverPost) {
  service->startAutoLockTimer("A", 10);
  queue.drain();
  service->startAutoLockTimer("A", 100);  // replaces the first
  queue.drain();
  clock.advance(std::chrono::seconds(50));
  queue.drain();
  EXPECT_TRUE(posts.empty());
  service->stopAutoLockTimer("A");
  queue.drain();
  clock.advance(std::chrono::seconds(100));
  queue.drain();
  EXPECT_TRUE(posts.empty());
  EXPECT_FALSE(service->isAnyVaultUnlocked());
}

TEST_F(AutoLockTest, ResetThrottleAndStoredTimeouts) {
  service->startAutoLockTimer("A", 100);
  queue.drain();
  clock.advance(std::chrono::seconds(50));
  service->resetAutoLockTimer("A");
  queue.drain();
  EXPECT_NEAR(*service->getRemainingTime("A"), 100.0, 1e-6);  // restarted with the stored timeout
  clock.advance(std::chrono::milliseconds(1500));
  service->resetAutoLockTimer("A");  // throttled
  queue.drain();
  EXPECT_NEAR(*service->getRemainingTime("A"), 98.5, 1e-6);
  clock.advance(std::chrono::seconds(1));
  service->stopAllAutoLockTimers();
  queue.drain();
  service->resetAutoLockTimer("A");  // 2.5 s after the accepted one; the stop forgot the timeout
  queue.drain();
  EXPECT_NEAR(*service->getRemainingTime("A"), 900.0, 1e-6);

  service->updateAutoLockTimeout("B", 15);  // no timer: stored, nothing created
  queue.drain();
  EXPECT_FALSE(service->hasActiveTimer("B"));
  service->updateAutoLockTimeout("A", 1);
  queue.drain();
  EXPECT_NEAR(*service->getRemainingTime("A"), 60.0, 1e-6);
}

TEST_F(AutoLockTest, EncryptingWindow) {
  EXPECT_FALSE(service->isAnyVaultEncrypting(5.0));
  service->startAutoLockTimer("A", 100);
  queue.drain();
  clock.advance(std::chrono::milliseconds(4900));
  EXPECT_TRUE(service->isAnyVaultEncrypting(5.0));
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(service->isAnyVaultEncrypting(5.0));
  EXPECT_EQ(formatSeconds(900.0), "900.0");
  EXPECT_EQ(formatSeconds(0.5), "0.5");
}

TEST(VaultNotificationNames, TextsAndDarwinPosts) {
  EXPECT_STREQ(VaultNotificationName::vaultAutoLocked, "VaultAutoLocked");
  EXPECT_STREQ(VaultNotificationName::finderContextMenuLockVaultSharedFromOther,
               "finderContextMenuLockVaultSharedFromOther");
  std::vector<std::string> posted;
  DarwinNotificationHelper::setSink([&](const std::string& n) { posted.push_back(n); });
  DarwinNotificationHelper::post(DarwinNotificationName::vaultSyncCompleted);
  DarwinNotificationHelper::setSink(nullptr);
  EXPECT_EQ(posted, std::vector<std::string>{"com.ombrix.vaultSyncCompleted"});
}

}  // namespace
}  // namespace ob::vault::test
