#pragma once
// The command-line ends of the URL hand-over:
//   `ombrix open-url URL`: hands a URL of the program's scheme ("auth" or "step-up") to the
//     running instance; 0 when it took the URL, 1 when none listens or it refused, 2 for a
//     URL this program does not handle. The URL itself is never printed (it carries a code).
//   `ombrix run callback-listener [--count N]`: the running instance's end: listens, routes each
//     URL through the callback router on the main queue (drained on this thread), prints one
//     line per sign-in callback broadcast, and ends after N of them (default: never).
#include <string>
#include <vector>

namespace ob::features {

int runOpenURL(const std::vector<std::string>& args);
int runCallbackListener(const std::vector<std::string>& args);

}  // namespace ob::features
