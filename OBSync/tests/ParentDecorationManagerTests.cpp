#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/tests/TestSupport.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob {
namespace {

using namespace std::chrono_literals;
using S = FileDecorationState;

struct Signals {
  std::mutex lock;
  std::vector<std::string> seen;
  ParentDecorationManager::SignalCallback callback() {
    return [this](const std::vector<std::string>& ids) {
      std::lock_guard g(lock);
      ASSERT_EQ(ids.size(), 1u);
      seen.push_back(ids.front());
    };
  }
  std::vector<std::string> take() {
    std::lock_guard g(lock);
    return std::exchange(seen, {});
  }
};

class DecorationTest : public ::testing::Test {
 protected:
  DecorationTest() : manager(nullptr, clock) { manager.setOnFileProviderSignalNeeded(signals.callback()); }
  ~DecorationTest() override { manager.stop(); }

  std::vector<ParentDecorationQueueItem> rows(const std::string& itemId) {
    return db.repo->getAllWithWhere<ParentDecorationQueueItem>("item_id = ?", Bindings{itemId});
  }
  // One more turn of the loop: the 1 s wait, the stale scan, the next queue pass.
  void tick() {
    clock.advance(1s);
    manager.waitIdle();
  }
  void startAndSettle() {
    manager.start(db.repo);
    manager.waitIdle();
  }

  testing::SlotDataFixture db;
  ManualClock clock;
  Signals signals;
  ParentDecorationManager manager;
};

// ROOT / A / B / {f1, f2}; C directly below the top level; a second connection enqueues.
TEST_F(DecorationTest, ThreeLevelTreeWithSiblingsFromSecondConnection) {
  db.addItem("A", "ROOT", FileType::directory);
  db.addItem("B", "A", FileType::directory, S::error);  // any state is overwritten by ADD
  db.addItem("f1", "B", FileType::file);
  db.addItem("f2", "B", FileType::file);

  auto extension = db.openSecond();
  ParentDecorationManager::enqueue("f1", "B-container", *extension);
  ParentDecorationManager::enqueue("f1", "B-container", *extension);  // duplicate: no second row
  ASSERT_EQ(rows("f1").size(), 1u);

  startAndSettle();
  EXPECT_EQ(db.state("f1"), S::syncing);
  EXPECT_EQ(db.state("B"), S::syncing);
  EXPECT_EQ(db.state("A"), S::syncing);
  EXPECT_EQ(signals.take(), (std::vector<std::string>{"B", "A", ".rootContainer"}));
  ASSERT_EQ(rows("f1").size(), 1u);
  EXPECT_EQ(rows("f1")[0].action, ParentDecorationAction::remove);
  // The badge write stamps the clock's wall time, whole seconds.
  EXPECT_EQ(db.item("f1")->lastUpdatedTime, clock.wallNow());

  ParentDecorationManager::enqueue("f1", "B-container", *extension);  // a REMOVE row also blocks
  EXPECT_EQ(rows("f1").size(), 1u);
  manager.enqueueItem("f2", "B-container", *db.repo);
  tick();
  EXPECT_EQ(db.state("f2"), S::syncing);
  EXPECT_EQ(signals.take(), std::vector<std::string>{"B"});  // B and A already SYNCING: not signalled

  // f1 done while its sibling still syncs: f1 clears, B and A stay.
  manager.handleRemove("f1");
  EXPECT_EQ(db.state("f1"), S::none);
  EXPECT_EQ(db.state("B"), S::syncing);
  EXPECT_EQ(db.state("A"), S::syncing);
  EXPECT_TRUE(rows("f1").empty());
  EXPECT_EQ(signals.take(), std::vector<std::string>{"B"});

  // f2 failed (the upload cycle marks it ERROR): the chain above clears, f2 and its row stay.
  db.repo->executeSQL("UPDATE file_manifests SET decoration_state = 'ERROR' WHERE id = 'f2'");
  manager.handleFailure("f2");
  EXPECT_EQ(db.state("f2"), S::error);
  EXPECT_EQ(db.state("B"), S::none);
  EXPECT_EQ(db.state("A"), S::none);
  EXPECT_EQ(rows("f2").size(), 1u);
  EXPECT_EQ(signals.take(), (std::vector<std::string>{"A", ".rootContainer"}));

  // Directly below the top level, with the top in any letter case or empty.
  for (const std::string top : {"root", "Root", ""}) {
    const std::string id = "top-" + top;
    db.addItem(id, top, FileType::file);
    ParentDecorationManager::enqueue(id, "p", *extension);
  }
  tick();
  for (const std::string top : {"root", "Root", ""}) EXPECT_EQ(db.state("top-" + top), S::syncing) << top;
  EXPECT_EQ(signals.take(), (std::vector<std::string>(3, ".rootContainer")));
  extension->close();
}

TEST_F(DecorationTest, StaleScanClearsOnlyWhatNoUploadAccountsFor) {
  startAndSettle();
  db.addItem("err", "ROOT", FileType::file, S::error, true);
  db.addItem("bad", "ROOT", FileType::file, S::error, true, std::string(ParentDecorationManager::integrityFailedLabel));
  db.addItem("dir", "ROOT", FileType::directory, S::syncing, true);
  db.addItem("child", "dir", FileType::file, S::syncing, false);
  db.addItem("queued", "ROOT", FileType::file, S::error, true);
  db.addItem("unsynced", "ROOT", FileType::file, S::syncing, false);
  ParentDecorationManager::enqueue("queued", "p", *db.repo);

  CapturedLog log;
  tick();  // stale scan, then the queue pass
  EXPECT_EQ(db.state("err"), S::none);
  EXPECT_EQ(db.state("bad"), S::error);
  EXPECT_EQ(db.state("dir"), S::syncing);
  EXPECT_EQ(db.state("unsynced"), S::syncing);
  EXPECT_TRUE(log.contains("Recovery: found 1 stale manifest(s), clearing now"));
  EXPECT_FALSE(log.contains("Recovery: calling handleRemove for queued"));
  EXPECT_TRUE(log.contains("Recovery: calling handleRemove for err"));
}

TEST_F(DecorationTest, QuotedIdsAreBoundAndCyclesEnd) {
  db.addItem("fo'lder", "ROOT", FileType::directory);
  db.addItem("it's", "fo'lder", FileType::file);
  db.addItem("it", "ROOT", FileType::file);
  db.addItem("x", "y", FileType::directory);
  db.addItem("y", "x", FileType::directory);
  ParentDecorationManager::enqueue("it's", "fo'lder", *db.repo);
  ParentDecorationManager::enqueue("x", "y", *db.repo);

  CapturedLog log;
  startAndSettle();
  EXPECT_EQ(db.state("it's"), S::syncing);
  EXPECT_EQ(db.state("fo'lder"), S::syncing);
  EXPECT_EQ(db.state("it"), S::none);
  EXPECT_EQ(db.state("x"), S::syncing);
  EXPECT_EQ(db.state("y"), S::syncing);
  EXPECT_TRUE(log.contains("ADD: parent chain of x loops at x, stopping chain"));

  manager.handleRemove("it's");
  EXPECT_EQ(db.state("it's"), S::none);
  EXPECT_EQ(db.state("fo'lder"), S::none);

  // A cycle where nothing else syncs: the REMOVE walk ends too.
  db.repo->executeSQL("UPDATE file_manifests SET decoration_state = 'NONE' WHERE id = 'y'");
  db.repo->executeSQL("UPDATE file_manifests SET decoration_state = 'WAITING_SYNC' WHERE id = 'x'");
  manager.handleRemove("y");
  EXPECT_EQ(db.state("x"), S::none);
  EXPECT_TRUE(log.contains("REMOVE: parent chain of y loops at y, stopping chain"));
}

// Mended: the ADD → REMOVE step was a delete and a re-insert; a failed insert lost the row.
TEST_F(DecorationTest, FailedQueueRewriteKeepsTheRow) {
  db.addItem("f", "ROOT", FileType::file);
  ParentDecorationManager::enqueue("f", "p", *db.repo);
  db.repo->executeSQL(
      "CREATE TRIGGER refuse BEFORE UPDATE ON parent_decoration_queue BEGIN SELECT RAISE(ABORT, 'injected'); END");
  CapturedLog log;
  startAndSettle();
  EXPECT_TRUE(log.contains("Error processing queue: "));
  ASSERT_EQ(rows("f").size(), 1u);
  EXPECT_EQ(rows("f")[0].action, ParentDecorationAction::add);

  db.repo->executeSQL("DROP TRIGGER refuse");
  tick();
  ASSERT_EQ(rows("f").size(), 1u);
  EXPECT_EQ(rows("f")[0].action, ParentDecorationAction::remove);
}

TEST_F(DecorationTest, ClosedRepositoryAndStoppedManagerChangeNothing) {
  db.addItem("f", "ROOT", FileType::file, S::syncing);
  startAndSettle();
  manager.stop();
  CapturedLog log;
  manager.handleRemove("f");
  manager.handleFailure("f");
  EXPECT_TRUE(log.contains("⚠️ [ParentDecorationManager] handleRemove: repository is nil (vault locked) — badge for f "
                           "left for recovery on next unlock"));
  EXPECT_TRUE(log.contains("handleFailure: repository is nil"));
  EXPECT_EQ(db.state("f"), S::syncing);
  EXPECT_EQ(clock.pendingTimers(), 0u);  // the stopped loop's wait was cut short

  // A repository closed under a started manager: every step logs, none throws.
  auto second = db.openSecond();
  manager.start(second);
  manager.waitIdle();
  second->close();
  manager.handleRemove("f");
  manager.handleFailure("f");
  tick();
  EXPECT_TRUE(log.contains("REMOVE: Error processing folder f: "));
  EXPECT_TRUE(log.contains("handleFailure: failed to query manifest: "));
  EXPECT_TRUE(log.contains("Recovery: failed — "));
  EXPECT_THROW(ParentDecorationManager::enqueue("g", "p", *second), SQLCipherError);
  EXPECT_EQ(db.state("f"), S::syncing);
}

TEST_F(DecorationTest, RestartLeavesOneLoop) {
  CapturedLog log;
  manager.start(db.repo);
  manager.waitIdle();
  manager.start(db.repo);
  manager.waitIdle();
  EXPECT_TRUE(log.contains("Loop ended"));
  EXPECT_EQ(clock.pendingTimers(), 1u);
  db.addItem("f", "ROOT", FileType::file);
  ParentDecorationManager::enqueue("f", "p", *db.repo);
  tick();
  EXPECT_EQ(db.state("f"), S::syncing);
  EXPECT_EQ(clock.pendingTimers(), 1u);
}

}  // namespace
}  // namespace ob
