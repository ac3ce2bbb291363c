// The chunk insertion queue on a manual clock and a real slot-data.db: at most 50 rows a
// cycle, manifests completed once, failures retried, and no row ever lost.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <atomic>
#include <thread>

#include "OmbrixFileProvider/Core/ChunkInsertionQueue.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

std::vector<ChunkMetadata> rowsFor(const std::string& file, std::int64_t from, std::int64_t count) {
  std::vector<ChunkMetadata> out;
  for (std::int64_t i = from; i < from + count; ++i) {
    ChunkMetadata r;
    r.id = file + "-" + std::to_string(i);
    r.manifestId = file;
    r.chunkName = chunkName(file, i);
    r.size = 100;
    r.index = i;
    out.push_back(r);
  }
  return out;
}

struct QueueFixture : ::testing::Test {
  std::filesystem::path slot = freshFolder("queue");
  ManualClock clock;
  std::shared_ptr<LiveSQLCipherRepository> repo;
  std::shared_ptr<ChunkInsertionQueue> queue;

  void SetUp() override {
    repo = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), key32());
    repo->ensureTableExists<FileManifest>();
    repo->ensureTableExists<ChunkMetadata>();
    queue = std::make_shared<ChunkInsertionQueue>(slot, key32(), "Docs", "slot", clock);
    queue->startProcessing();
  }

  void pendingManifest(const std::string& id) {
    FileManifest m = manifestRow(id, "", id);
    m.status = FileStatus::pending;
    m.pullStatus = FileManifestPullStatus::waiting;
    repo->create(m);
  }
  std::size_t stored(const std::string& file) {
    return repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {file}).size();
  }
  FileManifest manifest(const std::string& id) { return *repo->get<FileManifest>(id); }
  void tick() { clock.advance(std::chrono::seconds(1)); }
};

}  // namespace

TEST_F(QueueFixture, OneFileOf120RowsTakesThreeCycles) {
  pendingManifest("big");
  queue->enqueue(rowsFor("big", 0, 120), "big", 120);
  for (std::size_t expected : {50u, 100u, 120u}) {
    EXPECT_EQ(manifest("big").status, FileStatus::pending);
    tick();
    EXPECT_EQ(stored("big"), expected);
  }
  EXPECT_EQ(manifest("big").status, FileStatus::active);
  EXPECT_EQ(manifest("big").pullStatus, FileManifestPullStatus::pulled);
  EXPECT_FALSE(queue->batch("big"));
  EXPECT_EQ(queue->getStatus().pending, 0u);
}

TEST_F(QueueFixture, FilesShareFiftyRowsACycle) {
  pendingManifest("a");
  pendingManifest("b");
  queue->enqueue(rowsFor("a", 0, 30), "a", 30);
  queue->enqueue(rowsFor("b", 0, 40), "b", 40);
  tick();
  EXPECT_EQ(stored("a") + stored("b"), 50u);
  EXPECT_EQ(queue->getStatus().pending, 20u);
  EXPECT_EQ(queue->pendingRows(stored("a") == 30 ? "b" : "a").size(), 20u);
  tick();
  EXPECT_EQ(stored("a"), 30u);
  EXPECT_EQ(stored("b"), 40u);
  EXPECT_EQ(manifest("a").status, FileStatus::active);
  EXPECT_EQ(manifest("b").status, FileStatus::active);
}

TEST_F(QueueFixture, MissingManifestIsLookedUpFiveTimesAndRowsStay) {
  queue->enqueue(rowsFor("ghost", 0, 3), "ghost", 3);
  for (int cycle = 1; cycle <= 4; ++cycle) {
    tick();
    ASSERT_TRUE(queue->batch("ghost"));
    EXPECT_EQ(queue->batch("ghost")->manifestLookupRetries, cycle);
  }
  tick();
  EXPECT_FALSE(queue->batch("ghost"));
  EXPECT_EQ(stored("ghost"), 3u);
}

TEST_F(QueueFixture, FailingInsertKeepsEveryRowAndRetries) {
  pendingManifest("f");
  repo->executeSQL("CREATE TRIGGER refuse BEFORE INSERT ON chunk_metadata BEGIN SELECT RAISE(ABORT, 'full'); END");
  queue->enqueue(rowsFor("f", 0, 7), "f", 7);
  tick();
  tick();
  ASSERT_TRUE(queue->batch("f"));
  EXPECT_EQ(queue->batch("f")->retryCount, 2);
  EXPECT_EQ(queue->batch("f")->chunks.size(), 7u);
  EXPECT_TRUE(queue->batch("f")->lastError);
  repo->executeSQL("DROP TRIGGER refuse");
  tick();
  EXPECT_EQ(stored("f"), 7u);
  EXPECT_EQ(manifest("f").status, FileStatus::active);
}

TEST_F(QueueFixture, RowsEnqueuedWhileACycleWritesAreKept) {
  pendingManifest("m");
  queue->enqueue(rowsFor("m", 0, 10), "m", 13);
  // Hold the database's write lock so the cycle's insert waits; enqueue meanwhile.
  auto blocker = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), key32());
  blocker->executeSQL("BEGIN IMMEDIATE");
  std::atomic<bool> done{false};
  std::thread cycle([&] {
    queue->flush();
    done = true;
  });
  while (!queue->getStatus().isProcessing && !done) std::this_thread::yield();
  queue->enqueue(rowsFor("m", 10, 3), "m", 999);
  blocker->executeSQL("ROLLBACK");
  cycle.join();
  for (int i = 0; i < 3 && stored("m") < 13; ++i) tick();
  EXPECT_EQ(stored("m"), 13u);
  EXPECT_EQ(manifest("m").status, FileStatus::active);
  EXPECT_FALSE(queue->batch("m"));
}

TEST_F(QueueFixture, FlushRunsOneCycleAndEmptyFilesComplete) {
  pendingManifest("empty");
  pendingManifest("many");
  queue->enqueue({}, "empty", 0);
  queue->enqueue(rowsFor("many", 0, 200), "many", 200);
  queue->flush();
  EXPECT_GE(queue->getStatus().pending, 150u);
  EXPECT_EQ(manifest("empty").status, FileStatus::active);
  EXPECT_LE(stored("many"), 50u);
  EXPECT_EQ(queue->pendingRows("many").size(), 200u - stored("many"));
}

TEST_F(QueueFixture, DeletedFileIsNotRevivedAndStoppedQueueKeepsBatches) {
  FileManifest m = manifestRow("del", "", "del");
  m.status = FileStatus::deleted;
  repo->create(m);
  queue->enqueue(rowsFor("del", 0, 2), "del", 2);
  queue->stopProcessing();
  tick();
  EXPECT_EQ(stored("del"), 0u);
  EXPECT_EQ(queue->getStatus().pending, 2u);
  queue->flush();
  EXPECT_EQ(manifest("del").status, FileStatus::deleted);
  EXPECT_FALSE(queue->batch("del"));
}
