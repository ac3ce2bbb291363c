#pragma once
// Entry points of the security module's runners for the `ombrix` program (0 on success).
#include <string>
#include <vector>

namespace ob::security {

/// The facade's self-test; its report goes to the log. Checks the example vault file.
int runSecuritySelfTest(const std::vector<std::string>& args);
/// The vault-format demonstration and the five format tests, printed.
int runVaultFormatRunners(const std::vector<std::string>& args);
/// The verification-code examples, printed. An optional argument is a public-key text to show.
int runVerificationCodeExamples(const std::vector<std::string>& args);

}  // namespace ob::security
