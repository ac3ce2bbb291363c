#pragma once
// The one error type of the encrypted database engine.
//
// Every failure the engine detects or classifies is thrown as an SQLCipherError. Failures of
// the SQLite library are classified once, by result code, in `mapSQLiteFailure`; the message
// SQLite gave is kept as the underlying failure's description. No key material, bound value
// or row content ever enters an error text.

#include <exception>
#include <optional>
#include <string>

namespace ob {

/// A failure reported by the SQLite library: primary and extended result code plus its message.
class SQLiteFailure : public std::exception {
 public:
  SQLiteFailure(int resultCode, int extendedCode, std::string message)
      : resultCode_(resultCode), extendedCode_(extendedCode), message_(std::move(message)) {}
  int resultCode() const noexcept { return resultCode_; }
  int extendedCode() const noexcept { return extendedCode_; }
  const std::string& localizedDescription() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int resultCode_;
  int extendedCode_;
  std::string message_;
};

class SQLCipherError : public std::exception {
 public:
  enum class Code {
    insertFailed,
    updateFailed,
    deleteFailed,
    queryFailed,
    executeFailed,
    constraintViolation,
    databaseCorrupted,
    databaseNotOpen,
    invalidKey,
    encryptionFailed,
    decryptionFailed,
    tableCreationFailed,
    invalidData,
    entityNotFound,
    databaseLocked,
    /// The file was re-keyed (by another process or connection) since this connection
    /// opened it, or the key presented is one a rekey retired. Not damage: reopen with the
    /// current key.
    keyChanged,
  };

  /// What a wrapping case carries: the failure it wraps, described, and its SQLite result
  /// code when it came from the library (0 otherwise).
  struct Underlying {
    std::string description;
    int resultCode = 0;
    int extendedCode = 0;
  };

  explicit SQLCipherError(Code code);
  SQLCipherError(Code code, Underlying underlying);
  static SQLCipherError constraintViolation(std::string message);

  Code code() const noexcept { return code_; }
  const std::optional<Underlying>& underlying() const noexcept { return underlying_; }
  /// The carried text of `constraintViolation`.
  const std::string& message() const noexcept { return message_; }

  /// The fixed user-visible text of the case, followed by the carried description.
  std::string localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  static bool carriesUnderlying(Code code) noexcept;

 private:
  Code code_;
  std::optional<Underlying> underlying_;
  std::string message_;
  std::string description_;
};

/// Classifies a failure of one operation. SQLite failures go by result code: NOTADB and
/// CORRUPT give `databaseCorrupted`, BUSY and LOCKED give `databaseLocked`, CONSTRAINT gives
/// `constraintViolation` with SQLite's message; anything else becomes `fallback` wrapping it.
SQLCipherError mapSQLiteFailure(const std::exception& failure, SQLCipherError::Code fallback);

}  // namespace ob
