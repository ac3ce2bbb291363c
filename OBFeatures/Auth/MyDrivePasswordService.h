#pragma once
// Passwords of the personal drive vault and of drive-share slots, derived from the user id
// with HKDF-SHA512 so every device of the user computes the same one. The labels are fixed:
// vaults made with them open with no other. Note: the derivation has no secret input, so
// what protects the drive is the vault seed, not this password. Stateless; any thread.

#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob::features {

class MyDrivePasswordService {
 public:
  static constexpr const char* DriveNamePrefix = "My Drive";
  static const Bytes& MyDriveKdfInfo();     // "my-drive-password"
  static const Bytes& DriveShareKdfInfo();  // "drive-share-derived-password"

  /// 64 lower-case hex characters; a derivation failure throws (never answers the user id).
  static std::string generatePassword(const std::string& userId, const Bytes& kdfInfo);
  /// "My Drive (" + a random upper-case UUID + ")".
  static std::string generateDriveName();
};

}  // namespace ob::features
