// Two programs creating the same Secret Service item at once (real Secret Service: run under
// scripts/with-secret-service.sh). Each program is this test binary started again in the
// DISABLED_ child test; a pipe pair lets each child tell the other that it has looked for the
// item, and wait (at most a second) for the other to have looked too before creating it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "Platform/Secrets/InMemorySecretStore.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/tests/PlatformTestSupport.h"

extern char** environ;

using namespace ob;
using namespace ob::platform;

namespace {

constexpr int kAdded = 0, kDuplicate = 3, kOtherError = 1;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

pid_t spawnChild(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  vars.insert(vars.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", all = "--gtest_also_run_disabled_tests",
              filter = "--gtest_filter=SecretStoreRace.DISABLED_ChildCreatesTheItem";
  char* argv[] = {self.data(), all.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int exitCodeOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

TEST(SecretStoreRace, DISABLED_ChildCreatesTheItem) {
  const int ready = std::atoi(env("OB_RACE_READY_FD").c_str()), peer = std::atoi(env("OB_RACE_PEER_FD").c_str());
  LibsecretSecretStore store(LibsecretSecretStore::kDefaultSchema, std::filesystem::path(env("OB_RACE_LOCK")));
  store.setBeforeCreateHookForTesting([&] {
    [[maybe_unused]] auto n = ::write(ready, "x", 1);
    pollfd p{peer, POLLIN, 0};
    ::poll(&p, 1, 1000);  // the other program has looked too, or holds the lock and cannot
  });
  int code = kAdded;
  try {
    store.add({env("OB_RACE_SERVICE"), "seed", std::nullopt}, view(env("OB_RACE_VALUE")), {"x", std::nullopt});
  } catch (const SecretStoreError& e) {
    code = e.status() == SecretStatus::duplicateItem ? kDuplicate : kOtherError;
  }
  std::fflush(nullptr);
  ::_exit(code);
}

TEST(SecretStoreRace, TwoProgramsCreatingOneItemEndWithOne) {
  LibsecretSecretStore store;
  ASSERT_TRUE(store.isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  TempFolder tmp;
  const std::string service = "com.ombrix.test.race." + std::to_string(std::random_device{}());
  int aToB[2], bToA[2];
  ASSERT_EQ(::pipe(aToB), 0);
  ASSERT_EQ(::pipe(bToA), 0);
  const std::string common[] = {"OB_RACE_SERVICE=" + service, "OB_RACE_LOCK=" + (tmp.path() / "store.lock").string()};
  const pid_t a = spawnChild({common[0], common[1], "OB_RACE_VALUE=from-a", "OB_RACE_READY_FD=" + std::to_string(aToB[1]),
                              "OB_RACE_PEER_FD=" + std::to_string(bToA[0])});
  const pid_t b = spawnChild({common[0], common[1], "OB_RACE_VALUE=from-b", "OB_RACE_READY_FD=" + std::to_string(bToA[1]),
                              "OB_RACE_PEER_FD=" + std::to_string(aToB[0])});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const int codeA = exitCodeOf(a), codeB = exitCodeOf(b);
  for (int fd : {aToB[0], aToB[1], bToA[0], bToA[1]}) ::close(fd);

  EXPECT_EQ(std::min(codeA, codeB), kAdded);
  EXPECT_EQ(std::max(codeA, codeB), kDuplicate);
  auto item = store.read({service, "seed", std::nullopt});
  ASSERT_TRUE(item);
  EXPECT_EQ(store.remove({service, std::nullopt, std::nullopt}), 1u);  // exactly one item
}

TEST(SecretStoreRace, SeveralItemsWithDifferentValuesAreAnError) {
  InMemorySecretStore memory;
  LibsecretSecretStore live;
  ASSERT_TRUE(live.isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  const std::string service = "com.ombrix.test.twins." + std::to_string(std::random_device{}());
  for (SecretStore* s : {static_cast<SecretStore*>(&memory), static_cast<SecretStore*>(&live)}) {
    s->add({service, "k", "group.one"}, view("one"), {"x", std::nullopt});
    s->add({service, "k", "group.two"}, view("two"), {"x", std::nullopt});
    s->add({service, "same", "group.one"}, view("v"), {"x", std::nullopt});
    s->add({service, "same", "group.two"}, view("v"), {"x", std::nullopt});
    try {
      s->read({service, "k", std::nullopt});
      ADD_FAILURE() << "an arbitrary pick";
    } catch (const SecretStoreError& e) {
      EXPECT_EQ(e.status(), SecretStatus::duplicateItem);
    }
    const auto two = s->read({service, "k", "group.two"});
    ASSERT_TRUE(two);
    EXPECT_EQ(std::string(two->data.begin(), two->data.end()), "two");
    EXPECT_TRUE(s->read({service, "same", std::nullopt}));  // twins of one value are harmless
    EXPECT_EQ(s->remove({service, std::nullopt, std::nullopt}), 4u);
  }
}
