// An updated file's content through the engine's real staging and commit, served by the
// scripted loopback service: the row moves with its chunks or not at all.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/Staging/ChunkStagingArea.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/RemoteChangeTestSupport.h"
#include "tests/support/FakeService.h"

namespace ob::sync::remotetest {
namespace {

namespace fs = std::filesystem;
using ob::test::FakeResponse;
using ob::test::FakeService;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string chunkBytes(const std::string& version, int i) { return version + " sealed chunk " + std::to_string(i); }
std::string rootOf(const std::string& version, int count) {
  std::vector<Bytes> hashes;
  for (int i = 0; i < count; ++i) hashes.push_back(MerkleTree::hashChunkData(bytesOf(chunkBytes(version, i)), i));
  return MerkleTree::computeRoot(hashes);
}
std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RemoteUpdateContent, RowMovesWithItsChunksOrNotAtAll) {
  enum class Serve { newVersion, replacedBody, serverError };
  struct Case {
    const char* name;
    Serve serve;
    bool failRowWrite;
    std::string versionAfter;
    std::string contentAfter;  // of chunk 0
    bool throws, queued;
  };
  const std::vector<Case> cases = {
      {"verified", Serve::newVersion, false, "v2", "new", false, false},
      {"replaced chunk body", Serve::replacedBody, false, "v2", "old", false, false},
      {"chunk download cut", Serve::serverError, false, "v1", "old", false, true},
      {"row write fails in the commit", Serve::newVersion, true, "v1", "old", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake;
    fake.start();
    ManualMainQueue main;
    ManualClock clock;
    testing::ManualExecutor executor;
    auto engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
    Harness h;
    const fs::path data = h.dataFolder.path();
    engine->setVaultDataDirectory(data);
    engine->setRepositories(h.db.repo, nullptr);
    engine->setManifestAPIClient(std::make_shared<ManifestAPIClient>(
        network::OBNetwork::withAuthentication(std::make_shared<testing::NoAuth>()), fake.baseURL(),
        VaultType::myVault));
    h.services.contentEngine = engine.get();
    h.services.contentRepository = h.db.repo;
    h.services.failRowWrite = c.failRowWrite;

    h.addRow("f");
    for (int i = 0; i < 2; ++i) {
      const auto name = ChunkStagingArea::chunkName("f", i);
      std::ofstream(data / (name + ".enc"), std::ios::binary) << chunkBytes("old", i);
      ChunkMetadata row;
      row.id = "old-" + std::to_string(i);
      row.manifestId = "f";
      row.chunkName = name;
      row.index = i;
      h.db.repo->create(row);
    }
    ChunkRecordDTO record;
    record.urls = std::vector<std::string>{};
    for (int i = 0; i < 2; ++i) {
      const std::string path = "/blob/f/" + std::to_string(i);
      record.urls->push_back(fake.url(path + "?X-Amz-Signature=S" + std::to_string(i)));
      if (c.serve == Serve::serverError && i == 1) fake.respond(path, FakeResponse::text(500, "boom"));
      else if (c.serve == Serve::replacedBody && i == 1) fake.respond(path, FakeResponse::text(200, "forged body"));
      else fake.respond(path, FakeResponse::text(200, chunkBytes("new", i)));
    }
    h.services.chunks["f"] = {record};
    h.services.metadata["meta-f"] = meta("f.txt", "file", std::nullopt, 777);
    h.services.verdicts["f"] = ManifestChangeVerdict::apply({ExpectedContent::merkleRoot(rootOf("new", 2)), {}, true});

    bool threw = false;
    try {
      h.run({change("f")});
    } catch (const InjectedFault& e) {
      threw = true;
      try {
        std::rethrow_exception(h.injector.last);
      } catch (const InjectedFault& original) {
        EXPECT_EQ(&e, &original);
      }
    }
    EXPECT_EQ(threw, c.throws);
    auto row = h.row("f");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->currentVersion, c.versionAfter);
    EXPECT_EQ(row->merkleRoot, c.versionAfter == "v2" && c.contentAfter == "new" ? rootOf("new", 2) : "old-root");
    // The new size lands with the new content only.
    EXPECT_EQ(row->originalSize, c.contentAfter == "new" ? 777 : 10);
    EXPECT_EQ(readFile(data / (ChunkStagingArea::chunkName("f", 0) + ".enc")), chunkBytes(c.contentAfter, 0));
    EXPECT_EQ(h.services.queued.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(h.services.commits.size(), c.contentAfter == "new" ? 1u : 0u);
    engine->stopBackgroundSync();
  }
}

}  // namespace
}  // namespace ob::sync::remotetest
