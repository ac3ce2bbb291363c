#include "OBCore/Device/OBDevice.h"

#include <cctype>

#include "OBCore/Foundation/Errors.h"

namespace ob {

const std::array<std::uint8_t, 16> OBDevice::kApplicationId = {0x3c, 0x1f, 0x8a, 0x52, 0x90, 0x6e, 0x4b, 0x07,
                                                               0xa1, 0xd4, 0x2e, 0x95, 0x6b, 0xc0, 0x18, 0x7f};

OBDeviceDetails OBDeviceProtocol::getDeviceInfo() const { return OBDeviceDetails(*this); }

OBDeviceDetails::OBDeviceDetails(const OBDeviceProtocol& device)
    : deviceId(device.getDeviceId()),
      deviceModel(device.deviceModel()),
      osVersion(device.osVersion()),
      deviceName(device.deviceName()),
      platform(kPlatform) {}

OBDeviceDetails OBDeviceDetails::current() { return OBDeviceDetails(OBDevice::shared()); }

void to_json(nlohmann::json& j, const OBDeviceDetails& d) {
  j = nlohmann::json::object();
  if (d.deviceId) j["deviceId"] = *d.deviceId;
  j["deviceModel"] = d.deviceModel;
  j["osVersion"] = d.osVersion;
  j["deviceName"] = d.deviceName;
  j["platform"] = d.platform;
}

void from_json(const nlohmann::json& j, OBDeviceDetails& d) {
  if (!j.is_object()) throw DecodingError(DecodingError::Code::typeMismatch, "OBDeviceDetails: expected an object");
  auto required = [&](const char* key) {
    auto it = j.find(key);
    if (it == j.end()) throw DecodingError(DecodingError::Code::keyNotFound, std::string("OBDeviceDetails: missing ") + key);
    if (!it->is_string()) throw DecodingError(DecodingError::Code::typeMismatch, std::string("OBDeviceDetails: ") + key);
    return it->get<std::string>();
  };
  std::optional<std::string> id;
  if (auto it = j.find("deviceId"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw DecodingError(DecodingError::Code::typeMismatch, "OBDeviceDetails: deviceId");
    id = it->get<std::string>();
  }
  d = OBDeviceDetails(id, required("deviceModel"), required("osVersion"), required("deviceName"), required("platform"));
}

const OBDeviceProtocol& OBDevice::shared() {
  static const OBDevice device;
  return device;
}

OBDevice::OBDevice(std::shared_ptr<const platform::DeviceSources> sources)
    : sources_(sources ? std::move(sources) : std::make_shared<platform::LiveDeviceSources>()) {}

std::optional<std::string> OBDevice::getDeviceId() const {
  auto machine = sources_->machineId();
  if (!machine) return std::nullopt;
  return platform::appSpecificMachineId(*machine, kApplicationId);
}

std::string OBDevice::deviceModel() const { return sources_->productName().value_or(""); }

std::string OBDevice::osVersion() const {
  const auto release = sources_->osRelease();
  if (auto it = release.find("VERSION_ID"); it != release.end()) {
    if (auto v = threePartVersion(it->second)) return *v;
  }
  return threePartVersion(sources_->kernelRelease()).value_or("0.0.0");
}

std::string OBDevice::deviceName() const { return sources_->hostName().value_or("Mac"); }

std::optional<std::string> threePartVersion(const std::string& text) {
  long parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (count < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    long n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      n = std::min(n * 10 + (text[i] - '0'), 999'999'999L);
      ++i;
    }
    parts[count++] = n;
    if (i < text.size() && text[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  if (count == 0) return std::nullopt;
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

}  // namespace ob
