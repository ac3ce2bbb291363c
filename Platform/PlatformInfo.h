#pragma once
// Identity of this build of the platform layer.
namespace ob::platform {
const char* platformName() noexcept;
}
