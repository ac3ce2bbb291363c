#include "OBFeatures/Auth/MyDrivePasswordService.h"

#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/Crypto/SecurityPrimitives.h"

namespace ob::features {

const Bytes& MyDrivePasswordService::MyDriveKdfInfo() {
  static const Bytes info = toBytes(view("my-drive-password"));
  return info;
}

const Bytes& MyDrivePasswordService::DriveShareKdfInfo() {
  static const Bytes info = toBytes(view("drive-share-derived-password"));
  return info;
}

std::string MyDrivePasswordService::generatePassword(const std::string& userId, const Bytes& kdfInfo) {
  const SecureBytes key = security::primitives::hkdfSha512(view(userId), std::nullopt, kdfInfo, 32);
  return hexEncodedString(key);
}

std::string MyDrivePasswordService::generateDriveName() {
  SecureBytes id = security::primitives::randomBytes(16);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string uuid;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid.push_back('-');
    uuid.push_back(hex[id[i] >> 4]);
    uuid.push_back(hex[id[i] & 15]);
  }
  return std::string(DriveNamePrefix) + " (" + uuid + ")";
}

}  // namespace ob::features
