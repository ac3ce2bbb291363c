#include <gtest/gtest.h>

#include "crypto/LibQuarn/LibQuarnErrors.h"

namespace ob {
namespace {

using Q = LibQuarnCBindgenError;
using QC = LibQuarnCBindgenError::Code;

TEST(WrapperErrors, StatusTableMapsEveryCode) {
  struct Row {
    std::int32_t status;
    QC code;
    const char* text;
  };
  const Row rows[] = {
      {-1, QC::invalidKey, "Invalid AES key (must be 32 bytes)"},
      {-2, QC::invalidNonce, "Invalid nonce (must be 12 bytes)"},
      {-3, QC::invalidInput, "Invalid input data"},
      {-4, QC::encryptionFailed, "AES encryption failed"},
      {-5, QC::decryptionFailed, "AES decryption failed"},
      {-6, QC::bufferTooSmall, "Output buffer too small"},
      {-7, QC::nullPointer, "Null pointer encountered"},
      {-8, QC::unknownError, "Unknown error (code: -8)"},
      {1, QC::unknownError, "Unknown error (code: 1)"},
      {-2147483647 - 1, QC::unknownError, "Unknown error (code: -2147483648)"},
  };
  for (const Row& row : rows) {
    Q e = Q::fromStatus(row.status);
    EXPECT_EQ(e.code(), row.code) << row.status;
    EXPECT_EQ(e.errorDescription(), row.text) << row.status;
    EXPECT_STREQ(e.what(), row.text);
    EXPECT_EQ(e.localizedDescription(), row.text);
  }
  EXPECT_EQ(Q(QC::invalidState).errorDescription(), "Invalid state - hasher has been finalized or not initialized");
  EXPECT_NO_THROW(checkStatus(0));
  EXPECT_THROW(checkStatus(-4), Q);
}

TEST(WrapperErrors, EqualityComparesUnknownStatus) {
  EXPECT_EQ(Q::fromStatus(-8), Q::unknown(-8));
  EXPECT_FALSE(Q::fromStatus(-8) == Q::unknown(-9));
  EXPECT_FALSE(Q::fromStatus(-8) == Q(QC::nullPointer));
  EXPECT_EQ(Q::fromStatus(-7), Q(QC::nullPointer));
}

TEST(WrapperErrors, CryptoErrorTextsAndEquality) {
  EXPECT_EQ(CryptoError::unsupportedAlgorithm("AES-256-GCM").errorDescription(), "Unsupported algorithm: AES-256-GCM");
  EXPECT_EQ(CryptoError::invalidInput("Ciphertext too short to contain nonce").errorDescription(),
            "Invalid input: Ciphertext too short to contain nonce");
  const std::pair<CryptoError::Code, const char*> plain[] = {
      {CryptoError::Code::keyGenerationFailed, "Key generation failed"},
      {CryptoError::Code::encryptionFailed, "Encryption failed"},
      {CryptoError::Code::decryptionFailed, "Decryption failed"},
      {CryptoError::Code::signingFailed, "Signing failed"},
      {CryptoError::Code::verificationFailed, "Verification failed"},
      {CryptoError::Code::encapsulationFailed, "Encapsulation failed"},
      {CryptoError::Code::decapsulationFailed, "Decapsulation failed"},
      {CryptoError::Code::hashingFailed, "Hashing failed"},
  };
  for (const auto& [code, text] : plain) {
    EXPECT_EQ(CryptoError(code).errorDescription(), text);
    EXPECT_EQ(CryptoError(code), CryptoError(code));
  }
  EXPECT_EQ(CryptoError::unsupportedAlgorithm("x"), CryptoError::unsupportedAlgorithm("x"));
  EXPECT_FALSE(CryptoError::unsupportedAlgorithm("x") == CryptoError::invalidInput("x"));
  EXPECT_FALSE(CryptoError::unsupportedAlgorithm("x") == CryptoError::unsupportedAlgorithm("y"));

  auto inner = std::make_exception_ptr(Q::fromStatus(-5));
  CryptoError wrapped = CryptoError::underlyingError(inner);
  EXPECT_EQ(wrapped.errorDescription(), "Underlying error: AES decryption failed");
  EXPECT_FALSE(wrapped == wrapped);
  EXPECT_FALSE(wrapped == CryptoError::underlyingError(inner));
}

TEST(WrapperErrors, ModuleVersionNeedsNoInitialisation) {
  EXPECT_STREQ(LibQuarn::version, "0.1.0-cbindgen");
  LibQuarn::initialize();
  EXPECT_STREQ(LibQuarn::version, "0.1.0-cbindgen");
}

}  // namespace
}  // namespace ob
