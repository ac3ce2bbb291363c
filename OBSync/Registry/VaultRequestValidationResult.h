#pragma once
// The outcome of checking a vault request on the device before it is sent or queued, graded
// by how many problems were found, with a short report; and the catalogue of the registry's
// error codes. Plain values; nothing here reaches the server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob::sync {

class ValidationSeverity {
 public:
  enum Case { none, low, medium, high, critical };
  ValidationSeverity(Case c) : case_(c) {}  // NOLINT: implicit by design
  static std::optional<ValidationSeverity> fromRaw(std::string_view raw);
  static const std::vector<ValidationSeverity>& allCases();
  std::string rawValue() const;
  std::string description() const;
  /// One character: green, yellow, orange, red circle, or the revolving light.
  std::string colorIndicator() const;
  Case value() const { return case_; }
  bool operator==(const ValidationSeverity& o) const { return case_ == o.case_; }
  bool operator<(const ValidationSeverity& o) const { return rawValue() < o.rawValue(); }

 private:
  Case case_;
};

struct VaultRequestValidationResult {
  using Severity = ValidationSeverity;

  /// `isValid` is stored as given; the severity is graded from the two lists.
  VaultRequestValidationResult(bool isValid, std::vector<std::string> errors, std::vector<std::string> warnings);

  static VaultRequestValidationResult success();
  static VaultRequestValidationResult success(std::vector<std::string> warnings);
  /// Critical with errors, none without.
  static VaultRequestValidationResult failure(std::vector<std::string> errors);
  static VaultRequestValidationResult failure(std::vector<std::string> errors, std::vector<std::string> warnings);

  bool isValid;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::chrono::system_clock::time_point timestamp;
  ValidationSeverity severity;

  bool hasIssues() const { return !errors.empty() || !warnings.empty(); }
  std::size_t issueCount() const { return errors.size() + warnings.size(); }
  std::vector<std::string> allIssues() const;
  bool isProductionReady() const;
  std::string statusDescription() const;
  /// The multi-line report; no line feed at its end.
  std::string summary() const;

  static ValidationSeverity grade(std::size_t errorCount, std::size_t warningCount);
};

class VaultAPIError {
 public:
  enum Case {
    invalidSource,
    invalidSession,
    invalidUser,
    invalidInput,
    invalidOrganization,
    invalidWorkspace,
    fieldRequired,
    fieldTooLong,
    nameTooLong,
    publicKeyTooLong,
    versionTooLong,
    algorithmTooLong,
    slotTooLong,
    saltTooLong,
    insertFailed,
    outOfQuota,
  };
  VaultAPIError(Case c) : case_(c) {}  // NOLINT: implicit by design
  /// Exact, case-sensitive.
  static std::optional<VaultAPIError> fromRaw(std::string_view code);
  static const std::vector<VaultAPIError>& allCases();
  std::string rawValue() const;
  int httpStatusCode() const;
  std::string description() const;
  Case value() const { return case_; }
  bool operator==(const VaultAPIError& o) const { return case_ == o.case_; }

 private:
  Case case_;
};

}  // namespace ob::sync
