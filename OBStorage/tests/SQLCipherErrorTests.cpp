#include <gtest/gtest.h>

#include <sqlite3.h>

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {
namespace {

using Code = SQLCipherError::Code;

TEST(SQLCipherError, FixedDescriptions) {
  struct Case {
    Code code;
    const char* text;
  } cases[] = {
      {Code::databaseNotOpen, "Database is not open"},
      {Code::invalidKey, "Invalid encryption key"},
      {Code::encryptionFailed, "Encryption operation failed"},
      {Code::decryptionFailed, "Decryption operation failed"},
      {Code::tableCreationFailed, "Failed to create table"},
      {Code::invalidData, "Invalid data format"},
      {Code::entityNotFound, "Entity not found"},
      {Code::databaseLocked, "Database is locked by another process"},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLCipherError(c.code).localizedDescription(), c.text);
  const SQLCipherError wrapped = mapSQLiteFailure(SQLCipherError(Code::databaseNotOpen), Code::executeFailed);
  EXPECT_EQ(wrapped.localizedDescription(), "Execute operation failed: Database is not open");
  EXPECT_EQ(std::string(wrapped.what()), wrapped.localizedDescription());
}

TEST(SQLCipherError, MappingGoesByResultCodeNotMessage) {
  struct Case {
    int code;
    const char* message;
    Code expected;
  } cases[] = {
      {SQLITE_NOTADB, "file is not a database", Code::databaseCorrupted},
      {SQLITE_CORRUPT, "database disk image is malformed", Code::databaseCorrupted},
      {SQLITE_BUSY, "database is locked", Code::databaseLocked},
      {SQLITE_LOCKED, "database table is locked", Code::databaseLocked},
      {SQLITE_CONSTRAINT, "UNIQUE constraint failed: t.locked", Code::constraintViolation},
      {SQLITE_ERROR, "no such table: busy_unique_constraint", Code::insertFailed},
      {SQLITE_ERROR, "file is not a database (said the message)", Code::insertFailed},
  };
  for (const auto& c : cases) {
    auto e = mapSQLiteFailure(SQLiteFailure(c.code, c.code, c.message), Code::insertFailed);
    EXPECT_EQ(e.code(), c.expected) << c.message;
  }
  auto constraint = mapSQLiteFailure(SQLiteFailure(SQLITE_CONSTRAINT, 2067, "UNIQUE constraint failed: t.id"),
                                     Code::insertFailed);
  EXPECT_EQ(constraint.message(), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(constraint.localizedDescription(), "Constraint violation: UNIQUE constraint failed: t.id");
  auto fallback = mapSQLiteFailure(SQLiteFailure(SQLITE_ERROR, SQLITE_ERROR, "near \"x\": syntax error"),
                                   Code::queryFailed);
  EXPECT_EQ(fallback.localizedDescription(), "Query operation failed: near \"x\": syntax error");
  EXPECT_EQ(fallback.underlying()->resultCode, SQLITE_ERROR);
}

}  // namespace
}  // namespace ob
