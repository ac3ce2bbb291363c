// The remote sync against the development service's static files: strong entity tags and
// real 304 answers.
#include <fstream>

#include <gtest/gtest.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "OBi18n/tests/RemoteSupport.h"
#include "devserver/testing/DevServerProcess.h"

using namespace ob::i18n;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(DevServerSyncTest, StartRestartAndAChangedTable) {
  TempCaches caches;
  SyncLogCapture log;
  const fs::path root = caches.root() / "static";
  writeFile(root / "l10n/manifest.json",
            R"({"en":{"file":"en.json","version":"1","etag":"a1","keys":1},"vi":{"file":"vi/vi.json","version":"1","etag":"b1","keys":1}})");
  writeFile(root / "l10n/en.json", R"({"home":{"title":"Home"}})");
  writeFile(root / "l10n/vi/vi.json", R"({"home":{"title":"Nhà"}})");
  ob::devserver::testing::DevServerProcess server({"--static-root", root.string()});
  ob::ManualMainQueue main;
  ob::ManualClock clock;
  ob::NotificationCenter center;
  L10n facade;
  L10nS3SyncOptions o;
  o.facade = &facade;
  o.mainQueue = &main;
  o.clock = &clock;
  o.notifications = &center;
  const std::string base = server.baseUrl() + "/static/l10n";

  {
    auto first = L10nS3Sync::create(base, "en", o);
    std::atomic<bool> done{false};
    first->loadAsync([&] { done = true; });
    ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
    EXPECT_EQ(first->state(), L10nSyncState::ready());
    EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("en")), "Home");
  }
  auto sync = L10nS3Sync::create(base, "en", o);
  std::atomic<bool> done{false};
  sync->loadAsync([&] { done = true; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load() && log.has("ℹ️ L10nS3Sync: No changes for 'en' (etag: a1)"); }));
  EXPECT_TRUE(log.hasPrefix("📥 L10nS3Sync: Manifest ETag: \""));

  done = false;
  sync->sync([&] { done = true; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
  EXPECT_TRUE(log.has("📥 L10nS3Sync: Manifest 304 Not Modified - using cache"));

  writeFile(root / "l10n/manifest.json", R"({"en":{"file":"en.json","version":"2","etag":"a2","keys":1}})");
  writeFile(root / "l10n/en.json", R"({"home":{"title":"Start"}})");
  const auto revision = facade.revisionValue();
  done = false;
  sync->sync([&] { done = true; });
  ASSERT_TRUE(pumpUntil(main, [&] { return done.load(); }));
  EXPECT_EQ(facade.store().string("home.title", LanguageTag::parse("en")), "Start");
  EXPECT_EQ(facade.revisionValue(), revision + 1);
  EXPECT_EQ(S3SyncCache("127_0_0_1").loadDownloadedEtags().at("en"), "a2");
}

}  // namespace
