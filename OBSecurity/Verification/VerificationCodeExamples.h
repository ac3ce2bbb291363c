#pragma once
// Developer examples of the verification codes: how a code is made from a hash text, shown,
// compared and packed, and how the correct-number options behave. They print to the given
// stream and keep no state.
#include <cstdio>
#include <string>

namespace ob::security {

struct VerificationCodeExample {
  static void runExamples(std::FILE* out = stdout);
  static void example1BasicUsage(std::FILE* out = stdout);
  static void example2PublicKeyVerification(std::FILE* out = stdout);
  static void example3DifferentFormats(std::FILE* out = stdout);
  static void example4Consistency(std::FILE* out = stdout);
};

struct RealWorldUsageExample {
  static void displayPublicKeyVerificationCode(const std::string& userId, const std::string& publicKey,
                                               std::FILE* out = stdout);
  static bool verifyPublicKeysMatch(const std::string& localPublicKey, const std::string& remotePublicKey,
                                    std::FILE* out = stdout);
  static std::string generateQRCodeData(const std::string& publicKey, std::FILE* out = stdout);
};

struct VerificationCodeOptionsExample {
  static void run(std::FILE* out = stdout);
  static void simulateUserSelection(std::FILE* out = stdout);
};

}  // namespace ob::security
