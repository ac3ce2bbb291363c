// The push cycle's candidate query against a real slot data database.
#include <gtest/gtest.h>

#include <algorithm>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob::sync {
namespace {

TEST(SyncEnginePendingRows, OnlyUnsyncedRowsThatAreNotBeingPulled) {
  testing::SlotDataFixture db;
  const struct {
    const char* id;
    bool isSync;
    FileManifestPullStatus pull;
    bool pending;
  } rows[] = {
      {"new", false, FileManifestPullStatus::none, true},
      {"pulled-edited", false, FileManifestPullStatus::pulled, true},
      {"waiting", false, FileManifestPullStatus::waiting, false},
      {"error", false, FileManifestPullStatus::error, false},
      {"integrity", false, FileManifestPullStatus::integrityFailed, false},
      {"synced", true, FileManifestPullStatus::none, false},
  };
  for (const auto& r : rows) {
    db.addItem(r.id, std::nullopt, FileType::file, FileDecorationState::none, r.isSync);
    auto m = *db.item(r.id);
    m.pullStatus = r.pull;
    db.repo->update(m);
  }
  auto found = SyncEngine::getPendingSyncFiles(db.repo, RequestOptions("ws"));
  std::vector<std::string> ids;
  for (const auto& m : found) ids.push_back(m.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "pulled-edited"}));

  EXPECT_TRUE(SyncEngine::getPendingSyncFiles(nullptr, RequestOptions("ws")).empty());
  db.repo->executeSQL("DROP TABLE file_manifests");
  EXPECT_THROW(SyncEngine::getPendingSyncFiles(db.repo, RequestOptions("ws")), std::exception);
}

TEST(SyncEnginePendingRows, TombstonesArePurgedOnUnmount) {
  ManualClock clock;
  ManualMainQueue main;
  auto engine = SyncEngine::create({&main, &clock, nullptr, std::make_shared<ob::testing::NoAuth>()});
  engine->purgeSignatureTombstones();  // no repository: nothing to do

  testing::SlotDataFixture db;
  engine->setRepositories(db.repo, db.repo);
  engine->purgeSignatureTombstones();  // no table yet: nothing to do
  db.repo->createTable(TombstoneRuntime::tableName(), TombstoneRuntime::tableSchema());
  TombstoneRuntime::record("file-1", std::chrono::system_clock::now(), *db.repo);
  ASSERT_EQ(db.repo->getAllWithWhere<TombstoneRuntime>("1 = 1").size(), 1u);
  engine->purgeSignatureTombstones();
  EXPECT_TRUE(db.repo->getAllWithWhere<TombstoneRuntime>("1 = 1").empty());
  engine->stopBackgroundSync();
}

}  // namespace
}  // namespace ob::sync
