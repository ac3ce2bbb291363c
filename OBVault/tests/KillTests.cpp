// Crash safety: a child process (this test binary, in helper mode) runs create, change or
// reset and SIGKILLs itself at a chosen checkpoint; this process then reopens the vault as
// a fresh reader. Keys live in the real Secret Service so both processes share them (run
// under scripts/with-secret-service.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "OBVault/Slot/OBVaultSlot.h"
#include "OBVault/tests/VaultTestSupport.h"

extern char** environ;

namespace ob::vault::test {
namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

constexpr const char* kOld = "old-password";
constexpr const char* kNew = "new-password";

// Runs only when started by VaultKillTest with its variables set.
TEST(VaultKillHelper, DISABLED_Run) {
  const std::string op = env("OB_VAULT_KILL_OP");
  if (op.empty()) GTEST_SKIP() << "helper mode only";
  const std::string step = env("OB_VAULT_KILL_STEP"), user = env("OB_VAULT_KILL_USER"),
                    wsId = env("OB_VAULT_KILL_WSID"), path = env("OB_VAULT_KILL_WORKSPACE"),
                    name = env("OB_VAULT_KILL_VAULT");
  VaultServices::install({std::make_shared<FixedSession>(User{user}, wsId, path), std::make_shared<MemoryUserDatabase>(),
                          std::make_shared<MemoryUserService>(), nullptr, nullptr});
  hooks::setCheckpointHandler([step](std::string_view s) {
    if (s == step) ::kill(::getpid(), SIGKILL);
  });
  const RequestOptions options{wsId};
  auto& security = security::OBSecurity::shared();
  run([&] {
    auto vault = OBVault::shared();
    if (op == "create") {
      VaultConfiguration c{5, 512, "vid", user, name, Bytes(16, 3), "slot-kill"};
      vault->initializeVault(c, kOld, options, std::nullopt, std::nullopt, std::nullopt, {});
    } else if (op == "change") {
      vault->changePassword(kOld, kNew, name, "vid", {});
    } else {
      auto salt = vault->existingVaultSalt(name);
      auto key = security.getSlotKey(user, wsId, kOld, name, *salt);
      auto seed = security.getEncapSeed(user, wsId, kOld, name, *salt);
      vault->resetPassword(*key, kNew, name, {}, seed);
    }
  });
}

class VaultKillTest : public VaultTest {
 protected:
  bool useMemoryStores() const override { return false; }
  void SetUp() override {
    VaultTest::SetUp();
    salt = Bytes(16, 3);
  }
  void TearDown() override {
    for (const auto& n : names) security().removeVaultSeed(userId, workspaceId, n);
    security().removeUserSeed(userId);
    VaultTest::TearDown();
  }
  std::string newVault(const std::string& prefix) {
    names.push_back(prefix + std::to_string(names.size()));
    seedVault(names.back());
    return names.back();
  }
  void createExisting(const std::string& name) {
    run([&] {
      vault()->initializeVault(VaultConfiguration{5, 512, "vid", userId, name, salt, "slot-kill"}, kOld, options(),
                               std::nullopt, std::nullopt, std::nullopt, {});
    });
  }
  /// Runs the helper for `op` and expects it to die by SIGKILL at `step`.
  void runKilled(const std::string& op, const std::string& step, const std::string& name) {
    KeyOmbrixDBCache::shared().evictAll();
    OBVault::reset();
    std::vector<std::string> vars = {"OB_VAULT_KILL_OP=" + op,         "OB_VAULT_KILL_STEP=" + step,
                                     "OB_VAULT_KILL_USER=" + userId,   "OB_VAULT_KILL_WSID=" + workspaceId,
                                     "OB_VAULT_KILL_WORKSPACE=" + workspace.string(), "OB_VAULT_KILL_VAULT=" + name};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=VaultKillHelper.DISABLED_Run",
                all = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), all.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << op << " did not reach " << step;
  }
  std::vector<std::string> names;
};

TEST_F(VaultKillTest, CreateKilledAtAnyStepLeavesAVaultOrAFreeName) {
  const std::vector<std::pair<std::string, bool>> steps = {
      {"create.begin", false},        {"create.slotConfigWritten", false}, {"keydb.store.deleted", false},
      {"keydb.store.inserted", false}, {"create.rowCommitted", true},       {"create.registered", true},
  };
  for (const auto& [step, committed] : steps) {
    const auto name = newVault("KillCreate");
    runKilled("create", step, name);
    const bool opens = open(name, kOld).has_value();
    EXPECT_EQ(opens, committed) << step;
    EXPECT_EQ(vault()->vaultNameExists(name), opens) << step;
    if (opens) {
      EXPECT_TRUE(rootKey(name, kOld)) << step;
    } else {
      createExisting(name);  // an unfinished name is created anew
      EXPECT_TRUE(rootKey(name, kOld)) << step;
      EXPECT_EQ(rows(name).size(), 1u) << step;
    }
  }
}

TEST_F(VaultKillTest, ChangeAndResetKilledAtAnyStepOpenWithTheOldOrTheNewPassword) {
  const std::vector<std::tuple<std::string, std::string, bool>> steps = {
      {"change", "change.begin", false}, {"change", "keydb.update.row", false}, {"change", "change.committed", true},
      {"reset", "reset.begin", false},   {"reset", "keydb.update.row", false},
  };
  for (const auto& [op, step, done] : steps) {
    const auto name = newVault("Kill" + op);
    createExisting(name);
    auto before = rootKey(name, kOld);
    ASSERT_TRUE(before);
    runKilled(op, step, name);
    auto withOld = rootKey(name, kOld), withNew = rootKey(name, kNew);
    EXPECT_NE(withOld.has_value(), withNew.has_value()) << op << " " << step;
    EXPECT_EQ(withNew.has_value(), done) << op << " " << step;
    EXPECT_EQ(withOld ? *withOld : *withNew, *before) << op << " " << step;
    EXPECT_TRUE(vault()->vaultNameExists(name));
  }
  const auto name = newVault("Killreset");
  createExisting(name);
  auto before = rootKey(name, kOld);
  runKilled("reset", "reset.committed", name);
  EXPECT_FALSE(rootKey(name, kOld));
  EXPECT_EQ(*rootKey(name, kNew), *before);
}

}  // namespace
}  // namespace ob::vault::test
