#pragma once
// The errors of the per-user database and of vault configurations, with their fixed texts.
#include <stdexcept>
#include <string>

namespace ob::features {

class DatabaseError : public std::runtime_error {
 public:
  enum class Code {
    repositoryNotInitialized,
    directoryCreationFailed,
    encryptionKeyGenerationFailed,
    encryptionKeyNotFound,
    cannotDecryptExistingDatabase,
    invalidData
  };
  explicit DatabaseError(Code code) : std::runtime_error(describe(code)), code_(code) {}
  Code code() const { return code_; }
  std::string errorDescription() const { return describe(code_); }
  std::string localizedDescription() const { return errorDescription(); }
  static std::string describe(Code code);

 private:
  Code code_;
};

class VaultConfigError : public std::runtime_error {
 public:
  enum class Code { invalidDatabaseRow, nameAlreadyExists, vaultConfigNotFound, invalidPath };
  explicit VaultConfigError(Code code) : std::runtime_error(describe(code)), code_(code) {}
  Code code() const { return code_; }
  std::string errorDescription() const { return describe(code_); }
  std::string localizedDescription() const { return errorDescription(); }
  static std::string describe(Code code);

 private:
  Code code_;
};

}  // namespace ob::features
