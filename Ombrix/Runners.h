#pragma once
// The table of self-test and demonstration runners that `ombrix` offers.
#include <string>
#include <vector>

namespace ob::app {

struct Runner {
  const char* name;
  const char* description;
  bool inMainJob;  // run by a plain `ombrix`
  int (*run)(const std::vector<std::string>& args);  // 0 on success
};

const std::vector<Runner>& allRunners();

}  // namespace ob::app
