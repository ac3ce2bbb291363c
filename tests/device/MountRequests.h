#pragma once
// Requests of the simulated device program for the two-device mount tests: "mount" starts the
// extension daemon on the device's slot and hands it the slot's keys, "host" starts the
// device's engine host (ombrix-engine-host) beside it. Both started programs are detached;
// their pids are answered so the test stops each by its own pid.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/device/SyncDevice.h"

namespace ob::testing::device {

/// The answer of a mount request, or nothing when `request` is not one of them.
std::optional<nlohmann::json> runMountRequest(SyncDevice& device, const nlohmann::json& request);

/// The group container's notices folder of the device running this process (OMBRIX_HOME).
std::filesystem::path deviceNotificationsFolder();

}  // namespace ob::testing::device
