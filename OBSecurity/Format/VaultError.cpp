#include "OBSecurity/Format/VaultError.h"

namespace ob::security {

namespace {
std::string textOf(VaultError::Code c, std::int64_t n, const std::string& t) {
  using C = VaultError::Code;
  switch (c) {
    case C::slotNotFound: return "Slot " + std::to_string(n) + " not found in vault";
    case C::fileSystemError: return "File system error: " + t;
    case C::invalidSaltSize: return "Salt vault must be exactly " + std::to_string(VaultConstants::saltSize) + " bytes";
    case C::invalidHeaderSize: return "Header must be exactly " + std::to_string(VaultConstants::headerSize) + " bytes";
    case C::invalidMagicNumber: return "Invalid file signature - not a valid vault file";
    case C::crcMismatch: return "CRC32 checksum mismatch - file may be corrupted";
    case C::unsupportedVersion: return "Unsupported vault file version";
    case C::invalidSlotCount: return "Invalid slot count - must be between 1 and " + std::to_string(VaultConstants::maxSlots);
    case C::saltGenerationFailed: return "Failed to generate cryptographically secure random salt";
    case C::invalidRecordSize: return "Invalid record size - must be greater than 0";
    case C::corruptedData: return "Vault data appears to be corrupted";
    case C::insufficientData: return "Insufficient data to parse vault structure";
    case C::invalidVaultKey: return "Invalid Vault Key";
    case C::vaultNotInitialized: return "Vault has not been initialized";
    case C::keyNotFound: return "Vault key not found in keychain";
    case C::databaseInitializationFailed: return "Failed to initialize SQLCipher database";
    case C::encryptionFailed: return "Failed to encrypt data";
    case C::decryptionFailed: return "Failed to decrypt data";
    case C::invalidVaultStructure: return "Invalid vault file structure";
    case C::invalidSlotData: return "Invalid slot data structure";
    case C::vaultFileNotFound: return "Vault file not found";
    case C::corruptedVaultFile: return "Vault file is corrupted";
    case C::invalidConfiguration: return "Invalid vault configuration";
    case C::vaultSeedNotFound: return "Vault seed not found";
    case C::invalidEncapSeed: return "Invalid encapseed.";
    case C::vaultNameAlreadyExists: return "Vault name already exists. Please choose another.";
    case C::idGenOfflineFailure: return "Failed to generate ID. Please try again later.";
  }
  return {};
}
}  // namespace

VaultError::VaultError(Code code) : VaultError(code, 0, {}) {}
VaultError::VaultError(Code code, std::int64_t number, std::string payload)
    : code_(code), number_(number), payload_(std::move(payload)), text_(textOf(code_, number_, payload_)) {}
VaultError VaultError::slotNotFound(std::int64_t slot) { return {Code::slotNotFound, slot, {}}; }
VaultError VaultError::fileSystemError(std::string text) { return {Code::fileSystemError, 0, std::move(text)}; }

}  // namespace ob::security
