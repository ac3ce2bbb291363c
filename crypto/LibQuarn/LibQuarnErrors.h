#pragma once
// Errors of the LibQuarn wrapper and the `LibQuarn` module namespace.
//
// `LibQuarnCBindgenError` reports what the crypto core refused (its status code, mapped once
// by `fromStatus`) and what a wrapper refused before it called the core (a size check).
// `CryptoError` reports what the `Crypto` facade refused on its own. The facade never wraps
// one type into the other. Both are plain values: any thread may create, copy and compare them.

#include <cstdint>
#include <exception>
#include <string>

namespace ob {

/// The module's namespace type: no instances, no state.
struct LibQuarn {
  LibQuarn() = delete;
  static constexpr const char* version = "0.1.0-cbindgen";
  /// The core needs no set-up; kept so callers may announce the module early.
  static void initialize() noexcept {}
};

class LibQuarnCBindgenError : public std::exception {
 public:
  enum class Code {
    unknownError,
    invalidKey,
    invalidNonce,
    invalidInput,
    invalidState,
    encryptionFailed,
    decryptionFailed,
    bufferTooSmall,
    nullPointer,
  };

  explicit LibQuarnCBindgenError(Code code) : LibQuarnCBindgenError(code, 0) {}
  /// `unknownError` carrying the core's status.
  static LibQuarnCBindgenError unknown(std::int32_t status) { return {Code::unknownError, status}; }

  /// The core status table: -1..-7 name a case, anything else is `unknownError(status)`.
  /// Only meaningful for a non-zero status.
  static LibQuarnCBindgenError fromStatus(std::int32_t status);

  Code code() const noexcept { return code_; }
  /// The core status carried by `unknownError`; 0 for every other case.
  std::int32_t status() const noexcept { return status_; }

  std::string errorDescription() const { return description_; }
  std::string localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const LibQuarnCBindgenError& a, const LibQuarnCBindgenError& b) noexcept {
    return a.code_ == b.code_ && (a.code_ != Code::unknownError || a.status_ == b.status_);
  }

 private:
  LibQuarnCBindgenError(Code code, std::int32_t status);
  Code code_;
  std::int32_t status_;
  std::string description_;
};

/// Raises the mapped error for a non-zero core status; returns for 0.
inline void checkStatus(std::int32_t status) {
  if (status != 0) throw LibQuarnCBindgenError::fromStatus(status);
}

class CryptoError : public std::exception {
 public:
  enum class Code {
    unsupportedAlgorithm,
    invalidInput,
    underlyingError,
    keyGenerationFailed,
    encryptionFailed,
    decryptionFailed,
    signingFailed,
    verificationFailed,
    encapsulationFailed,
    decapsulationFailed,
    hashingFailed,
  };

  /// A case without payload (not `unsupportedAlgorithm`, `invalidInput` or `underlyingError`).
  explicit CryptoError(Code code);
  static CryptoError unsupportedAlgorithm(std::string name) {
    return CryptoError(Code::unsupportedAlgorithm, std::move(name), nullptr);
  }
  static CryptoError invalidInput(std::string what) {
    return CryptoError(Code::invalidInput, std::move(what), nullptr);
  }
  /// Wraps any error; its description is captured now.
  static CryptoError underlyingError(std::exception_ptr error);

  Code code() const noexcept { return code_; }
  /// The algorithm name, the invalid-input text, or the wrapped error's description.
  const std::string& text() const noexcept { return text_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

  std::string errorDescription() const { return description_; }
  std::string localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  /// `underlyingError` equals nothing, not even itself.
  friend bool operator==(const CryptoError& a, const CryptoError& b) noexcept {
    if (a.code_ != b.code_ || a.code_ == Code::underlyingError) return false;
    return a.text_ == b.text_;
  }

 private:
  CryptoError(Code code, std::string text, std::exception_ptr underlying);
  Code code_;
  std::string text_;
  std::exception_ptr underlying_;
  std::string description_;
};

}  // namespace ob
