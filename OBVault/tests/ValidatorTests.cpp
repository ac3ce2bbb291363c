// Vault input validation: names, passwords, confirmation, strength rules, existing names.
#include <gtest/gtest.h>

#include "OBVault/Runners/RunnerServices.h"
#include "OBVault/Validation/VaultValidator.h"

namespace ob::vault {
namespace {

using C = VaultValidationError::Code;
const auto& V = VaultValidator::shared;

std::optional<std::string> key(C c) { return VaultValidationError(c).localizationKey(); }

TEST(VaultValidator, NameCases) {
  struct Case {
    std::string name;
    std::optional<C> error;  // nothing: valid
    std::string message = {};
  };
  const Case cases[] = {
      {"  MyVault  ", std::nullopt},
      {"My \t\n  Vault", std::nullopt},
      {"\nMyVault\n", std::nullopt},  // line breaks collapse to one space but are not trimmed
      {"   ", C::vaultNameEmpty, "Vault name cannot be empty"},
      {"\n\n", C::vaultNameTooShort},
      {"ab", C::vaultNameTooShort, "Vault name must be at least 3 characters long"},
      {"abc", std::nullopt},
      {std::string(50, 'a'), std::nullopt},
      {std::string(51, 'a'), C::vaultNameTooLong, "Vault name cannot exceed 50 characters"},
      {"\xe4\xb8\xad\xe6\x96\x87", C::vaultNameTooShort},  // two Chinese characters: length first
      {"Caf\xc3\xa9", C::vaultNameInvalidCharacters,
       "Accents and special characters aren\u2019t supported. Use plain letters."},
      {"Vault\xf0\x9f\x94\x92", C::vaultNameInvalidCharacters},
      {"My/Vault", C::vaultNameInvalidCharacters},
      {"test\x01vault", C::vaultNameInvalidCharacters},
      {".hidden", C::vaultNameInvalidPrefixSuffix, "Vault name cannot start or end with '.' or '__'"},
      {"hidden.", C::vaultNameInvalidPrefixSuffix},
      {"__abc", C::vaultNameInvalidPrefixSuffix},
      {"abc__", C::vaultNameInvalidPrefixSuffix},
      {"_abc", std::nullopt},
      {"a.b__c", std::nullopt},
      {"CON", C::vaultNameReserved, "'CON' is a reserved system name"},
      {"con", C::vaultNameReserved, "'con' is a reserved system name"},
      {"Con", C::vaultNameReserved},
      {"COM10", std::nullopt},
      {"CON1", std::nullopt},
      {"Valid_Vault-123", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = V().validateVaultName(c.name);
    EXPECT_EQ(r.isValid, !c.error);
    if (c.error) {
      EXPECT_EQ(r.localizationKey, key(*c.error));
      if (!c.message.empty()) EXPECT_EQ(r.errorMessage, c.message);
    } else {
      EXPECT_EQ(r, VaultValidationResult::success());
    }
  }
  EXPECT_EQ(V().formatVaultName("\nMy\u2028Vault\n"), " My Vault ");
}

TEST(VaultValidator, PasswordCases) {
  const std::string strong = "Aa1!aaaa";
  struct Case {
    std::string password;
    std::optional<C> existing, fresh;
  };
  const Case cases[] = {
      {"", C::passwordEmpty, C::passwordEmpty},
      {"Aa1!aaa", C::passwordTooShort, C::passwordTooWeak},
      {strong, std::nullopt, std::nullopt},
      {"Aa1 aaaa", std::nullopt, C::passwordTooWeak},  // white space is not a special character
      {"Aa\xd9\xa3!aaaa", std::nullopt, std::nullopt},  // an Arabic-Indic digit is a digit
      {"Aa1!" + std::string(46, 'a'), std::nullopt, std::nullopt},
      {"Aa1!" + std::string(47, 'a'), C::passwordTooLong, C::passwordTooLong},
      {"brightmoose4707", std::nullopt, C::passwordTooWeak},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto e = V().validatePassword(c.password);
    auto n = V().validateNewPassword(c.password);
    EXPECT_EQ(e.localizationKey, c.existing ? key(*c.existing) : std::nullopt);
    EXPECT_EQ(n.localizationKey, c.fresh ? key(*c.fresh) : std::nullopt);
  }
  EXPECT_EQ(V().validatePassword(std::string(51, 'a')).errorMessage, "Password cannot exceed 50 characters");
  EXPECT_EQ(PasswordStrengthPolicy::unmetRules(""), PasswordStrength::allCases());
  EXPECT_EQ(PasswordStrength::localizationKey(PasswordStrengthRule::specialCharacter),
            "password_strength.rule.special_character");
}

TEST(VaultValidator, ConfirmationAndForms) {
  EXPECT_EQ(V().validateConfirmPassword("", "").localizationKey, key(C::confirmPasswordEmpty));
  EXPECT_TRUE(V().validateConfirmPassword("Caf\x65\xcc\x81", "Caf\xc3\xa9").isValid);  // composed vs decomposed
  EXPECT_EQ(V().validateConfirmPassword("abc", "ABC").localizationKey, key(C::passwordMismatch));
  auto form = V().validateVaultCreation({"", "", ""});
  EXPECT_FALSE(form.isFormValid());
  EXPECT_EQ(form.vaultName.localizationKey, key(C::vaultNameEmpty));
  EXPECT_EQ(form.password.localizationKey, key(C::passwordEmpty));
  EXPECT_EQ(form.confirmPassword.localizationKey, key(C::confirmPasswordEmpty));
  auto change = V().validateVaultChangePass({"short", "Aa1!aaaa", "Aa1!aaaa"});
  EXPECT_EQ(change.currentPassword.localizationKey, key(C::passwordTooShort));
  EXPECT_TRUE(change.newPassword.isValid && change.confirmPassword.isValid);
  EXPECT_EQ(VaultValidationError(C::vaultNameExistsWithANotRestoredVault).localizationKey(),
            "create_vault.error.vault_name_dubplicated_with_a_not_restorted_vault");
}

TEST(VaultValidator, NameAgainstExistingVaults) {
  VaultServices::install({std::make_shared<FixedSession>(User{"u"}, "w1", std::nullopt)});
  VaultConfig mine{"1", "MyVault", "", "w1"};
  VaultConfig other{"2", "Elsewhere", "", "w2"};
  std::vector<VaultConfig> configs{mine, other};
  EXPECT_TRUE(V().validateVaultNameExists("MyVault", configs).isValid);  // a Shadow Layer
  auto r = V().validateVaultNameExists("myvault", configs);
  EXPECT_EQ(r.localizationKey, key(C::vaultNameExistsInSensitive));
  EXPECT_EQ(r.errorMessage, "Vault name in use. Please choose 'MyVault' or pick another.");
  EXPECT_TRUE(V().validateVaultNameExists("Elsewhere", configs).isValid);
  configs[0].isNotRestored = true;
  EXPECT_EQ(V().validateVaultNameExists("MyVault", configs).localizationKey,
            key(C::vaultNameExistsWithANotRestoredVault));
  EXPECT_EQ(V().validateVaultNameExists("myvault", configs).localizationKey, key(C::vaultNameExistsInSensitive));
  std::vector<VaultConfig> twins{{"1", "Data", "", "w1"}, {"2", "DATA", "", "w1"}};
  EXPECT_EQ(V().validateVaultNameExists("DATA", twins).errorMessage,
            "Vault name in use. Please choose 'Data' or pick another.");
  EXPECT_TRUE(V().validateVaultNameExists("x", {}).isValid);
  VaultServices::install({});
}

}  // namespace
}  // namespace ob::vault

#include <sstream>

#include "OBVault/Runners/ValidationRunners.h"

namespace ob::vault {
namespace {

TEST(ValidationRunners, KeyComparisonAndForms) {
  std::ostringstream out;
  ErrorMessageValidationExample(out).runAllErrorMessageValidation();
  const std::string text = out.str();
  EXPECT_NE(text.find("   ❌ Control characters: create_vault.error.vault_name_special_chars\n"
                      "      Expected: create_vault.error.vault_name_control_chars\n"
                      "      Got: create_vault.error.vault_name_special_chars\n"),
            std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
  std::size_t crosses = 0;
  for (std::size_t p = text.find("   ❌"); p != std::string::npos; p = text.find("   ❌", p + 1)) ++crosses;
  EXPECT_EQ(crosses, 1u);  // every other row matches
  EXPECT_NE(text.find("Form Valid: ❌ No\nVault Name Error: create_vault.error.vault_name_empty\n"
                      "Password Error: create_vault.error.password_empty\n"
                      "Confirm Password Error: create_vault.error.confirm_password_empty\n"),
            std::string::npos);

  std::ostringstream examples;
  VaultValidationExample e(examples);
  e.examplePasswordValidation();
  e.exampleVaultCreationValidation();
  const std::string ex = examples.str();
  EXPECT_NE(ex.find("Password cannot exceed 50 characters"), std::string::npos);
  EXPECT_NE(ex.find("'*****************' → ✅ Valid: No issues"), std::string::npos);  // the sample password
  EXPECT_EQ(ex.find("BrightMoose"), std::string::npos);                              // never printed
  std::size_t notValid = 0;
  for (std::size_t p = ex.find("Form Valid: ❌ No"); p != std::string::npos; p = ex.find("Form Valid: ❌ No", p + 1))
    ++notValid;
  EXPECT_EQ(notValid, 6u);
}

}  // namespace
}  // namespace ob::vault
