#include "OBStorage/Database/Errors/SQLCipherError.h"

#include <sqlite3.h>

namespace ob {

namespace {

const char* fixedText(SQLCipherError::Code code) {
  using C = SQLCipherError::Code;
  switch (code) {
    case C::insertFailed: return "Insert operation failed: ";
    case C::updateFailed: return "Update operation failed: ";
    case C::deleteFailed: return "Delete operation failed: ";
    case C::queryFailed: return "Query operation failed: ";
    case C::executeFailed: return "Execute operation failed: ";
    case C::constraintViolation: return "Constraint violation: ";
    case C::databaseCorrupted: return "Database file is corrupted or key mismatch: ";
    case C::databaseNotOpen: return "Database is not open";
    case C::invalidKey: return "Invalid encryption key";
    case C::encryptionFailed: return "Encryption operation failed";
    case C::decryptionFailed: return "Decryption operation failed";
    case C::tableCreationFailed: return "Failed to create table";
    case C::invalidData: return "Invalid data format";
    case C::entityNotFound: return "Entity not found";
    case C::databaseLocked: return "Database is locked by another process";
    case C::keyChanged: return "Database key has changed; reopen with the current key";
  }
  return "Database error";
}

}  // namespace

bool SQLCipherError::carriesUnderlying(Code code) noexcept {
  switch (code) {
    case Code::insertFailed:
    case Code::updateFailed:
    case Code::deleteFailed:
    case Code::queryFailed:
    case Code::executeFailed:
    case Code::databaseCorrupted:
      return true;
    default:
      return false;
  }
}

SQLCipherError::SQLCipherError(Code code) : code_(code), description_(fixedText(code)) {
  // A wrapping case built without a failure still reads sensibly.
  if (carriesUnderlying(code) || code == Code::constraintViolation) description_ += "unknown error";
}

SQLCipherError::SQLCipherError(Code code, Underlying underlying)
    : code_(code), underlying_(std::move(underlying)), description_(fixedText(code)) {
  if (code == Code::constraintViolation) message_ = underlying_->description;
  if (carriesUnderlying(code) || code == Code::constraintViolation) description_ += underlying_->description;
}

SQLCipherError SQLCipherError::constraintViolation(std::string message) {
  return SQLCipherError(Code::constraintViolation, Underlying{std::move(message), SQLITE_CONSTRAINT, SQLITE_CONSTRAINT});
}

SQLCipherError mapSQLiteFailure(const std::exception& failure, SQLCipherError::Code fallback) {
  using C = SQLCipherError::Code;
  if (const auto* lib = dynamic_cast<const SQLiteFailure*>(&failure)) {
    SQLCipherError::Underlying u{lib->localizedDescription(), lib->resultCode(), lib->extendedCode()};
    switch (lib->resultCode() & 0xff) {
      case SQLITE_NOTADB:
      case SQLITE_CORRUPT:
        return SQLCipherError(C::databaseCorrupted, std::move(u));
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return SQLCipherError(C::databaseLocked);
      case SQLITE_CONSTRAINT:
        return SQLCipherError(C::constraintViolation, std::move(u));
      default:
        return SQLCipherError(fallback, std::move(u));
    }
  }
  return SQLCipherError(fallback, SQLCipherError::Underlying{failure.what(), 0, 0});
}

}  // namespace ob
