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

TEST_F(QueueFixture, AChunkQueuedTwiceIsStoredOnceWithItsNewestRow) {
  pendingManifest("twice");
  queue->enqueue(rowsFor("twice", 0, 3), "twice", 3);
  auto again = rowsFor("twice", 1, 1);
  again[0].id = "twice-1-again";
  queue->enqueue(again, "twice", 1);  // a sweep queuing a row the queue already holds
  EXPECT_EQ(queue->pendingRows("twice").size(), 3u);
  tick();
  EXPECT_EQ(stored("twice"), 3u);
  EXPECT_TRUE(repo->get<ChunkMetadata>(std::string("twice-1-again")));
  EXPECT_EQ(manifest("twice").status, FileStatus::active);

  // Queued again after the cycle wrote it (a sweep that read the database just before):
  // the stored row of that chunk is replaced, not joined.
  again[0].id = "twice-1-third";
  queue->enqueue(again, "twice", 1);
  tick();
  EXPECT_EQ(stored("twice"), 3u);
  EXPECT_TRUE(repo->get<ChunkMetadata>(std::string("twice-1-third")));
  EXPECT_FALSE(queue->batch("twice"));
}

TEST_F(QueueFixture, AdoptedBatchesKeepOneRowPerChunk) {
  pendingManifest("moved");
  auto old = std::make_shared<ChunkInsertionQueue>(slot, key32(), "Docs", "slot", clock);
  old->enqueue(rowsFor("moved", 0, 4), "moved", 4);
  auto newer = rowsFor("moved", 2, 3);
  for (auto& r : newer) r.id += "-new";
  queue->enqueue(newer, "moved", 3);
  queue->adoptBatches(old->takePendingBatches());
  const auto rows = queue->pendingRows("moved");
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[i].id.ends_with("-new"), i >= 2) << i;  // the newer queue's rows win
  }
  tick();
  EXPECT_EQ(stored("moved"), 5u);
}

namespace {
/// The slot database with a hook run once, just before the queue's first write: what happens
/// there happens while the cycle holds its copy of the rows.
class HookedRepository final : public SQLCipherRepositoryProtocol {
 public:
  HookedRepository(std::shared_ptr<LiveSQLCipherRepository> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  void createTable(const std::string& n, const std::vector<std::string>& s) override { inner_->createTable(n, s); }
  void changeKey(const SecureBytes& k) override { inner_->changeKey(k); }
  DatabaseInfo getDatabaseInfo() override { return inner_->getDatabaseInfo(); }
  void insertValues(const std::string& t, const DatabaseValues& v, bool replace) override {
    inner_->insertValues(t, v, replace);
  }
  std::vector<DatabaseRow> selectRows(const std::string& t, const std::optional<std::string>& w,
                                      const Bindings& b) override {
    return inner_->selectRows(t, w, b);
  }
  void deleteRows(const std::string& t, const std::string& w, const Bindings& b) override { inner_->deleteRows(t, w, b); }
  void upsertRows(const std::string& t, const std::vector<DatabaseValues>& rows) override {
    runHook();
    inner_->upsertRows(t, rows);
  }
  void upsertRowStream(const std::string& t, std::size_t count,
                       const std::function<DatabaseValues(std::size_t)>& rowAt) override {
    runHook();
    inner_->upsertRowStream(t, count, rowAt);
  }
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql) override { return inner_->executeRawSQL(sql); }
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql, const Bindings& b) override {
    return inner_->executeRawSQL(sql, b);
  }
  void executeSQL(const std::string& sql) override { inner_->executeSQL(sql); }
  void executeSQL(const std::string& sql, const Bindings& b) override { inner_->executeSQL(sql, b); }
  void inTransaction(const std::function<void(SQLCipherRepositoryProtocol&)>& block) override {
    runHook();
    inner_->inTransaction([&](SQLCipherRepositoryProtocol&) { block(*this); });
  }

 private:
  void runHook() {
    if (auto hook = std::exchange(hook_, nullptr)) hook();
  }
  std::shared_ptr<LiveSQLCipherRepository> inner_;
  std::function<void()> hook_;
};
}  // namespace

// A content replaced while a cycle writes the old rows: the old rows are discarded and the
// new ones queued. The cycle must neither store the discarded rows nor count the new ones done.
TEST_F(QueueFixture, RowsReplacedWhileACycleWritesAreWrittenNextCycle) {
  pendingManifest("swap");
  std::shared_ptr<ChunkInsertionQueue> hooked;
  hooked = std::make_shared<ChunkInsertionQueue>(slot, key32(), "Docs", "slot", clock, [&] {
    return std::make_shared<HookedRepository>(repo, [&] {
      hooked->discard("swap");
      auto fresh = rowsFor("swap", 0, 1);
      fresh[0].id = "swap-0-fresh";
      hooked->enqueue(fresh, "swap", 1);
    });
  });
  hooked->enqueue(rowsFor("swap", 0, 2), "swap", 2);
  for (int i = 0; i < 3 && hooked->batch("swap"); ++i) hooked->flush();
  EXPECT_FALSE(hooked->batch("swap"));
  const auto rows = repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {std::string("swap")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "swap-0-fresh");
  EXPECT_EQ(manifest("swap").status, FileStatus::active);
}
