#pragma once
// Checks of what a user types when creating a vault or changing its password.
//
// Checks never throw: each returns a `VaultValidationResult`, a failure carrying the English
// text and the localisation key of its `VaultValidationError` case. Within a field the first
// failing rule decides. Lengths count user-perceived characters (grapheme clusters);
// character classes use Unicode properties (ICU); confirmation compares under canonical
// equivalence (NFC). The configuration is immutable, so checks may run concurrently.

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OBVault/Services/VaultServices.h"

namespace ob::vault {

class VaultValidationError : public std::exception {
 public:
  enum class Code {
    vaultNameTooShort,
    vaultNameTooLong,
    vaultNameInvalidCharacters,
    vaultNameReserved,
    passwordTooShort,
    passwordTooLong,
    validationFailed,
    vaultNameExistsInSensitive,
    vaultNameExistsWithANotRestoredVault,
    vaultNameEmpty,
    vaultNameInvalidPrefixSuffix,
    vaultNameControlCharacters,
    passwordEmpty,
    passwordTooWeak,
    confirmPasswordEmpty,
    passwordMismatch,
    invalidInput,
  };
  explicit VaultValidationError(Code code, std::int64_t number = 0, std::string text = {});
  static VaultValidationError vaultNameTooShort(std::int64_t minimum) { return VaultValidationError(Code::vaultNameTooShort, minimum); }
  static VaultValidationError vaultNameTooLong(std::int64_t maximum) { return VaultValidationError(Code::vaultNameTooLong, maximum); }
  static VaultValidationError passwordTooShort(std::int64_t minimum) { return VaultValidationError(Code::passwordTooShort, minimum); }
  static VaultValidationError passwordTooLong(std::int64_t maximum) { return VaultValidationError(Code::passwordTooLong, maximum); }
  static VaultValidationError withText(Code code, std::string text) { return VaultValidationError(code, 0, std::move(text)); }

  Code code() const noexcept { return code_; }
  std::string localizationKey() const;
  std::string errorDescription() const;
  bool isWarning() const { return false; }
  const char* what() const noexcept override { return description_.c_str(); }
  bool operator==(const VaultValidationError& o) const {
    return code_ == o.code_ && number_ == o.number_ && text_ == o.text_;
  }

 private:
  Code code_;
  std::int64_t number_;
  std::string text_;
  std::string description_;
};

struct VaultValidationResult {
  bool isValid = true;
  std::optional<std::string> errorMessage;
  bool isWarning = false;
  std::optional<std::string> localizationKey;

  static VaultValidationResult success() { return {}; }
  static VaultValidationResult failure(std::string message, std::string key) {
    return {false, std::move(message), false, std::move(key)};
  }
  static VaultValidationResult warning(std::string message, std::string key) {
    return {true, std::move(message), true, std::move(key)};
  }
  static VaultValidationResult from(const VaultValidationError& e) {
    return failure(e.errorDescription(), e.localizationKey());
  }
  bool operator==(const VaultValidationResult&) const = default;
};

struct VaultCreationInput {
  std::string vaultName, password, confirmPassword;
  bool operator==(const VaultCreationInput&) const = default;
};
struct VaultChangePassInput {
  std::string currentPassword, newPassword, confirmPassword;
  bool operator==(const VaultChangePassInput&) const = default;
};

struct VaultCreationValidationResult {
  VaultValidationResult vaultName, password, confirmPassword;
  bool isFormValid() const { return vaultName.isValid && password.isValid && confirmPassword.isValid; }
  bool hasWarnings() const { return vaultName.isWarning || password.isWarning || confirmPassword.isWarning; }
  static VaultCreationValidationResult allValid() { return {}; }
  bool operator==(const VaultCreationValidationResult&) const = default;
};
struct VaultChangePassValidationResult {
  VaultValidationResult currentPassword, newPassword, confirmPassword;
  bool isFormValid() const { return currentPassword.isValid && newPassword.isValid && confirmPassword.isValid; }
  bool hasWarnings() const { return currentPassword.isWarning || newPassword.isWarning || confirmPassword.isWarning; }
  static VaultChangePassValidationResult allValid() { return {}; }
  bool operator==(const VaultChangePassValidationResult&) const = default;
};

enum class PasswordStrengthRule { minLength, uppercase, lowercase, digit, specialCharacter };

struct PasswordStrength {
  static constexpr std::int64_t minimumLength = 8;
  static const std::vector<PasswordStrengthRule>& allCases();
  static bool isSatisfied(PasswordStrengthRule rule, const std::string& password);
  static std::string localizationKey(PasswordStrengthRule rule);
};

struct PasswordStrengthPolicy {
  static bool isStrong(const std::string& password);
  static std::vector<PasswordStrengthRule> unmetRules(const std::string& password);
};

class VaultValidator {
 public:
  struct ValidationConfiguration {
    std::int64_t minVaultNameLength = 3;
    std::int64_t maxVaultNameLength = 50;
    std::int64_t minPasswordLength = 8;
    std::int64_t maxPasswordLength = 50;
    std::set<std::string> forbiddenCharacters{"\\", "/", "?", ":", "\"", "<", ">", "|"};
    std::set<std::string> reservedNames{"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  };

  static const VaultValidator& shared();
  VaultValidator();
  explicit VaultValidator(ValidationConfiguration configuration) : configuration(std::move(configuration)) {}

  std::string formatVaultName(const std::string& name) const;
  VaultValidationResult validateVaultName(const std::string& name) const;
  VaultValidationResult validatePassword(const std::string& password) const;
  VaultValidationResult validateNewPassword(const std::string& password) const;
  VaultValidationResult validateConfirmPassword(const std::string& confirmation, const std::string& password) const;
  VaultCreationValidationResult validateVaultCreation(const VaultCreationInput& input) const;
  VaultChangePassValidationResult validateVaultChangePass(const VaultChangePassInput& input) const;
  /// `name` as `formatVaultName` returned it; compared with the configurations of the
  /// signed-in user's current workspace.
  VaultValidationResult validateVaultNameExists(const std::string& name, const std::vector<VaultConfig>& configs) const;

  const ValidationConfiguration configuration;
};

/// User-perceived characters of UTF-8 text.
std::int64_t graphemeCount(const std::string& text);

}  // namespace ob::vault
