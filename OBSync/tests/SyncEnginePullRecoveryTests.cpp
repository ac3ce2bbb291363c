// An engine settles the chunk commits a kill interrupted before its first pull downloads
// anything: a commit whose rows were written is finished, one cut short before is rolled
// back, and a later cycle of the same engine leaves the staging directories alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Staging/ChunkStagingCommitter.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/PullTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob::sync {
namespace {

namespace fs = std::filesystem;
using Step = ChunkStagingCommitter::Step;

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct StopAt : std::runtime_error {
  StopAt() : std::runtime_error("stopped at a commit step") {}
};

class PullRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = folder.path() / "Data";
    engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
    engine->setRepositories(slot.repo, nullptr);
    engine->setVaultContext(std::string("vault-1"), std::string("user-1"), std::string("Vault"),
                            std::string("slot-1"));
    engine->setVaultDataDirectory(data);
    engine->setVaultContext(std::make_shared<testing::PullTestContext>(VaultType::myVault, clock));
    engine->onFileProviderSignalNeeded = [](const std::vector<std::string>&) {};
    SyncEngine::PullServices services;
    services.applyChanges = [](const std::vector<ManifestRecordDTO>&, bool&, const RequestOptions&, std::stop_token) {};
    services.scheduleVaultSizeUpdate = [] {};
    engine->setPullServices(services);
    main.drain();
  }
  void TearDown() override { ChunkStagingCommitter::setStepHookForTesting({}); }

  // Prefix `prefix` holds "old" chunks 0 and 1; a commit of "new" chunk 0 from staging `name`
  // stops (as a kill would) right after `step`.
  void interruptCommit(const std::string& prefix, const std::string& name, Step step) {
    for (std::int64_t i = 0; i < 2; ++i) {
      const auto chunk = ChunkStagingArea::chunkName(prefix, i);
      writeFile(data / (chunk + ".enc"), "old-" + std::to_string(i));
      ChunkMetadata row;
      row.id = prefix + "-old-" + std::to_string(i);
      row.manifestId = prefix;
      row.chunkName = chunk;
      row.index = i;
      slot.repo->create(row);
    }
    const ChunkStagingArea area(data, name);
    writeFile(area.chunkURL(prefix, 0), "new-0");
    const std::string text = "new-0";
    const StagedChunk staged(0, area.chunkURL(prefix, 0), 5,
                             MerkleTree::hashChunkData(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), 5), 0));
    ChunkStagingCommitter::setStepHookForTesting([step](Step s, std::size_t) {
      if (s == step) throw StopAt();
    });
    EXPECT_THROW(ChunkStagingCommitter::commit({staged}, prefix, data, *slot.repo, area), StopAt);
    ChunkStagingCommitter::setStepHookForTesting({});
    ASSERT_TRUE(fs::exists(area.directory() / ChunkStagingCommitter::intentFileName));
  }

  std::size_t chunkRows(const std::string& prefix) {
    return slot.repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{prefix}).size();
  }

  TempFolder folder;
  fs::path data;
  testing::SlotDataFixture slot;
  ManualMainQueue main;
  ManualClock clock;
  testing::ManualExecutor executor;
  std::shared_ptr<SyncEngine> engine;
};

TEST_F(PullRecoveryTest, FirstPullCycleSettlesInterruptedCommitsOnce) {
  interruptCommit("f1", "m1", Step::rowsWritten);    // rows hold the new version: finished
  interruptCommit("f2", "m2", Step::intentWritten);  // nothing moved yet: rolled back

  engine->performPullSync(std::string("test"), RequestOptions("ws-1"), {});
  main.drain();

  EXPECT_EQ(readFile(data / "f1_chunk_0.enc"), "new-0");
  EXPECT_FALSE(fs::exists(data / "f1_chunk_1.enc"));
  EXPECT_EQ(chunkRows("f1"), 1u);
  EXPECT_FALSE(fs::exists(ChunkStagingArea(data, "m1").directory()));
  EXPECT_EQ(readFile(data / "f2_chunk_0.enc"), "old-0");
  EXPECT_EQ(readFile(data / "f2_chunk_1.enc"), "old-1");
  EXPECT_EQ(chunkRows("f2"), 2u);
  EXPECT_FALSE(fs::exists(ChunkStagingArea(data, "m2").directory() / ChunkStagingCommitter::intentFileName));

  // Later cycles of the same engine do not sweep again (each download settles its own).
  interruptCommit("f3", "m3", Step::intentWritten);
  engine->performPullSync(std::string("test"), RequestOptions("ws-1"), {});
  engine->pullFilesWaiting(std::string("test"), RequestOptions("ws-1"), {});
  main.drain();
  EXPECT_TRUE(fs::exists(ChunkStagingArea(data, "m3").directory() / ChunkStagingCommitter::intentFileName));
}

TEST_F(PullRecoveryTest, WaitingFilePassAloneAlsoSettlesFirst) {
  interruptCommit("f1", "m1", Step::rowsWritten);
  engine->pullFilesWaiting(std::string("test"), RequestOptions("ws-1"), {});
  main.drain();
  EXPECT_EQ(readFile(data / "f1_chunk_0.enc"), "new-0");
  EXPECT_EQ(chunkRows("f1"), 1u);
  EXPECT_FALSE(fs::exists(ChunkStagingArea(data, "m1").directory()));
}

}  // namespace
}  // namespace ob::sync
