#include "OBSync/Registry/VaultRequestValidationResult.h"

#include <array>

namespace ob::sync {

namespace {

struct SeverityRow {
  const char* raw;
  const char* description;
  const char* indicator;
};

constexpr std::array<SeverityRow, 5> kSeverities{{
    {"none", "No issues detected", "\U0001F7E2"},
    {"low", "Minor issues that should be reviewed", "\U0001F7E1"},
    {"medium", "Moderate issues that may cause problems", "\U0001F7E0"},
    {"high", "Significant issues that should be addressed", "\U0001F534"},
    {"critical", "Critical issues that prevent operation", "\U0001F6A8"},
}};

struct ErrorRow {
  const char* code;
  int status;
  const char* description;
};

constexpr std::array<ErrorRow, 16> kErrors{{
    {"INVALID_SOURCE", 403, "The request is missing a valid authentication source"},
    {"INVALID_SESSION", 403, "The session token is invalid or expired"},
    {"INVALID_USER", 403, "The user credentials are invalid or missing"},
    {"INVALID_INPUT", 400, "Request body parsing failed or validation error"},
    {"INVALID_ORGANIZATION", 403, "The organization is not accessible"},
    {"INVALID_WORKSPACE", 403, "The workspace is not accessible"},
    {"FIELD_REQUIRED", 400, "Required field is missing or empty"},
    {"FIELD_TOO_LONG", 400, "Field value exceeds allowed character limit"},
    {"NAME_TOO_LONG", 400, "Vault name is longer than 255 characters"},
    {"PUBLIC_KEY_TOO_LONG", 400, "Vault public key is longer than 8192 characters"},
    {"VERSION_TOO_LONG", 400, "Version field is longer than 64 characters"},
    {"ALGORITHM_TOO_LONG", 400, "Algorithm version is longer than 64 characters"},
    {"SLOT_TOO_LONG", 400, "Slot value is longer than 64 characters"},
    {"SALT_TOO_LONG", 400, "Salt value is longer than 256 characters"},
    {"INSERT_FAILED", 500, "System error during vault creation"},
    {"OUT_OF_QUOTA", 402, "Storage quota exceeded. Please upgrade your plan or free up space."},
}};

void appendNumbered(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) out += "\n   " + std::to_string(i + 1) + ". " + items[i];
}

}  // namespace

std::optional<ValidationSeverity> ValidationSeverity::fromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kSeverities.size(); ++i)
    if (raw == kSeverities[i].raw) return ValidationSeverity(static_cast<Case>(i));
  return std::nullopt;
}
const std::vector<ValidationSeverity>& ValidationSeverity::allCases() {
  static const std::vector<ValidationSeverity> all{none, low, medium, high, critical};
  return all;
}
std::string ValidationSeverity::rawValue() const { return kSeverities[case_].raw; }
std::string ValidationSeverity::description() const { return kSeverities[case_].description; }
std::string ValidationSeverity::colorIndicator() const { return kSeverities[case_].indicator; }

ValidationSeverity VaultRequestValidationResult::grade(std::size_t errorCount, std::size_t warningCount) {
  if (errorCount > 0) return ValidationSeverity::critical;
  if (warningCount == 0) return ValidationSeverity::none;
  if (warningCount == 1) return ValidationSeverity::low;
  if (warningCount <= 3) return ValidationSeverity::medium;
  return ValidationSeverity::high;
}

VaultRequestValidationResult::VaultRequestValidationResult(bool isValid, std::vector<std::string> errors,
                                                           std::vector<std::string> warnings)
    : isValid(isValid),
      errors(std::move(errors)),
      warnings(std::move(warnings)),
      timestamp(std::chrono::system_clock::now()),
      severity(grade(this->errors.size(), this->warnings.size())) {}

VaultRequestValidationResult VaultRequestValidationResult::success() { return {true, {}, {}}; }
VaultRequestValidationResult VaultRequestValidationResult::success(std::vector<std::string> warnings) {
  return {true, {}, std::move(warnings)};
}
VaultRequestValidationResult VaultRequestValidationResult::failure(std::vector<std::string> errors) {
  return {false, std::move(errors), {}};
}
VaultRequestValidationResult VaultRequestValidationResult::failure(std::vector<std::string> errors,
                                                                   std::vector<std::string> warnings) {
  return {false, std::move(errors), std::move(warnings)};
}

std::vector<std::string> VaultRequestValidationResult::allIssues() const {
  std::vector<std::string> out;
  out.reserve(issueCount());
  for (const auto& e : errors) out.push_back("ERROR: " + e);
  for (const auto& w : warnings) out.push_back("WARNING: " + w);
  return out;
}

bool VaultRequestValidationResult::isProductionReady() const {
  return isValid && !(severity == ValidationSeverity::high) && !(severity == ValidationSeverity::critical);
}

std::string VaultRequestValidationResult::statusDescription() const {
  if (!isValid) return "Invalid";
  return warnings.empty() ? "Valid" : "Valid with warnings";
}

std::string VaultRequestValidationResult::summary() const {
  std::string out = severity.colorIndicator() + " Validation: " + (isValid ? "PASSED" : "FAILED");
  if (!errors.empty()) {
    out += "\n\u274C Errors (" + std::to_string(errors.size()) + "):";
    appendNumbered(out, errors);
  }
  if (!warnings.empty()) {
    out += "\n\u26A0\uFE0F  Warnings (" + std::to_string(warnings.size()) + "):";
    appendNumbered(out, warnings);
  }
  out += "\n\U0001F4CA Severity: " + severity.description();
  return out;
}

std::optional<VaultAPIError> VaultAPIError::fromRaw(std::string_view code) {
  for (std::size_t i = 0; i < kErrors.size(); ++i)
    if (code == kErrors[i].code) return VaultAPIError(static_cast<Case>(i));
  return std::nullopt;
}
const std::vector<VaultAPIError>& VaultAPIError::allCases() {
  static const std::vector<VaultAPIError> all = [] {
    std::vector<VaultAPIError> v;
    for (std::size_t i = 0; i < kErrors.size(); ++i) v.emplace_back(static_cast<Case>(i));
    return v;
  }();
  return all;
}
std::string VaultAPIError::rawValue() const { return kErrors[case_].code; }
int VaultAPIError::httpStatusCode() const { return kErrors[case_].status; }
std::string VaultAPIError::description() const { return kErrors[case_].description; }

}  // namespace ob::sync
