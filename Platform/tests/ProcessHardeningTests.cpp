#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Process/ProcessHardening.h"

using namespace ob::platform;

namespace {

// Runs `body` in a forked child (hardening cannot be undone) and returns its exit code.
template <class F>
int inChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ProcessHardening, NoCoreDumpAndNoSameUserTracing) {
  ASSERT_TRUE(isProcessDumpable());
  EXPECT_EQ(inChild([] {
              if (!hardenProcess(MapEnvironment())) return 1;
              if (isProcessDumpable()) return 2;
              rlimit core{};
              ::getrlimit(RLIMIT_CORE, &core);
              return core.rlim_cur == 0 ? 0 : 3;
            }),
            0);
#ifdef NDEBUG
  // Release builds ignore the debugging switch.
  EXPECT_EQ(inChild([] {
              hardenProcess(MapEnvironment(std::map<std::string, std::string>{{"OMBRIX_ALLOW_DEBUGGING", "1"}}));
              return isProcessDumpable() ? 1 : 0;
            }),
            0);
#else
  EXPECT_EQ(inChild([] {
              hardenProcess(MapEnvironment(std::map<std::string, std::string>{{"OMBRIX_ALLOW_DEBUGGING", "1"}}));
              return isProcessDumpable() ? 0 : 1;
            }),
            0);
#endif
}
