#pragma once
// What the system knows of the computer it runs on: a stable device identifier (an
// application-specific derivation of /etc/machine-id, never the raw id), the hardware model
// (DMI product name), the operating-system version as three numbers, and the computer's
// name. `OBDevice` asks the system on every call; `OBDeviceMock` returns fixed values.
// Thread-safe (the mock's fields are plain).

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Device/DeviceSources.h"

namespace ob {

struct OBDeviceDetails;

class OBDeviceProtocol {
 public:
  virtual ~OBDeviceProtocol() = default;
  virtual std::optional<std::string> getDeviceId() const = 0;
  virtual std::string deviceModel() const = 0;
  virtual std::string osVersion() const = 0;
  virtual std::string deviceName() const = 0;
  OBDeviceDetails getDeviceInfo() const;
  bool hasDeviceId() const { return getDeviceId().has_value(); }
};

struct OBDeviceDetails {
  /// The platform name carried in device records; peers read it as given.
  static constexpr const char* kPlatform = "macOS";

  std::optional<std::string> deviceId;
  std::string deviceModel;
  std::string osVersion;
  std::string deviceName;
  std::string platform = kPlatform;

  OBDeviceDetails() = default;
  OBDeviceDetails(std::optional<std::string> deviceId, std::string deviceModel, std::string osVersion,
                  std::string deviceName, std::string platform)
      : deviceId(std::move(deviceId)), deviceModel(std::move(deviceModel)), osVersion(std::move(osVersion)),
        deviceName(std::move(deviceName)), platform(std::move(platform)) {}
  explicit OBDeviceDetails(const OBDeviceProtocol& device);
  /// From `OBDevice::shared()`.
  static OBDeviceDetails current();
  bool operator==(const OBDeviceDetails&) const = default;
};

/// "deviceId" is written only when present; the other keys are required when decoding
/// (`DecodingError` otherwise).
void to_json(nlohmann::json& j, const OBDeviceDetails& d);
void from_json(const nlohmann::json& j, OBDeviceDetails& d);

class OBDevice final : public OBDeviceProtocol {
 public:
  /// The application's identifier for deriving the device id from the machine id.
  static const std::array<std::uint8_t, 16> kApplicationId;

  static const OBDeviceProtocol& shared();
  explicit OBDevice(std::shared_ptr<const platform::DeviceSources> sources = nullptr);

  std::optional<std::string> getDeviceId() const override;
  std::string deviceModel() const override;
  std::string osVersion() const override;
  std::string deviceName() const override;

 private:
  std::shared_ptr<const platform::DeviceSources> sources_;
};

class OBDeviceMock final : public OBDeviceProtocol {
 public:
  OBDeviceMock(std::optional<std::string> deviceId, std::string deviceModel, std::string osVersion, std::string deviceName)
      : mockDeviceId(std::move(deviceId)), mockDeviceModel(std::move(deviceModel)), mockOSVersion(std::move(osVersion)),
        mockDeviceName(std::move(deviceName)) {}
  std::optional<std::string> getDeviceId() const override { return mockDeviceId; }
  std::string deviceModel() const override { return mockDeviceModel; }
  std::string osVersion() const override { return mockOSVersion; }
  std::string deviceName() const override { return mockDeviceName; }

  std::optional<std::string> mockDeviceId;
  std::string mockDeviceModel;
  std::string mockOSVersion;
  std::string mockDeviceName;
};

/// "12" -> "12.0.0", "22.04" -> "22.4.0", "6.1.0-18-amd64" -> "6.1.0"; nothing without a number.
std::optional<std::string> threePartVersion(const std::string& text);

}  // namespace ob
