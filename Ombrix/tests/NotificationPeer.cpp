// The second side of the cross-process notification tests: run with a bundle identifier
// containing "fileprovider" it speaks as the file-system extension, registering a vault
// delegate as the extension does (`listen --vault NAME`).
#include <string>
#include <vector>

#include "OBCore/SharedNotifications/SharedNotificationsRunner.h"

int main(int argc, char** argv) {
  return ob::runSharedNotifications(std::vector<std::string>(argv + 1, argv + argc));
}
