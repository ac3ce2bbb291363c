#pragma once
// `ombrix run shared-notifications`: sends one notification through the channel, or listens
// and prints one JSON line per delivery (after "ready"), draining the main queue on the
// calling thread.
#include <string>
#include <vector>

namespace ob {

int runSharedNotifications(const std::vector<std::string>& args);

}  // namespace ob
