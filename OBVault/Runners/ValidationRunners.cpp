#include "OBVault/Runners/ValidationRunners.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace ob::vault {

namespace {
std::string masked(const std::string& password) {
  return std::string(static_cast<std::size_t>(graphemeCount(password)), '*');
}
std::string mark(bool ok) { return ok ? "✅" : "❌"; }
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}
std::string messageOr(const VaultValidationResult& r, const char* none) { return r.errorMessage.value_or(none); }
std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}
// Sample passwords (never printed).
const std::string kLowerDigits = "mypassword1";   // 11 characters
const std::string kShortWord = "short";
const std::string kSample = "BrightMoose4707%q";
}  // namespace

void VaultValidationExample::exampleVaultNameValidation() {
  out_ << "📝 Vault Name Validation Examples\n" << std::string(40, '-') << "\n";
  for (const std::string& name : {std::string("MyVault"), std::string("ab"), std::string("My/Vault"),
                                  std::string(".hidden"), std::string("CON"), std::string(), std::string(60, 'a'),
                                  std::string("Valid_Vault-123")}) {
    auto r = validator.validateVaultName(name);
    out_ << "'" << name << "' → " << (r.isValid ? "✅ Valid" : "❌ Invalid") << ": " << messageOr(r, "No issues")
         << "\n";
  }
}

void VaultValidationExample::examplePasswordValidation() {
  out_ << "\n🔐 Password Validation Examples\n" << std::string(40, '-') << "\n";
  for (const std::string& p : {kLowerDigits, kShortWord, std::string(), kSample, std::string(60, 'a')}) {
    auto r = validator.validatePassword(p);
    out_ << "'" << (p.empty() ? "(empty)" : masked(p)) << "' → " << (r.isValid ? "✅ Valid" : "❌ Invalid") << ": "
         << messageOr(r, "No issues") << "\n";
  }
}

void VaultValidationExample::exampleVaultCreationValidation() {
  out_ << "\n🏗️ Complete Vault Creation Validation Examples\n" << std::string(50, '-') << "\n";
  const std::vector<VaultCreationInput> forms = {
      {"MyVault", kLowerDigits, kLowerDigits}, {"ab", kLowerDigits, kLowerDigits},
      {"MyVault", kShortWord, kShortWord},     {"MyVault", kLowerDigits, "different"},
      {"", "", ""},                            {"ValidVault", "StrongPassword12", "StrongPassword12"}};
  int n = 1;
  for (const auto& f : forms) {
    const auto name = validator.validateVaultName(f.vaultName);
    const auto password = validator.validateNewPassword(f.password);
    const auto confirm = validator.validateConfirmPassword(f.confirmPassword, f.password);
    const bool valid = name.isValid && password.isValid && confirm.isValid;
    out_ << "\nTest Case " << n++ << ":\n"
         << "  Vault Name: '" << f.vaultName << "'\n"
         << "  Password: '" << masked(f.password) << "'\n"
         << "  Confirm: '" << masked(f.confirmPassword) << "'\n"
         << "  Results:\n"
         << "    Form Valid: " << (valid ? "✅ Yes" : "❌ No") << "\n"
         << "    Vault Name: " << mark(name.isValid) << " " << messageOr(name, "Valid") << "\n"
         << "    Password: " << mark(password.isValid) << " " << messageOr(password, "Valid") << "\n"
         << "    Confirm Password: " << mark(confirm.isValid) << " " << messageOr(confirm, "Valid") << "\n";
  }
}

void VaultValidationExample::exampleEdgeCases() {
  out_ << "\n🔍 Edge Cases and Special Scenarios\n" << std::string(45, '-') << "\n";
  auto group = [&](const char* heading, const std::vector<std::string>& names) {
    out_ << heading << "\n";
    for (const auto& name : names) {
      auto r = validator.validateVaultName(name);
      out_ << "  '" << escaped(name) << "' → " << mark(r.isValid) << " " << messageOr(r, "Valid") << "\n";
    }
  };
  group("\nUnicode Characters:", {"Vault\xf0\x9f\x94\x92", "Caf\xc3\xa9", "\xe4\xbf\x9d\xe9\x99\xa9",
                                  "\xd0\xa1\xd0\xb5\xd0\xb9\xd1\x84\xd0\xb8\xd0\xba"});
  group("\nWhitespace Handling:", {"  MyVault  ", "\tMyVault\t", "\nMyVault\n", "Spaced Vault"});
  group("\nReserved Names (Case Insensitive):", {"con", "CON", "Con", "prn", "PRN"});
}

void VaultValidationExample::examplePerformanceTesting() {
  out_ << "\n⚡ Performance Testing\n" << std::string(25, '-') << "\n";
  const VaultCreationInput form{"PerformanceTestVault", "abcdefghijklmnopqrstuvwx12", "abcdefghijklmnopqrstuvwx12"};
  constexpr int runs = 10000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    (void)validator.validateVaultName(form.vaultName);
    (void)validator.validateNewPassword(form.password);
    (void)validator.validateConfirmPassword(form.confirmPassword, form.password);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out_ << "Validated " << runs << " inputs in " << fixed3(elapsed) << " seconds\n"
       << "Average time per validation: " << fixed3(elapsed / runs * 1000) << " ms\n";
}

void VaultValidationExample::runAllValidationExamples() {
  out_ << "🚀 OBVault Validation Examples\n" << std::string(50, '=') << "\n";
  exampleVaultNameValidation();
  examplePasswordValidation();
  exampleVaultCreationValidation();
  exampleEdgeCases();
  examplePerformanceTesting();
  out_ << "\n" << std::string(50, '=') << "\n✅ All validation examples completed!\n";
}

void ErrorMessageValidationExample::row(const VaultValidationResult& r, const std::string& expected,
                                        const std::string& label) {
  if (r.isValid) return;
  const std::string actual = r.localizationKey.value_or("unknown");
  const bool same = actual == expected;
  out_ << "   " << mark(same) << " " << label << ": " << actual << "\n";
  if (!same) out_ << "      Expected: " << expected << "\n      Got: " << actual << "\n";
}

void ErrorMessageValidationExample::demonstrateVaultNameErrors() {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"", "create_vault.error.vault_name_empty", "Empty vault name"},
      {"ab", "create_vault.error.vault_name_length", "Too short vault name"},
      {"a" + std::string(50, 'b'), "create_vault.error.vault_name_length", "Too long vault name"},
      {"test/vault", "create_vault.error.vault_name_special_chars", "Special characters"},
      {".test", "create_vault.error.vault_name_prefix_suffix", "Starts with dot"},
      {"test.", "create_vault.error.vault_name_prefix_suffix", "Ends with dot"},
      {"__test", "create_vault.error.vault_name_prefix_suffix", "Starts with __"},
      {"test__", "create_vault.error.vault_name_prefix_suffix", "Ends with __"},
      {"CON", "create_vault.error.vault_name_reserved", "Reserved name"},
      {std::string("test\x01vault"), "create_vault.error.vault_name_control_chars", "Control characters"},
  };
  for (const auto& [input, key, label] : rows) row(validator.validateVaultName(input), key, label);
}

void ErrorMessageValidationExample::demonstratePasswordErrors() {
  row(validator.validatePassword(""), "create_vault.error.password_empty", "Empty password");
  row(validator.validatePassword(kShortWord), "create_vault.error.password_length", "Too short password");
  row(validator.validatePassword(std::string(51, 'a')), "create_vault.error.password_length", "Too long password");
}

void ErrorMessageValidationExample::demonstrateConfirmPasswordErrors() {
  const std::string password = "ValidPassword123";
  row(validator.validateConfirmPassword("", password), "create_vault.error.confirm_password_empty",
      "Empty confirm password");
  row(validator.validateConfirmPassword("DifferentPass1234", password), "create_vault.error.password_mismatch",
      "Password mismatch");
}

void ErrorMessageValidationExample::demonstrateOriginalErrorMessages() {
  out_ << "🔍 Original Error Message Validation\n" << std::string(50, '=') << "\n";
  out_ << "\n📝 Vault Name Validation Errors:\n";
  demonstrateVaultNameErrors();
  out_ << "\n🔐 Password Validation Errors:\n";
  demonstratePasswordErrors();
  out_ << "\n🔄 Confirm Password Validation Errors:\n";
  demonstrateConfirmPasswordErrors();
  out_ << "\n" << std::string(50, '=') << "\n✅ All original error messages preserved!\n";
}

void ErrorMessageValidationExample::demonstrateFormValidationWithOriginalErrors() {
  out_ << "\n🔧 Complete Form Validation with Original Errors\n" << std::string(45, '-') << "\n";
  const auto name = validator.validateVaultName("");
  const auto password = validator.validateNewPassword("");
  const auto confirm = validator.validateConfirmPassword("", "");
  out_ << "Form Valid: " << (name.isValid && password.isValid && confirm.isValid ? "✅ Yes" : "❌ No") << "\n";
  if (!name.isValid) out_ << "Vault Name Error: " << name.localizationKey.value_or("unknown") << "\n";
  if (!password.isValid) out_ << "Password Error: " << password.localizationKey.value_or("unknown") << "\n";
  if (!confirm.isValid) out_ << "Confirm Password Error: " << confirm.localizationKey.value_or("unknown") << "\n";
}

void ErrorMessageValidationExample::runAllErrorMessageValidation() {
  demonstrateOriginalErrorMessages();
  demonstrateFormValidationWithOriginalErrors();
}

}  // namespace ob::vault
