#include "Platform/Process/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ob::platform {

namespace {
bool debuggingAllowed([[maybe_unused]] const Environment& env) {
#ifdef NDEBUG
  return false;  // never in release builds, whatever the environment says
#else
  return env.get("OMBRIX_ALLOW_DEBUGGING").value_or("") == "1";
#endif
}
}  // namespace

bool hardenProcess(const Environment& env) {
  if (debuggingAllowed(env)) {
    std::fprintf(stderr, "warning: process hardening is off (OMBRIX_ALLOW_DEBUGGING=1, debugging build)\n");
    return true;
  }
  bool ok = true;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    std::fprintf(stderr, "warning: cannot turn off core dumps: %s\n", std::strerror(errno));
    ok = false;
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    std::fprintf(stderr, "warning: cannot make the process non-dumpable: %s\n", std::strerror(errno));
    ok = false;
  }
  return ok;
}

bool isProcessDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0; }

}  // namespace ob::platform
