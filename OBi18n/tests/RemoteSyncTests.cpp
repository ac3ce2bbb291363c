// The remote sync against the scripted loopback service: start paths, update checks, error
// answers and the lifecycle.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "OBi18n/tests/RemoteSupport.h"
#include "Platform/Files/FileUtilities.h"
#include "tests/support/FakeService.h"

using namespace ob::i18n;
using ob::test::FakeResponse;
using ob::test::FakeService;
namespace fs = std::filesystem;

namespace {

std::string entry(const std::string& file, const std::string& etag, int keys = 1) {
  return R"({"file":")" + file + R"(","version":"1","etag":")" + etag + R"(","keys":)" + std::to_string(keys) + "}";
}

FakeResponse withETag(FakeResponse r, const std::string& etag) {
  r.headers.emplace_back("ETag", etag);
  return r;
}

FakeResponse jsonText(int status, const std::string& body) { return FakeResponse::text(status, body, "application/json"); }

class RemoteSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { service.start(); }

  std::shared_ptr<L10nS3Sync> makeSync(const std::string& language = "en", L10nS3SyncOptions extra = {}) {
    extra.facade = &facade;
    extra.mainQueue = &main;
    extra.clock = &clock;
    extra.notifications = &center;
    auto sync = L10nS3Sync::create(service.url("/l10n"), language, extra);
    sync->bundledResourceDirectory = caches.root() / "bundle";
    return sync;
  }

  void serveStandard(const std::string& etag = "e1", const std::string& manifestTag = "\"m1\"") {
    service.respond("/l10n/manifest.json",
                    withETag(jsonText(200, "{\"en\":" + entry("en.json", etag, 2) + ",\"vi\":" + entry("t/vi.json", "v1") + "}"),
                             manifestTag));
    service.respond("/l10n/en.json", withETag(jsonText(200, R"({"_meta":{"v":1},"home":{"title":"Home"},"ok":"OK"})"), "\"f1\""));
    service.respond("/l10n/t/vi.json", jsonText(200, R"({"home":{"title":"Trang chủ"}})"));
  }

  void loadAndWait(const std::shared_ptr<L10nS3Sync>& sync) {
    std::atomic<bool> done{false};
    sync->loadAsync([&] { done = true; });
    ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
  }
  void syncAndWait(const std::shared_ptr<L10nS3Sync>& sync) {
    std::atomic<bool> done{false};
    sync->sync([&] { done = true; });
    ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
  }

  TempCaches caches;
  SyncLogCapture log;
  FakeService service;
  ob::ManualMainQueue main;
  ob::ManualClock clock;
  ob::NotificationCenter center;
  L10n facade;
};

TEST_F(RemoteSyncTest, FirstStartDownloadsInstallsAndKeepsPrivateFiles) {
  serveStandard();
  auto sync = makeSync();
  std::atomic<int> ready{0}, updated{0};
  sync->onReady = [&] { ++ready; };
  sync->onUpdated = [&](std::int64_t n) { updated = static_cast<int>(n); };
  int redraws = 0;
  auto observation = center.addObserver("L10n.translationsUpdated", [&](const ob::Notification&) { ++redraws; });
  sync->load();
  ASSERT_TRUE(pumpUntil(main, [&] { return ready.load() == 1; }));
  EXPECT_EQ(sync->state(), L10nSyncState::ready());
  EXPECT_EQ(sync->keyCount(), 2);
  EXPECT_EQ(updated, 2);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(sync->availableLanguages(), (std::vector<std::string>{"en", "vi"}));
  EXPECT_TRUE(sync->lastSyncDate());
  EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("en")), "Home");
  EXPECT_TRUE(log.has("🔄 L10nS3Sync: No cache - fetching from S3..."));
  EXPECT_TRUE(log.has("📋 L10nS3Sync: Manifest loaded - 2 languages: [\"en\", \"vi\"]"));
  EXPECT_TRUE(log.has("🌐 L10nS3Sync: Fetching " + service.url("/l10n/en.json")));
  EXPECT_TRUE(log.has("✅ L10nS3Sync: Loaded 2 keys for 'en'"));
  EXPECT_FALSE(service.requests("/l10n/manifest.json")[0].header("If-None-Match"));

  const fs::path dir = caches.caches() / "l10n_s3_127_0_0_1";
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const char* f : {"manifest.json", "en.json", "downloaded_etags.json"}) EXPECT_EQ(modeOf(dir / f), 0600u) << f;
  EXPECT_TRUE(sync->hasCache());
}

TEST_F(RemoteSyncTest, RestartServesFromCacheThenFindsNoChanges) {
  serveStandard();
  loadAndWait(makeSync());
  log.clear();

  auto second = makeSync();
  std::atomic<int> ready{0};
  second->onReady = [&] { ++ready; };
  second->load();
  ASSERT_TRUE(pumpUntil(main, [&] { return second->state() == L10nSyncState::ready() && ready == 1 &&
                                          log.hasPrefix("ℹ️ L10nS3Sync: No changes"); }));
  EXPECT_TRUE(log.has("📦 L10nS3Sync: Loaded 2 keys for 'en' from cache"));
  EXPECT_TRUE(log.has("📦 L10nS3Sync: Ready (2 keys from cache)"));
  EXPECT_TRUE(log.has("ℹ️ L10nS3Sync: No changes for 'en' (etag: e1)"));
  EXPECT_EQ(service.requestCount("/l10n/en.json"), 1u);

  // Within the process the manifest's tag is sent back verbatim; 304 keeps everything.
  service.respond("/l10n/manifest.json", FakeResponse::empty(304));
  const auto revision = facade.revisionValue();
  syncAndWait(second);
  EXPECT_EQ(service.requests("/l10n/manifest.json").back().header("If-None-Match"), "\"m1\"");
  EXPECT_TRUE(log.has("📤 L10nS3Sync: Manifest request with If-None-Match: \"m1\""));
  EXPECT_TRUE(log.has("ℹ️ L10nS3Sync: Manifest not modified (304) - verifying current language"));
  EXPECT_EQ(facade.revisionValue(), revision);
}

TEST_F(RemoteSyncTest, ChangedEntryInstallsTheNewTableAndRedraws) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  service.respond("/l10n/manifest.json", withETag(jsonText(200, "{\"en\":" + entry("en.json", "e2") + "}"), "W/\"m2\""));
  service.respond("/l10n/en.json", jsonText(200, R"({"home":{"title":"Start"}})"));
  int redraws = 0;
  auto observation = center.addObserver("L10n.translationsUpdated", [&](const ob::Notification&) { ++redraws; });
  const auto revision = facade.revisionValue();
  syncAndWait(sync);
  EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("en")), "Start");
  EXPECT_EQ(facade.revisionValue(), revision + 1);
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(log.has("🔄 L10nS3Sync: Changes detected for 'en'!"));
  EXPECT_TRUE(log.has("   Old etag: e1"));
  EXPECT_TRUE(log.has("   New etag: e2"));
  EXPECT_TRUE(log.has("📤 L10nS3Sync: Translation request with If-None-Match: \"f1\""));
  EXPECT_TRUE(log.has("✅ L10nS3Sync: Updated 1 keys for 'en'"));
  EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "e2");
  // The weak tag of the manifest answer goes back unchanged.
  service.respond("/l10n/manifest.json", FakeResponse::empty(304));
  syncAndWait(sync);
  EXPECT_EQ(service.requests("/l10n/manifest.json").back().header("If-None-Match"), "W/\"m2\"");
}

TEST_F(RemoteSyncTest, ClearCacheThenSyncDownloadsUnconditionally) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  sync->clearCache();
  EXPECT_TRUE(log.has("🗑️ L10nS3Sync: Cache cleared"));
  EXPECT_FALSE(sync->hasCache());
  syncAndWait(sync);
  EXPECT_FALSE(service.requests("/l10n/manifest.json").back().header("If-None-Match"));
  EXPECT_FALSE(service.requests("/l10n/en.json").back().header("If-None-Match"));
  EXPECT_TRUE(log.has("   Old etag: none"));
  EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "e1");
}

TEST_F(RemoteSyncTest, SwitchLanguageFetchesInstallsAndRefusesUnknownCodes) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  std::atomic<bool> done{false};
  sync->switchLanguage("fr", [&] { done = true; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
  EXPECT_TRUE(log.has("⚠️ L10nS3Sync: Language 'fr' not available"));
  EXPECT_EQ(sync->preferredLanguage(), "en");

  done = false;
  sync->switchLanguage("vi", [&] { done = true; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
  EXPECT_EQ(facade.currentLanguage().code(), "vi");
  EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("vi")), "Trang chủ");
  EXPECT_EQ(sync->preferredLanguage(), "vi");
  EXPECT_TRUE(fs::exists(caches.caches() / "l10n_s3_127_0_0_1" / "vi.json"));

  // Back to a cached language: installed from disk at once, then one check runs.
  done = false;
  const auto manifests = service.requestCount("/l10n/manifest.json");
  sync->switchLanguage("en", [&] { done = true; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load() && service.requestCount("/l10n/manifest.json") == manifests + 1 &&
                                          log.hasPrefix("ℹ️ L10nS3Sync: No changes for 'en'"); }));
  EXPECT_EQ(facade.currentLanguage().code(), "en");
}

TEST_F(RemoteSyncTest, FullDownloadFailuresFallBackToTheBundledFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeResponse>> answers;
    std::string message;
  };
  const std::string manifest = "{\"en\":" + entry("en.json", "e1") + "}";
  std::vector<Case> cases = {
      {"404", {{"/l10n/manifest.json", FakeResponse::empty(404)}}, "HTTP error: 404"},
      {"500", {{"/l10n/manifest.json", FakeResponse::empty(500)}}, "HTTP error: 500"},
      {"redirect", {{"/l10n/manifest.json", FakeResponse{302, {{"Location", "https://elsewhere.example/m"}}, "", {}}}}, "HTTP error: 302"},
      {"204 manifest", {{"/l10n/manifest.json", FakeResponse::empty(204)}}, ""},
      {"keys as text", {{"/l10n/manifest.json", jsonText(200, R"({"en":{"file":"en.json","version":"1","etag":"e","keys":"2"}})")}}, ""},
      {"language missing", {{"/l10n/manifest.json", jsonText(200, "{\"de\":" + entry("de.json", "d") + "}")}}, ""},
      {"hostile file", {{"/l10n/manifest.json", jsonText(200, "{\"en\":" + entry("../../etc/passwd", "d") + "}")}}, ""},
      {"top-level array", {{"/l10n/manifest.json", jsonText(200, manifest)}, {"/l10n/en.json", jsonText(200, "[1]")}}, ""},
      {"empty file", {{"/l10n/manifest.json", jsonText(200, manifest)}, {"/l10n/en.json", FakeResponse::empty(204)}}, ""},
      {"file 304 without cache", {{"/l10n/manifest.json", jsonText(200, manifest)}, {"/l10n/en.json", FakeResponse::empty(304)}}, ""},
  };
  fs::create_directories(caches.root() / "bundle");
  std::ofstream(caches.root() / "bundle" / "base_en.json") << R"({"common":{"ok":"OK"},"app":{"name":"Ombrix"}})";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& [path, answer] : c.answers) service.respond(path, answer);
    auto sync = makeSync();
    std::atomic<int> errors{0}, ready{0};
    sync->onError = [&](const std::exception_ptr&) { ++errors; };
    sync->onReady = [&] { ++ready; };
    log.clear();
    sync->load();
    ASSERT_TRUE(pumpUntil(main, [&] { return ready.load() == 1; }));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(sync->state(), L10nSyncState::ready());
    EXPECT_EQ(sync->keyCount(), 2);
    EXPECT_TRUE(log.has("⚠️ L10nS3Sync: Network failed - trying bundled fallback..."));
    EXPECT_TRUE(log.has("📦 L10nS3Sync: Loaded 2 keys from bundled 'base_en.json'"));
    if (!c.message.empty()) {
      EXPECT_TRUE(log.has("❌ L10nS3Sync: " + c.message));
    }
    EXPECT_FALSE(sync->hasCache());
    EXPECT_FALSE(fs::exists(caches.caches() / "l10n_s3_127_0_0_1" / "en.json"));
    EXPECT_FALSE(fs::exists(caches.root() / "etc"));
  }
}

TEST_F(RemoteSyncTest, NoNetworkNoCacheNoBundledFileStaysInError) {
  service.stopListening();
  auto sync = makeSync("de");
  std::atomic<int> errors{0};
  bool ready = false;
  sync->onError = [&](const std::exception_ptr&) { ++errors; };
  sync->onReady = [&] { ready = true; };
  sync->load();
  ASSERT_TRUE(pumpUntil(main, [&] { return log.has("ℹ️ L10nS3Sync: No bundled file 'base_de.json' found"); }));
  EXPECT_EQ(sync->state().kind(), L10nSyncState::Kind::error);
  EXPECT_FALSE(ready);
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(facade.store().availableLanguages().empty());
}

TEST_F(RemoteSyncTest, BadAnswersNeverReplaceTheGoodTable) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  const fs::path table = caches.caches() / "l10n_s3_127_0_0_1" / "en.json";
  const auto before = *ob::platform::readWholeFile(table);
  const std::string changed = "{\"en\":" + entry("en.json", "e9") + "}";
  std::vector<FakeResponse> badFiles = {FakeResponse::empty(500), jsonText(200, "[]"), jsonText(200, "{not json"),
                                        FakeResponse::empty(404), jsonText(200, "{}")};
  for (auto& bad : badFiles) {
    service.respond("/l10n/manifest.json", jsonText(200, changed));
    service.respond("/l10n/en.json", bad);
    log.clear();
    syncAndWait(sync);
    EXPECT_TRUE(log.hasPrefix("⚠️ L10nS3Sync: Background update failed - "));
    EXPECT_EQ(*ob::platform::readWholeFile(table), before);
    EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "e1");
    EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("en")), "Home");
    EXPECT_EQ(sync->state(), L10nSyncState::ready());
  }
  // A file 304 while the manifest etag changed reuses the cached table and records the tag.
  service.respond("/l10n/en.json", FakeResponse::empty(304));
  syncAndWait(sync);
  EXPECT_TRUE(log.has("⚠️ L10nS3Sync: Translation 304 but manifest etag changed - using cache"));
  EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "e9");
}

TEST_F(RemoteSyncTest, ATableThatCannotBeWrittenLeavesItsTagUnrecorded) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  const fs::path dir = caches.caches() / "l10n_s3_127_0_0_1";
  fs::remove(dir / "en.json");
  fs::create_directory(dir / "en.json");  // the table's place is taken: its write fails
  service.respond("/l10n/manifest.json", jsonText(200, "{\"en\":" + entry("en.json", "e2") + "}"));
  service.respond("/l10n/en.json", jsonText(200, R"({"home":{"title":"New"}})"));
  syncAndWait(sync);
  EXPECT_TRUE(log.hasPrefix("⚠️ L10nS3Sync: Failed to write en.json"));
  EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "e1");
  // The next check therefore fetches again.
  fs::remove(dir / "en.json");
  const auto files = service.requestCount("/l10n/en.json");
  syncAndWait(sync);
  EXPECT_EQ(service.requestCount("/l10n/en.json"), files + 1);
  EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "e2");
}

TEST_F(RemoteSyncTest, ChecksRunOneAtATimeAndRequestsDuringOneQueueOneMore) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  const auto before = service.requestCount("/l10n/manifest.json");
  auto slow = jsonText(200, "{\"en\":" + entry("en.json", "e1") + "}");
  slow.delay = std::chrono::milliseconds(200);
  service.respond("/l10n/manifest.json", slow);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) sync->sync([&] { ++done; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load() == 4; }));
  EXPECT_EQ(service.requestCount("/l10n/manifest.json"), before + 2);
}

TEST_F(RemoteSyncTest, TransportFailuresAndOversizeBodies) {
  serveStandard();
  auto sync = makeSync("en", [] {
    L10nS3SyncOptions o;
    o.timeout = 1;
    o.maxManifestBytes = 4096;
    return o;
  }());
  loadAndWait(sync);
  // Larger than the cap: refused whole.
  service.respond("/l10n/manifest.json", jsonText(200, "{\"en\":" + entry("en.json", std::string(5000, 'x')) + "}"));
  log.clear();
  syncAndWait(sync);
  EXPECT_TRUE(log.has("⚠️ L10nS3Sync: Background update failed - " + L10nRemoteError::invalidResponse().localizedDescription()));
  // Silent past the idle time-out.
  auto late = jsonText(200, "{}");
  late.delay = std::chrono::seconds(4);
  service.respond("/l10n/manifest.json", late);
  log.clear();
  syncAndWait(sync);
  EXPECT_TRUE(log.hasPrefix("⚠️ L10nS3Sync: Background update failed - "));
  // Nobody listening.
  service.stopListening();
  log.clear();
  syncAndWait(sync);
  EXPECT_TRUE(log.hasPrefix("⚠️ L10nS3Sync: Background update failed - "));
  EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("en")), "Home");
}

// A server that answers every request with a body that never ends.
class EndlessServer {
 public:
  EndlessServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":\"";
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(65536, 'x');
        while (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        ::close(c);
      }
    });
  }
  ~EndlessServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(RemoteSyncTest, AnEndlessBodyIsCutOffAtTheCap) {
  EndlessServer endless;
  L10nS3SyncOptions o;
  o.facade = &facade;
  o.mainQueue = &main;
  o.notifications = &center;
  o.maxTranslationBytes = 1 << 20;
  auto sync = L10nS3Sync::create(endless.url(), "en", o);
  sync->bundledResourceDirectory = caches.root() / "none";
  std::atomic<bool> failed{false};
  sync->onError = [&](const std::exception_ptr&) { failed = true; };
  sync->load();
  ASSERT_TRUE(pumpUntil(main, [&] { return failed.load(); }));
  EXPECT_EQ(sync->state().message(), L10nRemoteError::invalidResponse().localizedDescription());
}

TEST_F(RemoteSyncTest, PlainHttpToAnotherMachineIsNeverContacted) {
  L10nS3SyncOptions o;
  o.facade = &facade;
  o.mainQueue = &main;
  o.notifications = &center;
  auto sync = L10nS3Sync::create("http://translations.example.com/l10n", "en", o);
  sync->bundledResourceDirectory = caches.root() / "none";
  std::atomic<bool> failed{false};
  sync->onError = [&](const std::exception_ptr&) { failed = true; };
  sync->load();
  ASSERT_TRUE(pumpUntil(main, [&] { return failed.load(); }));
  EXPECT_EQ(sync->state().message(), L10nError::invalidURL("http://translations.example.com/l10n").localizedDescription());
  EXPECT_FALSE(log.hasPrefix("🌐"));
}

TEST_F(RemoteSyncTest, AutoSyncAndLifecycle) {
  serveStandard();
  auto sync = makeSync();
  loadAndWait(sync);
  const auto base = service.requestCount("/l10n/manifest.json");
  for (double bad : {0.0, -3.0, std::nan("")}) sync->startAutoSync(bad);
  EXPECT_FALSE(sync->isAutoSyncActive());

  sync->startAutoSync(90.7);
  EXPECT_TRUE(log.has("🔄 L10nS3Sync: Auto-sync started (every 90s)"));
  log.clear();
  sync->startAutoSync(5);  // running: ignored silently
  EXPECT_TRUE(log.lines().empty());
  clock.waitForSleepers(1);
  clock.advance(std::chrono::milliseconds(90'699));
  EXPECT_EQ(service.requestCount("/l10n/manifest.json"), base);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil(main, [&] { return service.requestCount("/l10n/manifest.json") == base + 1 && clock.sleepers() == 1; }));

  center.post(kApplicationDidResignActive);
  main.drain();
  EXPECT_TRUE(log.has("📱 L10nS3Sync: App background - pausing sync"));
  EXPECT_TRUE(log.has("⏸️ L10nS3Sync: Auto-sync paused"));
  EXPECT_FALSE(sync->isAutoSyncActive());

  center.post(kApplicationDidBecomeActive);
  ASSERT_TRUE(pumpUntil(main, [&] { return service.requestCount("/l10n/manifest.json") == base + 2; }));
  EXPECT_TRUE(log.has("📱 L10nS3Sync: App foreground - checking for updates..."));
  EXPECT_TRUE(log.has("🔄 L10nS3Sync: Auto-sync resumed"));
  EXPECT_TRUE(sync->isAutoSyncActive());

  sync->stopAutoSync();
  EXPECT_TRUE(log.has("⏹️ L10nS3Sync: Auto-sync stopped"));
  log.clear();
  center.post(kApplicationDidBecomeActive);
  ASSERT_TRUE(pumpUntil(main, [&] { return service.requestCount("/l10n/manifest.json") == base + 3; }));
  EXPECT_FALSE(log.has("🔄 L10nS3Sync: Auto-sync resumed"));
  EXPECT_FALSE(sync->isAutoSyncActive());

  sync->lifecycleAwarenessEnabled = false;
  log.clear();
  center.post(kApplicationDidBecomeActive);
  center.post(kApplicationDidResignActive);
  main.drain();
  EXPECT_TRUE(log.lines().empty());
  // The foreground check above may still be in flight and posts back to the main queue: let it
  // end before the fixture's queue goes away.
  ASSERT_TRUE(pumpUntil(main, [&] { return sync.use_count() == 1; }));
}

TEST_F(RemoteSyncTest, MissingKeyReport) {
  auto sync = makeSync();
  log.clear();
  sync->reportMissingKeys();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"✅ L10nS3Sync: No missing keys!"}));
  facade.loadDictionary({{"present", "x"}}, "en");
  for (int i = 0; i < 25; ++i) facade.string("missing." + std::string(1, static_cast<char>('a' + i)));
  facade.setCurrentLanguage(LanguageTag::parse("vi"));
  facade.string("missing.a");
  std::vector<std::string> reported;
  sync->onMissingKeys = [&](const std::vector<std::string>& keys) { reported = keys; };
  log.clear();
  sync->reportMissingKeys();
  ASSERT_EQ(reported.size(), 25u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "⚠️ L10nS3Sync: Found 25 missing keys:");
  EXPECT_EQ(lines[1], "   ⚠️ missing.a");
  EXPECT_EQ(lines[21], "   ... và 5 keys khác");
  sync->resetMissingKeys();
  EXPECT_TRUE(sync->missingKeys().empty());
}

TEST_F(RemoteSyncTest, StaticEntryPointsWithoutASharedSyncDoNothing) {
  L10nS3Sync::setShared(nullptr);
  bool a = false, b = false;
  L10n::syncFromS3([&] { a = true; });
  L10n::switchToS3Language("vi", [&] { b = true; });
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(L10n::s3Sync());
}

}  // namespace

// ---- Remote CSV

namespace {

class RemoteCSVTest : public ::testing::Test {
 protected:
  void SetUp() override { service.start(); }
  TempCaches caches;
  FakeService service;
  L10n facade;
  const std::string csv = "screen_id,key_name,value_en,value_vi\nhome,title,Home,Nhà\n";
};

TEST_F(RemoteCSVTest, CacheFirstThenNoNetwork) {
  service.respond("/t/translations.csv", FakeResponse::text(200, csv, "text/csv"));
  EXPECT_EQ(facade.loadRemoteCSV(service.url("/t/translations.csv"), "translations.csv"), 1);
  const fs::path file = caches.caches() / "L10nCache" / "translations.csv.csv";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  service.stopListening();
  L10n other;
  EXPECT_EQ(other.loadRemoteCSV(service.url("/t/translations.csv"), "translations.csv"), 1);
  EXPECT_EQ(other.store().string("home.title", LanguageTag::parse("vi")), "Nhà");
  EXPECT_EQ(service.requestCount("/t/translations.csv"), 1u);
}

TEST_F(RemoteCSVTest, ADamagedCachedCopyIsFetchedAgain) {
  const fs::path file = caches.caches() / "L10nCache" / "t.csv";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "screen_id,key_n";  // torn
  service.respond("/t.csv", FakeResponse::text(200, csv, "text/csv"));
  EXPECT_EQ(facade.loadRemoteCSV(service.url("/t.csv"), "t"), 1);
  EXPECT_EQ(*ob::platform::readWholeFile(file), csv);
}

TEST_F(RemoteCSVTest, BadAnswersAreNeitherLoadedNorCached) {
  const fs::path file = caches.caches() / "L10nCache" / "k.csv";
  std::vector<FakeResponse> bad = {FakeResponse::empty(404), FakeResponse::empty(500),
                                   FakeResponse{301, {{"Location", "http://127.0.0.1:1/x"}}, "", {}},
                                   FakeResponse::text(200, "no header row", "text/csv")};
  for (auto& answer : bad) {
    service.respond("/k.csv", answer);
    EXPECT_ANY_THROW(facade.loadRemoteCSV(service.url("/k.csv"), "k"));
    EXPECT_FALSE(fs::exists(file));
  }
  try {
    facade.loadRemoteCSV("http://translations.example.com/k.csv", "k");
    ADD_FAILURE();
  } catch (const L10nError& e) {
    EXPECT_EQ(e.code(), L10nError::Code::invalidURL);
  }
  // A cache key that names another place is not used as a file name.
  service.respond("/k.csv", FakeResponse::text(200, csv, "text/csv"));
  EXPECT_EQ(facade.loadRemoteCSV(service.url("/k.csv"), "../../escape"), 1);
  EXPECT_FALSE(fs::exists(caches.root() / "escape.csv"));
  EXPECT_FALSE(fs::exists(caches.caches() / "escape.csv"));
}

TEST_F(RemoteCSVTest, OversizeBodyIsANetworkError) {
  EndlessServer endless;
  try {
    facade.loadRemoteCSV(endless.url() + "/x.csv", "x");
    ADD_FAILURE();
  } catch (const L10nError& e) {
    EXPECT_EQ(e.code(), L10nError::Code::networkError);
  }
  EXPECT_FALSE(fs::exists(caches.caches() / "L10nCache" / "x.csv"));
}

}  // namespace

#include "OBi18n/Runners/I18nRunners.h"

namespace {

TEST(L10nSyncRunnerTest, PrintsStateKeysAndLanguages) {
  TempCaches caches;
  SyncLogCapture log;
  FakeService service;
  service.start();
  service.respond("/l10n/manifest.json", jsonText(200, "{\"en\":" + entry("en.json", "e1") + ",\"vi\":" + entry("vi.json", "v") + "}"));
  service.respond("/l10n/en.json", jsonText(200, R"({"a":"A"})"));
  testing::internal::CaptureStdout();
  const int rc = runL10nSync({service.url("/l10n"), "en"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "state: ready\nkeys: 1\nlanguages: en vi\n");
  EXPECT_EQ(runL10nSync({"only-one"}), 2);
}

}  // namespace
