#pragma once
// Where device facts come from on Linux: /etc/machine-id (turned into an identifier of this
// application only, so the raw machine id never leaves the machine), the DMI product name,
// /etc/os-release and the host name. `LiveDeviceSources` reads them under a root folder
// ("/" in the programs, a fixture folder in tests). Nothing is cached. Thread-safe.
//
// Tests that simulate several devices on one machine give each its own machine id through the
// environment variable OMBRIX_DEVICE_ID (32 hex digits, as /etc/machine-id holds); it is
// honoured only when set, and a malformed value gives no machine id rather than the real one.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "Platform/Environment/Environment.h"

namespace ob::platform {

inline constexpr const char* kDeviceIdOverrideVariable = "OMBRIX_DEVICE_ID";

class DeviceSources {
 public:
  virtual ~DeviceSources() = default;
  /// The 128-bit machine id as 32 lower-case hex digits, when readable and well-formed.
  virtual std::optional<std::string> machineId() const = 0;
  /// DMI product name, trimmed; nothing when unreadable or empty.
  virtual std::optional<std::string> productName() const = 0;
  /// Fields of os-release (quotes removed).
  virtual std::map<std::string, std::string> osRelease() const = 0;
  /// Kernel release (uname -r).
  virtual std::string kernelRelease() const = 0;
  /// Host name; nothing when the system has none.
  virtual std::optional<std::string> hostName() const = 0;
};

class LiveDeviceSources final : public DeviceSources {
 public:
  /// `environment` is where OMBRIX_DEVICE_ID is looked up (default: the process's).
  explicit LiveDeviceSources(std::filesystem::path root = "/", std::shared_ptr<const Environment> environment = nullptr)
      : root_(std::move(root)), environment_(std::move(environment)) {}
  std::optional<std::string> machineId() const override;
  std::optional<std::string> productName() const override;
  std::map<std::string, std::string> osRelease() const override;
  std::string kernelRelease() const override;
  std::optional<std::string> hostName() const override;

 private:
  std::filesystem::path root_;
  std::shared_ptr<const Environment> environment_;
};

/// Parses os-release text: KEY=value lines, optional single or double quotes, # comments.
std::map<std::string, std::string> parseOsRelease(const std::string& text);

/// An identifier derived from the machine id for one application: HMAC-SHA256 keyed with the
/// 16 machine-id bytes over `appId`, first 16 bytes, marked as a version-4 UUID, in upper-case
/// UUID text. Nothing for a malformed machine id.
std::optional<std::string> appSpecificMachineId(const std::string& machineIdHex, const std::array<std::uint8_t, 16>& appId);

}  // namespace ob::platform
