#include "Ombrix/Runners.h"

#include "OBSecurity/Runners/SecurityRunners.h"

// One line per runner; each module keeps its runner's code in its own folder.
namespace ob::app {

const std::vector<Runner>& allRunners() {
  static const std::vector<Runner> runners = {
      {"security-selftest", "security facade self-test and vault header demonstrations (log)", true, ob::security::runSecuritySelfTest},
      {"vault-format", "vault file header demonstration and format tests", true, ob::security::runVaultFormatRunners},
      {"verification-codes", "verification code examples [PUBLIC_KEY_TEXT]", true, ob::security::runVerificationCodeExamples},
  };
  return runners;
}

}  // namespace ob::app
