#pragma once
// The `core-demo` runner: checks and prints the bundle configuration, describes the device,
// writes a log record with logging switched on for the run, and says where the logs are.
#include <string>
#include <vector>

namespace ob {
int runCoreDemo(const std::vector<std::string>& args);
}
