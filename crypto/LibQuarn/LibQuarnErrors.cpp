#include "crypto/LibQuarn/LibQuarnErrors.h"

#include <utility>

namespace ob {

namespace {

std::string describe(LibQuarnCBindgenError::Code code, std::int32_t status) {
  using C = LibQuarnCBindgenError::Code;
  switch (code) {
    case C::unknownError: return "Unknown error (code: " + std::to_string(status) + ")";
    case C::invalidKey: return "Invalid AES key (must be 32 bytes)";
    case C::invalidNonce: return "Invalid nonce (must be 12 bytes)";
    case C::invalidInput: return "Invalid input data";
    case C::invalidState: return "Invalid state - hasher has been finalized or not initialized";
    case C::encryptionFailed: return "AES encryption failed";
    case C::decryptionFailed: return "AES decryption failed";
    case C::bufferTooSmall: return "Output buffer too small";
    case C::nullPointer: return "Null pointer encountered";
  }
  return "Unknown error (code: " + std::to_string(status) + ")";
}

std::string describe(CryptoError::Code code, const std::string& text) {
  using C = CryptoError::Code;
  switch (code) {
    case C::unsupportedAlgorithm: return "Unsupported algorithm: " + text;
    case C::invalidInput: return "Invalid input: " + text;
    case C::underlyingError: return "Underlying error: " + text;
    case C::keyGenerationFailed: return "Key generation failed";
    case C::encryptionFailed: return "Encryption failed";
    case C::decryptionFailed: return "Decryption failed";
    case C::signingFailed: return "Signing failed";
    case C::verificationFailed: return "Verification failed";
    case C::encapsulationFailed: return "Encapsulation failed";
    case C::decapsulationFailed: return "Decapsulation failed";
    case C::hashingFailed: return "Hashing failed";
  }
  return {};
}

}  // namespace

LibQuarnCBindgenError::LibQuarnCBindgenError(Code code, std::int32_t status)
    : code_(code), status_(code == Code::unknownError ? status : 0), description_(describe(code, status)) {}

LibQuarnCBindgenError LibQuarnCBindgenError::fromStatus(std::int32_t status) {
  switch (status) {
    case -1: return LibQuarnCBindgenError(Code::invalidKey);
    case -2: return LibQuarnCBindgenError(Code::invalidNonce);
    case -3: return LibQuarnCBindgenError(Code::invalidInput);
    case -4: return LibQuarnCBindgenError(Code::encryptionFailed);
    case -5: return LibQuarnCBindgenError(Code::decryptionFailed);
    case -6: return LibQuarnCBindgenError(Code::bufferTooSmall);
    case -7: return LibQuarnCBindgenError(Code::nullPointer);
    default: return unknown(status);
  }
}

CryptoError::CryptoError(Code code) : CryptoError(code, {}, nullptr) {}

CryptoError::CryptoError(Code code, std::string text, std::exception_ptr underlying)
    : code_(code), text_(std::move(text)), underlying_(std::move(underlying)), description_(describe(code_, text_)) {}

CryptoError CryptoError::underlyingError(std::exception_ptr error) {
  std::string text = "unknown error";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const LibQuarnCBindgenError& e) {
      text = e.errorDescription();
    } catch (const CryptoError& e) {
      text = e.errorDescription();
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
  }
  return CryptoError(Code::underlyingError, std::move(text), std::move(error));
}

}  // namespace ob
