#pragma once
// The system's vault error: 27 cases with fixed English texts (not translated). Thrown by the
// vault file header here and by the vault container, services and flows. Two errors are equal
// when they are the same case with equal payloads.

#include <cstdint>
#include <exception>
#include <string>

namespace ob::security {

struct VaultConstants {
  static constexpr const char* magicSignature = "KPLR";
  static constexpr std::uint16_t currentVersion = 1;
  static constexpr int headerSize = 32;
  static constexpr int saltSize = 16;
  static constexpr std::uint32_t defaultRecordSize = 512;
  static constexpr std::uint16_t maxSlots = 5;
};

class VaultError : public std::exception {
 public:
  enum class Code {
    slotNotFound,
    fileSystemError,
    invalidSaltSize,
    invalidHeaderSize,
    invalidMagicNumber,
    crcMismatch,
    unsupportedVersion,
    invalidSlotCount,
    saltGenerationFailed,
    invalidRecordSize,
    corruptedData,
    insufficientData,
    invalidVaultKey,
    vaultNotInitialized,
    keyNotFound,
    databaseInitializationFailed,
    encryptionFailed,
    decryptionFailed,
    invalidVaultStructure,
    invalidSlotData,
    vaultFileNotFound,
    corruptedVaultFile,
    invalidConfiguration,
    vaultSeedNotFound,
    invalidEncapSeed,
    vaultNameAlreadyExists,
    idGenOfflineFailure,
  };
  static constexpr int caseCount = 27;

  VaultError(Code code);  // NOLINT: payload-free cases convert implicitly
  static VaultError slotNotFound(std::int64_t slot);
  static VaultError fileSystemError(std::string text);

  Code code() const noexcept { return code_; }
  std::string errorDescription() const { return text_; }
  std::string description() const { return text_; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  bool operator==(const VaultError& o) const { return code_ == o.code_ && number_ == o.number_ && payload_ == o.payload_; }

 private:
  VaultError(Code code, std::int64_t number, std::string payload);
  Code code_;
  std::int64_t number_ = 0;
  std::string payload_;
  std::string text_;
};

}  // namespace ob::security
