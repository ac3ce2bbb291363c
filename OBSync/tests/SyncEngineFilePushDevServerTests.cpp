// The engine's file push against the local development service: sealed 64 KiB chunks from a
// real slot database reach the service as one current version per file, and a push killed
// at each of its steps is finished by fresh processes without a second version, a repeated
// chunk or an open draft.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <set>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/tests/FilePushTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace ob;
using namespace ob::sync;
using ob::devserver::test::json;
using ob::devserver::test::Session;
using Then = SyncEngine::FilePushResult::Then;

struct Target {
  std::string base, token, vaultId, workspace, organization;
};

// What the push loop does for the file rows of a cycle, reduced to the file branch: every
// pending file row, in id order, with its chunk rows. Returns the rows still pending after.
std::size_t pushPendingFiles(const std::shared_ptr<LiveSQLCipherRepository>& repo, const std::filesystem::path& dataDir,
                             const Target& target, std::function<void(std::string_view)> checkpoint = {}) {
  ManualMainQueue mainQueue;
  SyncEngineEnvironment env;
  env.mainQueue = &mainQueue;
  env.authService = std::make_shared<ob::test::FixedTokenAuth>(target.token);
  auto engine = SyncEngine::create(env);
  auto network = network::OBNetwork::withAuthentication(std::make_shared<ob::test::FixedTokenAuth>(target.token));
  auto context = std::make_shared<ob::testing::PushVaultContext>(target.vaultId);
  engine->setRepositories(repo, nullptr);
  engine->setManifestAPIClient(ManifestAPIClientFactory::createMyVaultClient(network, target.base + "/desktop/v1/"));
  engine->setVaultContext(context);
  engine->setVaultDataDirectory(dataDir);
  SyncEngine::FilePushHooks hooks;
  hooks.signContent = [](const FileManifest& row, const std::string&) {
    return std::optional(ob::testing::testUserSigning(row));
  };
  hooks.checkpoint = std::move(checkpoint);
  engine->setFilePushHooks(hooks);
  const network::RequestOptions options(target.workspace, target.organization);
  auto pending = [&] {
    auto rows = SyncEngine::getPendingSyncFiles(repo, options);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return rows;
  };
  for (const auto& row : pending()) {
    auto job = ob::testing::jobFor(*repo, row.id, context);
    engine->pushFileJob(job, engine->cycleConfiguration(), options, {});
  }
  return pending().size();
}

// The service's view of one pushed file: its current version's chunk hashes.
std::vector<std::string> serverHashes(Session& s, const std::string& vaultId, const std::string& manifestId) {
  auto r = s.call("QUERY", "/upload/content-hashes",
                  json{{"filter", {{"vault_id", vaultId}, {"manifest_id", manifestId}}}, {"offset", 0}, {"limit", 1000}});
  if (r.status != 200) return {};
  return r.js()["data"][0]["content_hashes"].get<std::vector<std::string>>();
}

// Every file: one current version (named by the row), the row's Merkle root over the hashes
// the service holds, no hash twice; no open draft; every row synced without a pending draft.
void expectPushed(Session& s, const std::string& vaultId, LiveSQLCipherRepository& repo,
                  const std::map<std::string, ob::testing::SealedFile>& files) {
  auto changes = s.call("QUERY", "/manifest/by-version-change",
                        json{{"filter", {{"vault_id", vaultId}, {"last_updated_time_gt", ""}, {"reason", ""}}},
                             {"limit", 1000}, {"offset", 0}, {"signing", ob::devserver::test::signing(vaultId)}})
                     .js()["data"];
  std::map<std::string, int> versions;
  for (const auto& v : changes) versions[v["file_id"].get<std::string>()] += 1;
  auto open = s.call("QUERY", "/sync-status/by-vault",
                     json{{"filter", {{"vault_id", vaultId}}}, {"signing", ob::devserver::test::signing(vaultId)}});
  EXPECT_EQ(open.js()["data"].size(), 0u) << "an open draft is left";
  for (const auto& [id, file] : files) {
    SCOPED_TRACE(id);
    EXPECT_EQ(versions[id], 1) << "one version of the file";
    const auto row = repo.get<FileManifest>(id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isSync);
    EXPECT_FALSE(row->pendingDraftManifestId);
    EXPECT_FALSE(row->pendingDraftCreatedAt);
    ASSERT_TRUE(row->manifestId);
    const auto hashes = serverHashes(s, vaultId, *row->manifestId);
    EXPECT_EQ(hashes.size(), file.chunks.size());
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()).size(), hashes.size()) << "a repeated content hash";
    if (!file.chunks.empty()) {
      EXPECT_EQ(MerkleTree::computeRootFromHexStrings(hashes), row->merkleRoot);
    }
  }
}

class FilePushDevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    vaultId = ob::devserver::test::createVault(alice);
    target = {server.baseUrl(), alice.tokens.access, vaultId, alice.workspace, alice.organization};
    std::filesystem::create_directories(dataDir.path());
  }
  ob::testing::SealedFile addFile(const std::string& id, std::size_t size, std::uint8_t seed) {
    auto f = ob::testing::SealedFile::write(dataDir.path(), id, ob::testing::patternBytes(size, seed));
    f.store(*slot.repo, static_cast<std::int64_t>(size));
    files[id] = f;
    return f;
  }

  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in"}};
  Session alice{server.baseUrl()};
  std::string vaultId;
  Target target;
  ob::testing::SlotDataFixture slot;
  TempFolder dataDir;
  std::map<std::string, ob::testing::SealedFile> files;
};

TEST_F(FilePushDevServer, AThreeChunkFileAndAnEmptyFileBecomeOneCurrentVersionEach) {
  const auto three = addFile("file-a", 2 * 64 * 1024 + 5'000, 3);
  ASSERT_EQ(three.chunks.size(), 3u);
  addFile("file-empty", 0, 0);
  EXPECT_EQ(pushPendingFiles(slot.repo, dataDir.path(), target), 0u);
  expectPushed(alice, vaultId, *slot.repo, files);

  // The service holds the sealed bytes as written.
  const auto row = slot.repo->get<FileManifest>("file-a");
  auto chunk = alice.call("QUERY", "/chunk/by-manifest",
                          json{{"filter", {{"vault_id", vaultId}, {"manifest_id", *row->manifestId}, {"reason", "download"}}},
                               {"signing", ob::devserver::test::signing(vaultId)}, {"offset", 2}, {"limit", 1}});
  ASSERT_EQ(chunk.status, 200) << chunk.body;
  auto bytes = ob::devserver::test::http("GET", chunk.js()["data"][0]["urls"][0]);
  EXPECT_EQ(bytes.body, std::string(three.sealed[2].begin(), three.sealed[2].end()));
  EXPECT_EQ(row->previousVersion, "v0");
}

// The child: pushes what is pending in the database it is given; with OB_FP_KILL set, ends
// itself with SIGKILL the first time the push reaches that point.
TEST(FilePushCrash, DISABLED_ChildPushesAndMayBeKilled) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const Target target{env("OB_FP_BASE"), env("OB_FP_TOKEN"), env("OB_FP_VAULT"), env("OB_FP_WS"), env("OB_FP_ORG")};
  const std::string killAt = env("OB_FP_KILL");
  auto repo = LiveSQLCipherRepository::open(env("OB_FP_DB"), ob::testing::slotTestKey());
  const auto left = pushPendingFiles(repo, env("OB_FP_DATA"), target, [&](std::string_view point) {
    if (!killAt.empty() && point == killAt) ::raise(SIGKILL);
  });
  repo->close();
  std::cout << "PENDING " << left << std::endl;
  std::fflush(nullptr);
  ::_exit(0);
}

TEST_F(FilePushDevServer, APushKilledAtEachStepIsFinishedByFreshProcesses) {
  const std::vector<std::string> points = {"draft-recorded", "url-generated", "chunk-uploaded", "chunk-marked",
                                           "submit-accepted"};
  const std::map<std::string, std::optional<std::string>> base = {
      {"OB_FP_BASE", target.base}, {"OB_FP_TOKEN", target.token}, {"OB_FP_VAULT", target.vaultId},
      {"OB_FP_WS", target.workspace}, {"OB_FP_ORG", target.organization},
      {"OB_FP_DB", slot.path().string()}, {"OB_FP_DATA", dataDir.path().string()}};
  const std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                         "--gtest_filter=FilePushCrash.DISABLED_ChildPushesAndMayBeKilled"};
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(points[i]);
    addFile("file-" + std::to_string(i), 2 * 64 * 1024 + 1'000, static_cast<std::uint8_t>(i + 1));
    auto env = base;
    env["OB_FP_KILL"] = points[i];
    auto killed = ob::test::runProgram("/proc/self/exe", args, env);
    EXPECT_EQ(killed.exitCode, -1) << "the push did not reach " << points[i] << "\n" << killed.out << killed.err;
    bool done = false;
    for (int run = 0; run < 4 && !done; ++run) {
      auto resumed = ob::test::runProgram("/proc/self/exe", args, base);
      ASSERT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
      done = resumed.out.find("PENDING 0") != std::string::npos;
    }
    EXPECT_TRUE(done) << "rows still pending";
  }
  slot.reopen();
  expectPushed(alice, vaultId, *slot.repo, files);
}

}  // namespace
