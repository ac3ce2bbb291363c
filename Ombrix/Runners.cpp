#include "Ombrix/Runners.h"

// One line per runner; each module keeps its runner's code in its own folder.
namespace ob::app {

const std::vector<Runner>& allRunners() {
  static const std::vector<Runner> runners = {
  };
  return runners;
}

}  // namespace ob::app
