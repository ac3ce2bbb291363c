// Crash safety of a rotation: a helper process (this test binary in helper mode) runs a
// rotation and SIGKILLs itself at a chosen step; fresh processes resume it until it
// completes. The service's side is the scripted fake keeping its state in a file, the root
// key container a file as well, the databases and chunk files the real ones.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "OBVault/Support/VaultTestHooks.h"
#include "OBVault/tests/RotationTestSupport.h"

extern char** environ;

namespace ob::vault::test {
namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::atomic<int> checkpointHits{0};

class RotationKillHelper : public RotationFixture {
 protected:
  void SetUp() override {}
  void TearDown() override {}
};

// Runs only when started by RotationKillTest with its variables set.
TEST_F(RotationKillHelper, DISABLED_Run) {
  const std::string op = env("OB_ROT_KILL_OP");
  if (op.empty()) GTEST_SKIP() << "helper mode only";
  dir = env("OB_ROT_KILL_DIR");
  const std::string step = env("OB_ROT_KILL_STEP");
  const int hit = std::atoi(env("OB_ROT_KILL_HIT"));
  hooks::setCheckpointHandler([step, hit](std::string_view s) {
    if (!step.empty() && s == step && ++checkpointHits == hit) ::kill(::getpid(), SIGKILL);
  });
  openDatabases(false);
  keyVersion = DEKManager::shared().generateAndEncapsulateDEK(seed, std::nullopt, hash).vaultPublicKeyVersion;
  makeRepository(KeySlotConfig("cfg", {}, {}, "slot-enc", "salt", "ML-KEM-768", "", ""));
  repo->persistTo(dir / "root.txt");
  client->load(dir / "server.json");
  auto service = makeService();
  if (op == "start") {
    service->startRotation(key, vaultConfig(), repo, seed, hash);
  } else {
    auto record = latest();
    if (record.status == VaultRotationStatus::completed) return;
    service->resumeRotation(key, vaultConfig(), repo, seed, hash);
  }
  service->waitUntilIdle();
}

class RotationKillTest : public RotationFixture {
 protected:
  void releaseDatabases() {
    repo.reset();
    persistence.reset();
    queue.reset();
    userDb.reset();
    dataDb.reset();
    infoDb.reset();
  }
  void reopen() {
    openDatabases(false);
    makeRepository(KeySlotConfig("cfg", {}, {}, "slot-enc", "salt", "ML-KEM-768", "", ""));
    repo->persistTo(dir / "root.txt");
    client = std::make_shared<FakeRotationClient>();
    client->load(dir / "server.json");
  }
  /// Runs the helper; returns the wait status.
  int spawnHelper(const std::string& op, const std::string& step, int hit) {
    std::vector<std::string> vars = {"OB_ROT_KILL_OP=" + op, "OB_ROT_KILL_DIR=" + dir.string(),
                                     "OB_ROT_KILL_STEP=" + step, "OB_ROT_KILL_HIT=" + std::to_string(hit)};
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("OB_ROT_KILL_", 0) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=RotationKillHelper.DISABLED_Run",
                all = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), all.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }
};

TEST_F(RotationKillTest, AKillAtAnyStepIsResumedUntilEveryFileIsReadableUnderItsNewKey) {
  const std::vector<std::pair<std::string, int>> killPoints = {
      {"rotation.queue.beforeEnqueue", 1}, {"rotation.queue.enqueued", 3},  {"rotation.item.drafted", 2},
      {"rotation.item.uploaded", 2},       {"rotation.item.submitted", 4}, {"rotation.item.beforeMarked", 2},
      {"rotation.complete.9a", 1},         {"rotation.complete.9b", 1},     {"rotation.complete.9c", 1},
      {"rotation.complete.9d", 1},         {"rotation.complete.9e", 1},     {"rotation.complete.9f", 1},
  };
  for (const auto& [step, hit] : killPoints) {
    SCOPED_TRACE(step);
    RotationFixture::TearDown();
    RotationFixture::SetUp();
    buildVault({{"A", std::nullopt, true, {}},
                {"x", "A", false, {0, 1}},
                {"B", "A", true, {}},
                {"y", "B", false, {0}},
                {"C", std::nullopt, false, {2, 0, 1}}});
    repo->persistTo(dir / "root.txt");
    releaseDatabases();

    const int killed = spawnHelper("start", step, hit);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "the helper was not killed at " << step;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int resumed = spawnHelper("resume", "", 0);
      ASSERT_TRUE(WIFEXITED(resumed) && WEXITSTATUS(resumed) == 0);
      openDatabases(false);
      const bool done = latest().status == VaultRotationStatus::completed;
      releaseDatabases();
      if (done) break;
    }
    reopen();
    auto record = latest();
    ASSERT_EQ(record.status, VaultRotationStatus::completed);
    EXPECT_EQ(record.syncedItems, 5);
    EXPECT_TRUE(queue->getDeadLetterItems(record.id).empty());
    expectEveryFileReadableUnderItsNewKey();
    EXPECT_EQ(repo->config().encryptedDekByVault, record.rootEncryptedDEK);
    EXPECT_NO_THROW(DEKManager::shared().decryptRootDEK(repo->config(), seed));
    EXPECT_FALSE(std::filesystem::exists(dir / "slot" / "Data"));
    releaseDatabases();
  }
}

}  // namespace
}  // namespace ob::vault::test
