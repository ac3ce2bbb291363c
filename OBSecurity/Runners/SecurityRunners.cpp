#include "OBSecurity/Runners/SecurityRunners.h"

#include <cstdio>

#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Runners/VaultFormatRunners.h"
#include "OBSecurity/Verification/VerificationCodeExamples.h"

namespace ob::security {

int runSecuritySelfTest(const std::vector<std::string>&) {
  auto& sec = OBSecurity::shared();
  sec.test();
  sec.demonstrateVaultFormat();
  const auto file = sec.createVaultFileExample();
  const bool ok = file && file->size() == 3104;
  std::printf("security self-test: %s (the report is in the log when \"enableLogger\" is on)\n",
              ok ? "example vault file of 3104 bytes built and verified" : "FAILED to build the example vault file");
  return ok ? 0 : 1;
}

int runVaultFormatRunners(const std::vector<std::string>&) {
  VaultFormatDemo::runDemo();
  std::printf("\n");
  VaultFormatTest::runAllTests();
  return 0;
}

int runVerificationCodeExamples(const std::vector<std::string>& args) {
  VerificationCodeExample::runExamples();
  const std::string key = args.empty() ? "MCowBQYDK2VwAyEAexamplePublicKeyTextForTheDemo=" : args[0];
  RealWorldUsageExample::displayPublicKeyVerificationCode("example-user", key);
  RealWorldUsageExample::verifyPublicKeysMatch(key, key);
  RealWorldUsageExample::verifyPublicKeysMatch(key, key + "x");
  RealWorldUsageExample::generateQRCodeData(key);
  VerificationCodeOptionsExample::run();
  VerificationCodeOptionsExample::simulateUserSelection();
  return 0;
}

}  // namespace ob::security
