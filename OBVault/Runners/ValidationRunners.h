#pragma once
// Two example runners of the vault validator, run by hand: one prints sample inputs and
// their results with a timing, the other compares the localisation keys the checks return
// with the expected ones. Output goes line by line to the given stream (standard output by
// default). Passwords are never printed: one "*" per character.

#include <iostream>
#include <ostream>

#include "OBVault/Validation/VaultValidator.h"

namespace ob::vault {

class VaultValidationExample {
 public:
  explicit VaultValidationExample(std::ostream& out = std::cout) : out_(out) {}
  void exampleVaultNameValidation();
  void examplePasswordValidation();
  void exampleVaultCreationValidation();
  void exampleEdgeCases();
  void examplePerformanceTesting();
  void runAllValidationExamples();
  const VaultValidator& validator = VaultValidator::shared();

 private:
  std::ostream& out_;
};

class ErrorMessageValidationExample {
 public:
  explicit ErrorMessageValidationExample(std::ostream& out = std::cout) : out_(out) {}
  void demonstrateOriginalErrorMessages();
  void demonstrateVaultNameErrors();
  void demonstratePasswordErrors();
  void demonstrateConfirmPasswordErrors();
  void demonstrateFormValidationWithOriginalErrors();
  void runAllErrorMessageValidation();
  const VaultValidator& validator = VaultValidator::shared();

 private:
  void row(const VaultValidationResult& r, const std::string& expected, const std::string& label);
  std::ostream& out_;
};

}  // namespace ob::vault
