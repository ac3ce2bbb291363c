#include "Ombrix/Runners.h"

#include "OBCore/Diagnostics/CoreDemo.h"
#include "OBCore/SharedNotifications/SharedNotificationsRunner.h"
#include "OBFeatures/Runners/SSORunners.h"
#include "OBSecurity/Runners/SecurityRunners.h"
#include "OBSync/Diagnostics/RequestDiagnostics.h"
#include "OBSync/Exchange/OBExchainService.h"
#include "OBVault/Runners/VaultRunners.h"
#include "OBi18n/Runners/I18nRunners.h"

// One line per runner; each module keeps its runner's code in its own folder.
namespace ob::app {

const std::vector<Runner>& allRunners() {
  static const std::vector<Runner> runners = {
      {"core-demo", "bundle configuration, device, a log record and where the logs are", true, &ob::runCoreDemo},
      {"security-selftest", "security facade self-test and vault header demonstrations (log)", true, ob::security::runSecuritySelfTest},
      {"vault-format", "vault file header demonstration and format tests", true, ob::security::runVaultFormatRunners},
      {"vault-demo", "vault container example, clean-up and quick test in a throw-away workspace [PASSWORD]", false,
       ob::vault::runVaultRunners},
      {"l10n-sync", "remote translation sync once: URL LANG (prints state, key count, languages)", false, ob::i18n::runL10nSync},
      {"l10n-keys", "translation key constants as a C++ header: INPUT (.csv or .json) [OUTPUT]", false, ob::i18n::runL10nKeys},
      {"verification-codes", "verification code examples [PUBLIC_KEY_TEXT]", true, ob::security::runVerificationCodeExamples},
      {"callback-listener", "the running instance's end of `ombrix open-url`: routes sign-in URLs [--count N]", false,
       ob::features::runCallbackListener},
      {"sync-curl", "curl commands and Postman collection for the registry API [all|examples|errors|performance|collection]",
       false, ob::sync::runSyncCurlCommands},
      {"sync-selftests", "registry response parsing and vault-creation request self-tests", false, ob::sync::runSyncSelfTests},
      {"transfer-pairing", "two-minute pairing window rounding self-test (log)", true, ob::sync::runTransferPairingSelfTest},
      {"shared-notifications", "cross-process notifications: send KIND ... | listen [--count N] [--vault NAME]", false, &ob::runSharedNotifications},
  };
  return runners;
}

}  // namespace ob::app
