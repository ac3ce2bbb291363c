#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OBCore/tests/TestSupport.h"
#include "OBSync/Authenticity/ManifestResignScheduler.h"
#include "OBSync/tests/SigningFixtures.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob {
namespace {

std::string signingJson(const std::string& fixture) {
  return nlohmann::json(testing::SigningFixtures::shared().signing(fixture)).dump();
}

TEST(ManifestResignSchedulerTest, MarksOnlyOldSignedFoldersAndEmptyFilesOnce) {
  testing::SlotDataFixture db;
  TempFolder folder;
  ScopedStandardDefaults defaults(folder.path());
  UserDefaultsResignMarkers markers;
  const std::string key = ManifestResignScheduler::markerKey("user-1", "vault-2", "slot-3");
  EXPECT_EQ(key, "tofu.resign.v2.user-1.vault-2.slot-3");

  struct Row {
    std::string id;
    FileType type;
    std::int64_t size;
    std::optional<std::string> signing;
    bool isSync = true;
    FileManifestPullStatus pull = FileManifestPullStatus::none;
    std::optional<FileStatus> status = FileStatus::active;
    bool want;
  };
  const std::vector<Row> rows = {
      {"folder-unsigned", FileType::directory, 0, std::nullopt, true, FileManifestPullStatus::none, FileStatus::active, true},
      {"folder-legacy", FileType::directory, 0, signingJson("legacy"), true, FileManifestPullStatus::pulled, std::nullopt, true},
      {"file-100", FileType::file, 100, std::nullopt, true, FileManifestPullStatus::none, FileStatus::active, false},
      {"empty-v2", FileType::file, 0, signingJson("empty_checksum"), true, FileManifestPullStatus::none, FileStatus::active, false},
      {"empty-garbled", FileType::file, 0, std::string("{not json"), true, FileManifestPullStatus::none, FileStatus::active, true},
      {"empty-malformed", FileType::file, 0, signingJson("malformed"), true, FileManifestPullStatus::none, FileStatus::active, true},
      {"waiting", FileType::directory, 0, std::nullopt, true, FileManifestPullStatus::waiting, FileStatus::active, false},
      {"error", FileType::directory, 0, std::nullopt, true, FileManifestPullStatus::error, FileStatus::active, false},
      {"integrity", FileType::directory, 0, std::nullopt, true, FileManifestPullStatus::integrityFailed, FileStatus::active, false},
      {"deleted", FileType::directory, 0, std::nullopt, true, FileManifestPullStatus::none, FileStatus::deleted, false},
      {"unsynced", FileType::directory, 0, std::nullopt, false, FileManifestPullStatus::none, FileStatus::active, false},
  };
  for (const auto& r : rows) {
    db.addItem(r.id, "ROOT", r.type, FileDecorationState::none, r.isSync);
    auto m = *db.item(r.id);
    m.originalSize = r.size;
    m.userSigningJson = r.signing;
    m.pullStatus = r.pull;
    m.status = r.status;
    db.repo->update(m);
  }
  CapturedLog log;
  EXPECT_EQ(ManifestResignScheduler::scheduleIfNeeded(*db.repo, key, markers), 4);
  for (const auto& r : rows) EXPECT_EQ(db.item(r.id)->isSync, r.isSync && !r.want) << r.id;
  EXPECT_TRUE(defaults->boolForKey(key));
  EXPECT_TRUE(log.contains("✍️ [Resign] Scheduled 4 folder/0-byte manifest(s) for v2 re-signing"));

  // Marker set: nothing read, nothing marked, even for a new qualifying row.
  db.addItem("late", "ROOT", FileType::directory, FileDecorationState::none, true);
  EXPECT_EQ(ManifestResignScheduler::scheduleIfNeeded(*db.repo, key, markers), 0);
  EXPECT_TRUE(db.item("late")->isSync);

  // An empty selection still sets the marker.
  const std::string other = ManifestResignScheduler::markerKey("user-1", "vault-9", "slot-3");
  db.repo->executeSQL("UPDATE file_manifests SET is_sync = 0");
  EXPECT_EQ(ManifestResignScheduler::scheduleIfNeeded(*db.repo, other, markers), 0);
  EXPECT_TRUE(defaults->boolForKey(other));
}

TEST(ManifestResignSchedulerTest, FailedUpdateLeavesTheMarkerUnset) {
  testing::SlotDataFixture db;
  TempFolder folder;
  ScopedStandardDefaults defaults(folder.path());
  UserDefaultsResignMarkers markers;
  db.addItem("a", "ROOT", FileType::directory, FileDecorationState::none, true);
  db.repo->executeSQL("CREATE TRIGGER refuse BEFORE UPDATE ON file_manifests BEGIN SELECT RAISE(ABORT, 'injected'); END");
  CapturedLog log;
  EXPECT_EQ(ManifestResignScheduler::scheduleIfNeeded(*db.repo, "k", markers), 0);
  EXPECT_FALSE(defaults->contains("k"));
  EXPECT_TRUE(log.contains("⚠️ [Resign] Scheduling failed, will retry next unlock: "));
  db.repo->executeSQL("DROP TRIGGER refuse");
  EXPECT_EQ(ManifestResignScheduler::scheduleIfNeeded(*db.repo, "k", markers), 1);
}

}  // namespace
}  // namespace ob
