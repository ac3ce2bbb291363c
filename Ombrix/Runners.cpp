#include "Ombrix/Runners.h"

#include "OBCore/Diagnostics/CoreDemo.h"

// One line per runner; each module keeps its runner's code in its own folder.
namespace ob::app {

const std::vector<Runner>& allRunners() {
  static const std::vector<Runner> runners = {
      {"core-demo", "bundle configuration, device, a log record and where the logs are", true, &ob::runCoreDemo},
  };
  return runners;
}

}  // namespace ob::app
