#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/SharedNotifications/OBDirectoryWatcher.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBCore/tests/TestSupport.h"
#include "Platform/Files/FileUtilities.h"

using namespace ob;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kUUID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Waits (bounded) until `cond` holds, draining the manual main queue meanwhile.
template <class F>
bool eventually(F cond, ManualMainQueue* main = nullptr, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (main) main->drain();
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  if (main) main->drain();
  return cond();
}

}  // namespace

// MARK: - Records

TEST(SharedNotificationRecords, DecodingIsStrict) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  const std::vector<Case> vault = {
      {"valid", R"({"source":"host_app","vaultName":"V","isUnlocked":true,"timestamp":1.5})", true},
      {"integer timestamp", R"({"source":"host_app","vaultName":"V","isUnlocked":false,"timestamp":17})", true},
      {"extra key ignored", R"({"source":"host_app","vaultName":"V","isUnlocked":true,"timestamp":1,"x":[1]})", true},
      {"isUnlocked as 1", R"({"source":"host_app","vaultName":"V","isUnlocked":1,"timestamp":1})", false},
      {"isUnlocked as text", R"({"source":"host_app","vaultName":"V","isUnlocked":"true","timestamp":1})", false},
      {"timestamp as boolean", R"({"source":"host_app","vaultName":"V","isUnlocked":true,"timestamp":true})", false},
      {"null field", R"({"source":null,"vaultName":"V","isUnlocked":true,"timestamp":1})", false},
      {"missing field", R"({"source":"host_app","isUnlocked":true,"timestamp":1})", false},
      {"null document", "null", false},
      {"empty file", "", false},
      {"array", "[]", false},
      {"bad UTF-8", "{\"source\":\"host_app\",\"vaultName\":\"\xC3\x28\",\"isUnlocked\":true,\"timestamp\":1}", false},
  };
  for (const auto& c : vault) {
    bool ok = true;
    try {
      (void)VaultStateNotification::decode(c.json);
    } catch (const OBSharedNotificationError& e) {
      ok = false;
      EXPECT_EQ(e.code(), OBSharedNotificationError::Code::invalidData) << c.name;
    }
    EXPECT_EQ(ok, c.ok) << c.name;
  }

  const std::string change = R"({"source":"file_provider","vaultName":"V","slotName":"s","filePath":"/a",)"
                             R"("changeType":"odd","metadata":{"k":"v"},"timestamp":2})";
  const auto n = FileChangeNotification::decode(change);
  EXPECT_EQ(n.metadata.at("k"), "v");
  EXPECT_EQ(n.changeType, "odd");
  EXPECT_THROW(FileChangeNotification::decode(
                   R"({"source":"a","vaultName":"V","slotName":"s","filePath":"/a","changeType":"c","timestamp":2})"),
               OBSharedNotificationError);  // metadata missing
  EXPECT_THROW(FileChangeNotification::decode(R"({"source":"a","vaultName":"V","slotName":"s","filePath":"/a",)"
                                              R"("changeType":"c","metadata":{"a":1},"timestamp":2})"),
               OBSharedNotificationError);  // metadata value not a string

  const auto menu = [](const std::string& type) {
    return R"({"type":")" + type +
           R"(","source":"file_provider","vaultName":"V","slotName":"s","path":"/p","metadata":{},"timestamp":3})";
  };
  EXPECT_EQ(FinderContextMenuNotification::decode(menu("lockVault")).type, ContextMenuType::lockVault);
  EXPECT_THROW(FinderContextMenuNotification::decode(menu("LockVault")), OBSharedNotificationError);
  EXPECT_THROW(FinderContextMenuNotification::decode(menu("other")), OBSharedNotificationError);
  EXPECT_EQ(ForceSyncNotification::decode(R"({"source":"host_app","timestamp":0})").source, "host_app");
}

TEST(SharedNotificationRecords, EncodingGoldens) {
  EXPECT_EQ((VaultStateNotification{"host_app", "Work", false, 12.5}.encode()),
            R"({"source":"host_app","vaultName":"Work","isUnlocked":false,"timestamp":12.5})");
  EXPECT_EQ((FileChangeNotification{"file_provider", "V", "", "/a b", "created", {}, 1}.encode()),
            R"({"source":"file_provider","vaultName":"V","slotName":"","filePath":"/a b","changeType":"created",)"
            R"("metadata":{},"timestamp":1.0})");
  EXPECT_EQ((ForceSyncNotification{"host_app", 2.25}.encode()), R"({"source":"host_app","timestamp":2.25})");
  FinderContextMenuNotification menu(ContextMenuType::shareVault, "", "V", "s", "/p",
                                     {{"vaultType", "me"}, {"vaultId", "42"}}, 7.75);
  EXPECT_EQ(menu.encode(), R"({"type":"shareVault","source":"","vaultName":"V","slotName":"s","path":"/p",)"
                           R"("metadata":{"vaultId":"42","vaultType":"me"},"timestamp":7.75})");
  // Round trip of every kind.
  EXPECT_EQ(FinderContextMenuNotification::decode(menu.encode()), menu);
  FileChangeNotification fc{"host_app", "V", "s", "/x", "moved", {{"a", "b"}}, 99.125};
  EXPECT_EQ(FileChangeNotification::decode(fc.encode()), fc);
  // Text that is not UTF-8 is not written at all.
  EXPECT_THROW((VaultStateNotification{"host_app", "\xFF", true, 1}.encode()), OBSharedNotificationError);
}

TEST(SharedNotificationRecords, EnumerationsAndErrorTexts) {
  EXPECT_EQ(ContextMenuVaultType::from(true, false, true), ContextMenuVaultType::driverShare);
  EXPECT_EQ(ContextMenuVaultType::from(false, false, false), ContextMenuVaultType::me);
  EXPECT_EQ(ContextMenuVaultType::from(true, true, false), ContextMenuVaultType::sharedFromOtherUser);
  EXPECT_EQ(ContextMenuVaultType::from(true, true, true), ContextMenuVaultType::driverShare);
  for (auto v : {ContextMenuVaultType::me, ContextMenuVaultType::sharedFromOtherUser, ContextMenuVaultType::driverShare})
    EXPECT_EQ(ContextMenuVaultType::fromRaw(ContextMenuVaultType(v).rawValue()), ContextMenuVaultType(v));
  EXPECT_FALSE(ContextMenuType::fromRaw("sharevault"));

  using E = OBSharedNotificationError;
  const std::vector<std::pair<E, std::string>> texts = {
      {E(E::Code::unknownError, "x"), "Unknown shared notification error: x"},
      {E(E::Code::unknownError), "Unknown shared notification error: "},
      {E(E::Code::containerAccessFailed), "Failed to access shared container"},
      {E(E::Code::fileWriteFailed), "Failed to write notification file"},
      {E(E::Code::fileReadFailed), "Failed to read notification file"},
      {E(E::Code::invalidData), "Invalid notification data"},
      {E(E::Code::directoryCreationFailed), "Failed to create notifications directory"},
  };
  for (const auto& [e, text] : texts) EXPECT_EQ(e.errorDescription(), text);
}

TEST(SharedNotificationFiles, NamesAndSelection) {
  const std::string name = SharedNotificationFiles::makeFileName("host_app", "_force_sync_");
  EXPECT_TRUE(std::regex_match(name, std::regex("host_app_force_sync_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                                "[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.json")))
      << name;
  EXPECT_NE(name, SharedNotificationFiles::makeFileName("host_app", "_force_sync_"));

  using K = SharedNotificationKind;
  struct Case {
    const char* own;
    std::string file;
    std::optional<K> kind;
  };
  const std::vector<Case> cases = {
      {"file_provider", "host_app_vault_state_" + kUUID + ".json", K::vaultState},
      {"host_app", "host_app_vault_state_" + kUUID + ".json", std::nullopt},  // own file
      {"host_app", "file_provider_vault_state_" + kUUID + ".json", K::vaultState},
      {"host_app", "file_provider_file_change_" + kUUID + ".json", K::fileChange},
      {"file_provider", "host_app_file_change_" + kUUID + ".json", K::fileChange},
      {"host_app", "file_provider_finder_menu_" + kUUID + ".json", K::finderMenu},
      {"file_provider", "host_app_finder_menu_" + kUUID + ".json", std::nullopt},
      {"file_provider", "host_app_force_sync_" + kUUID + ".json", K::forceSync},
      {"host_app", "file_provider_force_sync_" + kUUID + ".json", std::nullopt},
      {"file_provider", "host_app_vault_state_" + kUUID + ".JSON", std::nullopt},
      {"file_provider", "host_app_vault_state_" + kUUID + ".json.tmp", std::nullopt},
      {"file_provider", "host_app_vault_state_file_change_" + kUUID + ".json", std::nullopt},
      {"file_provider", "host_app_vault_state_0f8fad5b-d9cb-469f-a165-70867728950e.json", std::nullopt},
      {"file_provider", "host_app_other_" + kUUID + ".json", std::nullopt},
      {"file_provider", ".host_app_vault_state_" + kUUID + ".json.AbC123", std::nullopt},
      {"somebody", "host_app_vault_state_" + kUUID + ".json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SharedNotificationFiles::selectKind(c.own, c.file), c.kind) << c.own << " " << c.file;
  EXPECT_EQ(SharedNotificationFiles::escapedForLog("a\nb\x1b"), "a\\x0Ab\\x1B");
}

// MARK: - Directory watcher

TEST(OBDirectoryWatcher, BatchesEventsWithoutOverlapAndStopsCleanly) {
  TempFolder dir;
  std::atomic<int> calls{0}, running{0}, overlaps{0};
  OBDirectoryWatcher w(dir.path(), [&] {
    if (running.fetch_add(1) != 0) ++overlaps;
    std::this_thread::sleep_for(5ms);
    ++calls;
    running.fetch_sub(1);
  });
  w.start();
  ASSERT_GE(w.descriptor(), 0);
  for (int i = 0; i < 50; ++i) {
    writeFile(dir.path() / ("t" + std::to_string(i)), "x");
    fs::rename(dir.path() / ("t" + std::to_string(i)), dir.path() / ("f" + std::to_string(i)));
  }
  EXPECT_TRUE(eventually([&] { return calls.load() > 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(calls.load(), 100);  // batched: fewer calls than events
  EXPECT_EQ(overlaps.load(), 0);
  w.stop();
  w.stop();  // twice: nothing more
  const int after = calls.load();
  writeFile(dir.path() / "late", "x");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after);
}

TEST(OBDirectoryWatcher, MissingFolderNeverCallsBack) {
  TempFolder dir;
  std::atomic<int> calls{0};
  OBDirectoryWatcher w(dir.path() / "absent", [&] { ++calls; });
  w.stop();  // without start: nothing to do
  w.start();
  EXPECT_LT(w.descriptor(), 0);
  fs::create_directories(dir.path() / "absent");
  writeFile(dir.path() / "absent" / "f", "x");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), 0);
}

TEST(OBDirectoryWatcher, StopFromCallbackAndFolderRemoved) {
  TempFolder dir;
  fs::create_directories(dir.path() / "w");
  std::atomic<int> calls{0};
  auto w = std::make_unique<OBDirectoryWatcher>(dir.path() / "w", [&] { ++calls; });
  w->start();
  fs::remove_all(dir.path() / "w");  // removing the folder itself is an event
  EXPECT_TRUE(eventually([&] { return calls.load() >= 1; }));
  w.reset();  // destruction stops

  // A watcher stopped from inside its own callback does not deadlock.
  std::unique_ptr<OBDirectoryWatcher> inner;
  std::atomic<int> innerCalls{0};
  inner = std::make_unique<OBDirectoryWatcher>(dir.path(), [&] {
    ++innerCalls;
    inner->stop();
  });
  inner->start();
  writeFile(dir.path() / "a", "x");
  EXPECT_TRUE(eventually([&] { return innerCalls.load() == 1; }));
  writeFile(dir.path() / "b", "x");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(innerCalls.load(), 1);
}

// MARK: - Manager

namespace {

struct RecordingDelegate : OBSharedNotificationManagerDelegate {
  std::mutex lock;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard g(lock);
    events.push_back(std::move(e));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard g(lock);
    return events;
  }
  void notificationManagerVaultStateChanged(OBSharedNotificationManager&, const std::string& v, bool u) override {
    add("vault:" + v + ":" + (u ? "unlocked" : "locked"));
  }
  void notificationManagerFileChanged(OBSharedNotificationManager&, const std::string& v, const std::string& s,
                                      const std::string& p, const std::string& c,
                                      const NotificationMetadata& m) override {
    add("file:" + v + ":" + s + ":" + p + ":" + c + ":" + std::to_string(m.size()));
  }
  void notificationManagerConnectionStateChanged(OBSharedNotificationManager&, bool c) override {
    add(std::string("connected:") + (c ? "true" : "false"));
  }
  void notificationManagerFinderMenuContext(OBSharedNotificationManager&,
                                            const FinderContextMenuNotification& n) override {
    add("menu:" + n.vaultName + ":" + std::string(n.type.rawValue()));
  }
  void notificationManagerForceSyncRequested(OBSharedNotificationManager&) override { add("forceSync"); }
};

class SharedNotificationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { MainQueue::install(main_); }
  void TearDown() override {
    main_->drain();
    MainQueue::install(std::make_shared<ManualMainQueue>());
  }
  std::shared_ptr<OBSharedNotificationManager> make(const std::string& bundleId) {
    auto root = container_.path();
    return OBSharedNotificationManager::make(bundleId, [root] { return std::optional<fs::path>(root); });
  }
  fs::path dir() const { return container_.path() / "notifications"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir(), ec)) out.push_back(e.path().filename().string());
    return out;
  }
  void plant(const std::string& name, const std::string& content) {
    fs::create_directories(dir());
    writeFile(dir() / name, content);
  }

  std::shared_ptr<ManualMainQueue> main_ = std::make_shared<ManualMainQueue>();
  TempFolder container_;
};

}  // namespace

TEST_F(SharedNotificationManagerTest, IdentityRegistryAndStartStop) {
  EXPECT_EQ(OBSharedNotificationManager::componentIdFor("com.ombrix.desktop.fileprovider"), "file_provider");
  EXPECT_EQ(OBSharedNotificationManager::componentIdFor("com.ombrix.FileProvider"), "host_app");
  EXPECT_EQ(OBSharedNotificationManager::componentIdFor(""), "host_app");

  CapturedLog log;
  auto m = make("com.ombrix.desktop");
  auto a = std::make_shared<RecordingDelegate>(), b = std::make_shared<RecordingDelegate>();
  m->addDelegate(a, "V");
  m->addDelegate(b, "V");  // replaces
  EXPECT_EQ(m->delegate("V"), b);
  m->removeDelegate("none");
  EXPECT_TRUE(log.contains("Removed delegate for vault 'none' (total: 1)"));
  {
    auto gone = std::make_shared<RecordingDelegate>();
    m->addDelegate(gone, "W");
  }
  EXPECT_EQ(m->delegate("W"), nullptr);
  EXPECT_EQ(m->liveVaultDelegates().size(), 1u);

  m->stop();  // never started: delegates still told false
  EXPECT_EQ(b->snapshot(), std::vector<std::string>{"connected:false"});
  m->start();
  EXPECT_TRUE(m->isConnected().value());
  EXPECT_TRUE(fs::is_directory(dir()));
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  m->start();
  EXPECT_TRUE(log.contains("Already monitoring, skipping duplicate start"));
  m->stop();
  EXPECT_FALSE(m->isConnected().value());
  EXPECT_EQ(b->snapshot(), (std::vector<std::string>{"connected:false", "connected:true", "connected:false"}));
}

TEST_F(SharedNotificationManagerTest, ContainerMissingStillConnectsWithTheLineSequence) {
  CapturedLog log;
  auto m = OBSharedNotificationManager::make("app", [] { return std::optional<fs::path>(); });
  auto d = std::make_shared<RecordingDelegate>();
  m->setGlobalDelegate(d);
  m->start();
  EXPECT_TRUE(m->isConnected().value());
  EXPECT_EQ(d->snapshot(), std::vector<std::string>{"connected:true"});
  std::vector<std::string> lines;
  {
    std::lock_guard g(log.lock);
    lines = log.lines;
  }
  const std::vector<std::string> expected = {
      "📁 Setting up file-based communication...",
      "📁 Component ID is: host_app",
      "📁 About to start notification monitoring...",
      "📁 startFileBasedNotificationMonitoring called",
      "❌ Failed to get shared container URL for App Group: ",
      "❌ Failed to get notifications directory URL",
      "📁 Notification monitoring started",
      "✅ File-based communication setup completed"};
  std::size_t at = 0;
  for (const auto& l : lines)
    if (at < expected.size() && l.find(expected[at]) != std::string::npos) ++at;
  EXPECT_EQ(at, expected.size());
  EXPECT_FALSE(m->notifyForceSync().get());
  m->stop();
}

TEST_F(SharedNotificationManagerTest, SendingWritesPrivateFilesAndFailsOnAFileInTheWay) {
  auto m = make("com.ombrix.desktop");
  ASSERT_TRUE(m->notifyVaultLocked("V").get());  // before start
  ASSERT_TRUE(m->notifyForceSync().get());
  FinderContextMenuNotification menu(ContextMenuType::lockVault, "file_provider", "V", "s", "/p", {}, 5.5);
  m->notifyFinderMenu(menu).get();
  auto names = files();
  ASSERT_EQ(names.size(), 3u);
  for (const auto& n : names) {
    struct stat st {};
    ASSERT_EQ(::stat((dir() / n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    if (n.find("_finder_menu_") != std::string::npos) {
      const auto got = FinderContextMenuNotification::decode(*platform::readWholeFile(dir() / n));
      EXPECT_EQ(got.source, "host_app");  // replaced
      EXPECT_EQ(got.timestamp, 5.5);      // kept
    }
  }

  TempFolder other;
  writeFile(other.path() / "notifications", "a file");
  auto blocked = OBSharedNotificationManager::make("x", [p = other.path()] { return std::optional<fs::path>(p); });
  CapturedLog log;
  EXPECT_FALSE(blocked->notifyVaultUnlocked("V").get());
  EXPECT_TRUE(log.contains("❌ Failed to write vault state notification: Failed to create notifications directory"));
  // A link in place of the folder is never followed.
  TempFolder linked;
  fs::create_directory_symlink(other.path(), linked.path() / "notifications");
  auto viaLink = OBSharedNotificationManager::make("x", [p = linked.path()] { return std::optional<fs::path>(p); });
  EXPECT_FALSE(viaLink->notifyForceSync().get());
}

TEST_F(SharedNotificationManagerTest, ProcessorsFollowTheirKindRules) {
  auto app = make("com.ombrix.desktop");  // host_app
  auto ext = make("com.ombrix.desktop.fileprovider");
  auto vaultDelegate = std::make_shared<RecordingDelegate>();
  auto global = std::make_shared<RecordingDelegate>();

  // No receiver: a vault-state file waits for its owner, then is delivered once one exists.
  ASSERT_TRUE(app->notifyVaultUnlocked("A").get());
  ext->processPendingNotifications();
  EXPECT_EQ(files().size(), 1u);
  ext->addDelegate(vaultDelegate, "A");
  std::thread scan([&] { ext->processPendingNotifications(); });
  EXPECT_TRUE(eventually([&] { return !vaultDelegate->snapshot().empty(); }, main_.get()));
  scan.join();
  EXPECT_EQ(vaultDelegate->snapshot(), std::vector<std::string>{"vault:A:unlocked"});
  EXPECT_TRUE(files().empty());

  // Planted and broken files: each removed or kept as its kind says, none delivered.
  ext->setGlobalDelegate(global);
  const std::string fc = "host_app_file_change_" + kUUID + ".json";
  const std::string vs = "host_app_vault_state_" + kUUID + ".json";
  const std::string fs1 = "host_app_force_sync_" + kUUID + ".json";
  plant(fc, "");  // empty: removed
  plant(vs, "{");  // undecodable: removed rather than failing every scan
  plant(fs1, R"({"source":"intruder","timestamp":1})");  // foreign sender: removed undelivered
  plant("host_app_vault_state_" + std::string("0f8fad5b-d9cb-469f-a165-70867728950e") + ".json", "{}");  // ignored
  std::thread scan2([&] { ext->processPendingNotifications(); });
  scan2.join();
  main_->drain();
  EXPECT_EQ(files(), std::vector<std::string>{"host_app_vault_state_0f8fad5b-d9cb-469f-a165-70867728950e.json"});
  EXPECT_TRUE(global->snapshot().empty());
  fs::remove_all(dir());

  // A FIFO, a link and an oversized file never block a scan and are never delivered.
  fs::create_directories(dir());
  ASSERT_EQ(::mkfifo((dir() / fc).c_str(), 0600), 0);
  TempFolder elsewhere;
  writeFile(elsewhere.path() / "target",
            R"({"source":"host_app","vaultName":"A","isUnlocked":true,"timestamp":1})");
  fs::create_symlink(elsewhere.path() / "target", dir() / vs);
  plant(fs1, std::string(70 * 1024, ' ') + R"({"source":"host_app","timestamp":1})");
  std::thread scan3([&] { ext->processPendingNotifications(); });
  scan3.join();
  main_->drain();
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(fs::exists(elsewhere.path() / "target"));
  EXPECT_TRUE(global->snapshot().empty());

  // Force sync from the other program reaches every vault delegate and the global one.
  ASSERT_TRUE(app->notifyForceSync().get());
  std::thread scan4([&] { ext->processPendingNotifications(); });
  EXPECT_TRUE(eventually([&] { return !global->snapshot().empty(); }, main_.get()));
  scan4.join();
  EXPECT_EQ(global->snapshot(), std::vector<std::string>{"forceSync"});
  EXPECT_EQ(vaultDelegate->snapshot().back(), "forceSync");

  // The application picks up context-menu files even without any delegate, and never its own.
  FinderContextMenuNotification menu(ContextMenuType::shareVault, "", "A", "s", "/p", {}, 1);
  ext->notifyFinderMenu(menu).get();
  ASSERT_TRUE(app->notifyFileChanged("A", "s", "/x", "created", {}).get());
  app->processPendingNotifications();
  main_->drain();
  EXPECT_EQ(files().size(), 1u);  // its own file-change file stays for the extension
}

TEST_F(SharedNotificationManagerTest, MonitoringHandsOverFilesThatArriveLater) {
  auto app = make("com.ombrix.desktop");
  auto ext = make("com.ombrix.desktop.fileprovider");
  auto d = std::make_shared<RecordingDelegate>();
  ext->addDelegate(d, "A");
  ASSERT_TRUE(app->notifyVaultLocked("A").get());  // waiting before the listener starts
  ext->start();
  EXPECT_TRUE(eventually([&] { return d->snapshot().size() == 1; }, main_.get(), 200ms));  // only "connected"
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(app->notifyFileChanged("A", "s", "/f" + std::to_string(i), "modified", {}).get());
  EXPECT_TRUE(eventually([&] { return d->snapshot().size() == 22; }, main_.get()));
  const auto events = d->snapshot();
  EXPECT_EQ(std::count(events.begin(), events.end(), "vault:A:locked"), 1);
  ext->stop();
  ext->waitForScans();
  main_->drain();
  EXPECT_TRUE(files().empty());
}
