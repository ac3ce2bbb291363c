#pragma once
// Verification codes that two people or devices compare to confirm they hold the same key
// material. Both the code and the correct number are pure functions of the hash text; only
// the decoy options are random. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

struct VerificationOptions;

class HashVerificationCodeGenerator {
 public:
  /// The HMAC message of the secure code: 17 ASCII characters, fixed in every build.
  static constexpr const char* secureCodeLabel = "OmbrixVerifyCode1";

  static std::string generateSecureVerificationCode(const std::string& hash, int groupCount, int digitsPerGroup,
                                                    const std::string& separator);
  static std::string generateVerificationCode(const std::string& hash, int groupCount, int digitsPerGroup,
                                              const std::string& separator);
  static std::string generateShortCode(const std::string& hash);
  static std::string generateLongCode(const std::string& hash);
  static bool verifyMatch(const std::string& hash1, const std::string& hash2);
  static VerificationOptions generateVerificationCodeOptions(const std::string& hash);

  /// The bytes a hash text stands for: its hex value when it is hex (blanks ignored), else
  /// its UTF-8 bytes.
  static Bytes inputBytes(const std::string& hash);
  static std::int64_t generateNumber(const std::string& hash, std::int64_t min, std::int64_t max);
  /// A uniform draw from [min, max] out of the system's secure random source, without bias.
  static std::int64_t secureUniform(std::int64_t min, std::int64_t max);
};

}  // namespace ob::security
