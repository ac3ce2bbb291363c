#include "Platform/PlatformInfo.h"
namespace ob::platform {
const char* platformName() noexcept { return "linux"; }
}
