#include "OBVault/Validation/VaultValidator.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace ob::vault {

namespace {

icu::UnicodeString u(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }
std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

/// The grapheme clusters of a text.
std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {  // fall back to code points
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
      out.emplace_back(text, i, text.moveIndex32(i, 1) - i);
    return out;
  }
  it->setText(text);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.emplace_back(text, start, end - start);
  return out;
}

bool isSingleScalar(const icu::UnicodeString& c) { return c.countChar32() == 1; }
UChar32 firstScalar(const icu::UnicodeString& c) { return c.char32At(0); }
icu::UnicodeString upper(icu::UnicodeString c) { return c.toUpper(icu::Locale::getRoot()); }
icu::UnicodeString lower(icu::UnicodeString c) { return c.toLower(icu::Locale::getRoot()); }

bool isUppercase(const icu::UnicodeString& c) {
  if (isSingleScalar(c) && u_hasBinaryProperty(firstScalar(c), UCHAR_UPPERCASE)) return true;
  const bool cased = isSingleScalar(c) ? u_hasBinaryProperty(firstScalar(c), UCHAR_CASED) : lower(c) != c;
  return upper(c) == c && cased;
}
bool isLowercase(const icu::UnicodeString& c) {
  if (isSingleScalar(c) && u_hasBinaryProperty(firstScalar(c), UCHAR_LOWERCASE)) return true;
  const bool cased = isSingleScalar(c) ? u_hasBinaryProperty(firstScalar(c), UCHAR_CASED) : upper(c) != c;
  return lower(c) == c && cased;
}
bool isNumeric(const icu::UnicodeString& c) {
  return u_getIntPropertyValue(firstScalar(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isLetter(const icu::UnicodeString& c) { return u_hasBinaryProperty(firstScalar(c), UCHAR_ALPHABETIC); }
bool isWhitespace(const icu::UnicodeString& c) { return u_hasBinaryProperty(firstScalar(c), UCHAR_WHITE_SPACE); }

bool isSeparator(UChar32 c) {
  const auto t = u_charType(c);
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}
/// The class of "\s": tab, line feed, form feed, carriage return and every separator.
bool isRegexSpace(UChar32 c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || isSeparator(c); }
bool isTrimmed(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

icu::UnicodeString nfc(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = n->normalize(s, status);
  return U_FAILURE(status) ? s : out;
}
bool canonicallyEqual(const std::string& a, const std::string& b) { return a == b || nfc(u(a)) == nfc(u(b)); }

const std::string kAllowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_. ";

}  // namespace

std::int64_t graphemeCount(const std::string& text) {
  return static_cast<std::int64_t>(characters(u(text)).size());
}

// MARK: Errors

VaultValidationError::VaultValidationError(Code code, std::int64_t number, std::string text)
    : code_(code), number_(number), text_(std::move(text)) {
  description_ = errorDescription();
}

std::string VaultValidationError::localizationKey() const {
  switch (code_) {
    case Code::vaultNameTooShort:
    case Code::vaultNameTooLong: return "create_vault.error.vault_name_length";
    case Code::vaultNameInvalidCharacters: return "create_vault.error.vault_name_special_chars";
    case Code::vaultNameReserved: return "create_vault.error.vault_name_reserved";
    case Code::passwordTooShort:
    case Code::passwordTooLong: return "create_vault.error.password_length";
    case Code::validationFailed: return "create_vault.error.validation_failed";
    case Code::vaultNameExistsInSensitive: return "create_vault.error.vault_name_sensitive_exists";
    case Code::vaultNameExistsWithANotRestoredVault:
      return "create_vault.error.vault_name_dubplicated_with_a_not_restorted_vault";
    case Code::vaultNameEmpty: return "create_vault.error.vault_name_empty";
    case Code::vaultNameInvalidPrefixSuffix: return "create_vault.error.vault_name_prefix_suffix";
    case Code::vaultNameControlCharacters: return "create_vault.error.vault_name_control_chars";
    case Code::passwordEmpty: return "create_vault.error.password_empty";
    case Code::passwordTooWeak: return "create_vault.error.password_weak";
    case Code::confirmPasswordEmpty: return "create_vault.error.confirm_password_empty";
    case Code::passwordMismatch: return "create_vault.error.password_mismatch";
    case Code::invalidInput: return "create_vault.error.invalid_input";
  }
  return {};
}

std::string VaultValidationError::errorDescription() const {
  const std::string n = std::to_string(number_);
  switch (code_) {
    case Code::vaultNameTooShort: return "Vault name must be at least " + n + " characters long";
    case Code::vaultNameTooLong: return "Vault name cannot exceed " + n + " characters";
    case Code::vaultNameInvalidCharacters: return "Accents and special characters aren\u2019t supported. Use plain letters.";
    case Code::vaultNameReserved: return "'" + text_ + "' is a reserved system name";
    case Code::passwordTooShort: return "Password must be at least " + n + " characters long";
    case Code::passwordTooLong: return "Password cannot exceed " + n + " characters";
    case Code::validationFailed: return "Validation failed: " + text_;
    case Code::vaultNameExistsInSensitive: return "Vault name in use. Please choose '" + text_ + "' or pick another.";
    case Code::vaultNameExistsWithANotRestoredVault:
      return "Vault already exists. Restore it before creating a Shadow Layer.";
    case Code::vaultNameEmpty: return "Vault name cannot be empty";
    case Code::vaultNameInvalidPrefixSuffix: return "Vault name cannot start or end with '.' or '__'";
    case Code::vaultNameControlCharacters: return "Vault name cannot contain control characters";
    case Code::passwordEmpty: return "Password cannot be empty";
    case Code::passwordTooWeak: return "Password is too weak";
    case Code::confirmPasswordEmpty: return "Please confirm your password";
    case Code::passwordMismatch: return "Passwords do not match";
    case Code::invalidInput: return "Invalid input provided";
  }
  return {};
}

// MARK: Strength

const std::vector<PasswordStrengthRule>& PasswordStrength::allCases() {
  static const std::vector<PasswordStrengthRule> all = {PasswordStrengthRule::minLength, PasswordStrengthRule::uppercase,
                                                        PasswordStrengthRule::lowercase, PasswordStrengthRule::digit,
                                                        PasswordStrengthRule::specialCharacter};
  return all;
}

bool PasswordStrength::isSatisfied(PasswordStrengthRule rule, const std::string& password) {
  const auto chars = characters(u(password));
  auto any = [&](auto pred) {
    for (const auto& c : chars)
      if (pred(c)) return true;
    return false;
  };
  switch (rule) {
    case PasswordStrengthRule::minLength: return static_cast<std::int64_t>(chars.size()) >= minimumLength;
    case PasswordStrengthRule::uppercase: return any(isUppercase);
    case PasswordStrengthRule::lowercase: return any(isLowercase);
    case PasswordStrengthRule::digit: return any(isNumeric);
    case PasswordStrengthRule::specialCharacter:
      return any([](const icu::UnicodeString& c) { return !isLetter(c) && !isNumeric(c) && !isWhitespace(c); });
  }
  return false;
}

std::string PasswordStrength::localizationKey(PasswordStrengthRule rule) {
  switch (rule) {
    case PasswordStrengthRule::minLength: return "password_strength.rule.min_length";
    case PasswordStrengthRule::uppercase: return "password_strength.rule.uppercase";
    case PasswordStrengthRule::lowercase: return "password_strength.rule.lowercase";
    case PasswordStrengthRule::digit: return "password_strength.rule.digit";
    case PasswordStrengthRule::specialCharacter: return "password_strength.rule.special_character";
  }
  return {};
}

bool PasswordStrengthPolicy::isStrong(const std::string& password) {
  for (auto rule : PasswordStrength::allCases())
    if (!PasswordStrength::isSatisfied(rule, password)) return false;
  return true;
}

std::vector<PasswordStrengthRule> PasswordStrengthPolicy::unmetRules(const std::string& password) {
  std::vector<PasswordStrengthRule> out;
  for (auto rule : PasswordStrength::allCases())
    if (!PasswordStrength::isSatisfied(rule, password)) out.push_back(rule);
  return out;
}

// MARK: Validator

VaultValidator::VaultValidator() : VaultValidator(ValidationConfiguration{}) {}

const VaultValidator& VaultValidator::shared() {
  static const VaultValidator instance;
  return instance;
}

std::string VaultValidator::formatVaultName(const std::string& name) const {
  const icu::UnicodeString text = u(name);
  int32_t start = 0, end = text.length();
  while (start < end && isTrimmed(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start && isTrimmed(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
  icu::UnicodeString out;
  bool inRun = false;
  for (int32_t i = start; i < end; i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (isRegexSpace(c)) {
      if (!inRun) out.append(static_cast<UChar>(' '));
      inRun = true;
    } else {
      out.append(c);
      inRun = false;
    }
  }
  return utf8(out);
}

VaultValidationResult VaultValidator::validateVaultName(const std::string& rawName) const {
  using C = VaultValidationError::Code;
  const std::string name = formatVaultName(rawName);
  if (name.empty()) return VaultValidationResult::from(VaultValidationError(C::vaultNameEmpty));
  const auto length = graphemeCount(name);
  if (length < configuration.minVaultNameLength)
    return VaultValidationResult::from(VaultValidationError::vaultNameTooShort(configuration.minVaultNameLength));
  if (length > configuration.maxVaultNameLength)
    return VaultValidationResult::from(VaultValidationError::vaultNameTooLong(configuration.maxVaultNameLength));
  std::string invalid;
  const icu::UnicodeString text = u(name);
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c >= 0x80 || kAllowed.find(static_cast<char>(c)) == std::string::npos) invalid += utf8(icu::UnicodeString(c));
  }
  if (!invalid.empty())
    return VaultValidationResult::from(VaultValidationError::withText(C::vaultNameInvalidCharacters, invalid));
  auto startsWith = [&](const std::string& p) { return name.rfind(p, 0) == 0; };
  auto endsWith = [&](const std::string& p) {
    return name.size() >= p.size() && name.compare(name.size() - p.size(), p.size(), p) == 0;
  };
  if (startsWith(".") || endsWith(".") || startsWith("__") || endsWith("__"))
    return VaultValidationResult::from(VaultValidationError(C::vaultNameInvalidPrefixSuffix));
  if (configuration.reservedNames.count(utf8(upper(u(name)))))
    return VaultValidationResult::from(VaultValidationError::withText(C::vaultNameReserved, name));
  return VaultValidationResult::success();
}

VaultValidationResult VaultValidator::validatePassword(const std::string& password) const {
  if (password.empty()) return VaultValidationResult::from(VaultValidationError(VaultValidationError::Code::passwordEmpty));
  const auto length = graphemeCount(password);
  if (length < configuration.minPasswordLength)
    return VaultValidationResult::from(VaultValidationError::passwordTooShort(configuration.minPasswordLength));
  if (length > configuration.maxPasswordLength)
    return VaultValidationResult::from(VaultValidationError::passwordTooLong(configuration.maxPasswordLength));
  return VaultValidationResult::success();
}

VaultValidationResult VaultValidator::validateNewPassword(const std::string& password) const {
  if (password.empty()) return VaultValidationResult::from(VaultValidationError(VaultValidationError::Code::passwordEmpty));
  if (graphemeCount(password) > configuration.maxPasswordLength)
    return VaultValidationResult::from(VaultValidationError::passwordTooLong(configuration.maxPasswordLength));
  if (!PasswordStrengthPolicy::isStrong(password))
    return VaultValidationResult::from(VaultValidationError(VaultValidationError::Code::passwordTooWeak));
  return VaultValidationResult::success();
}

VaultValidationResult VaultValidator::validateConfirmPassword(const std::string& confirmation,
                                                             const std::string& password) const {
  if (confirmation.empty())
    return VaultValidationResult::from(VaultValidationError(VaultValidationError::Code::confirmPasswordEmpty));
  if (canonicallyEqual(confirmation, password)) return VaultValidationResult::success();
  return VaultValidationResult::from(VaultValidationError(VaultValidationError::Code::passwordMismatch));
}

VaultCreationValidationResult VaultValidator::validateVaultCreation(const VaultCreationInput& in) const {
  return {validateVaultName(in.vaultName), validateNewPassword(in.password),
          validateConfirmPassword(in.confirmPassword, in.password)};
}

VaultChangePassValidationResult VaultValidator::validateVaultChangePass(const VaultChangePassInput& in) const {
  return {validatePassword(in.currentPassword), validateNewPassword(in.newPassword),
          validateConfirmPassword(in.confirmPassword, in.newPassword)};
}

VaultValidationResult VaultValidator::validateVaultNameExists(const std::string& name,
                                                             const std::vector<VaultConfig>& configs) const {
  using C = VaultValidationError::Code;
  const std::string workspaceId = VaultServices::current().session->getCurrentWorkspaceId();
  const icu::UnicodeString lowered = nfc(lower(u(name)));
  for (const auto& c : configs) {
    if (c.workspaceId != workspaceId) continue;
    if (canonicallyEqual(c.name, name)) {
      if (c.isNotRestored)
        return VaultValidationResult::from(VaultValidationError::withText(C::vaultNameExistsWithANotRestoredVault, name));
      return VaultValidationResult::success();
    }
    if (nfc(lower(u(c.name))) == lowered)
      return VaultValidationResult::from(VaultValidationError::withText(C::vaultNameExistsInSensitive, c.name));
  }
  return VaultValidationResult::success();
}

}  // namespace ob::vault
