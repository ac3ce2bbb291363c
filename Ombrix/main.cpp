// The application's entry. Until the desktop shell exists, `ombrix` runs the self-test and
// demonstration runners of the frameworks that are built:
//   ombrix                    every runner marked as part of the main job, in order
//   ombrix list               the runners
//   ombrix run NAME [ARGS…]   one runner with its own arguments
//   ombrix open-url URL       hands a URL of the program's scheme to the running instance
//                             (the browser starts this through the desktop entry)
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "OBFeatures/Runners/SSORunners.h"
#include "OBSync/Session/SyncSessionHooks.h"
#include "Ombrix/Runners.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Process/ProcessHardening.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: ombrix [list | run NAME [ARGS...] | open-url URL]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any key is read: no core dump, no same-user ptrace.
  ob::platform::hardenProcess();
  // Needs no home folder: it only talks to the instance that has one.
  if (argc >= 2 && std::string_view(argv[1]) == "open-url") {
    return ob::features::runOpenURL(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (const auto missing = ob::platform::missingHomeMessage(); !missing.empty()) {
    std::fprintf(stderr, "ombrix: %s\n", missing.c_str());
    return 1;
  }
  // The session reaches the services that read it through hooks before any of them runs.
  ob::sync::installSessionHooks();
  const auto& runners = ob::app::allRunners();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    int failures = 0;
    for (const auto& r : runners) {
      if (!r.inMainJob) continue;
      std::printf("== %s: %s\n", r.name, r.description);
      const int rc = r.run({});
      std::printf("== %s: %s\n\n", r.name, rc == 0 ? "ok" : "FAILED");
      if (rc != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
  }
  if (args[0] == "list") {
    for (const auto& r : runners) std::printf("%-28s %s\n", r.name, r.description);
    return 0;
  }
  if (args[0] == "run" && args.size() >= 2) {
    for (const auto& r : runners) {
      if (args[1] == r.name) return r.run(std::vector<std::string>(args.begin() + 2, args.end()));
    }
    std::fprintf(stderr, "ombrix: no runner named %s (try: ombrix list)\n", args[1].c_str());
    return 2;
  }
  return usage();
}
