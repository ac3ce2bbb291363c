#pragma once
// A real encrypted database for record round trips.

#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob::testing {

class RecordDatabaseTest : public ::testing::Test {
 protected:
  TempFolder dir;
  std::shared_ptr<LiveSQLCipherRepository> repo = LiveSQLCipherRepository::open(dir.file("records.db"), fixedKey(7));
};

inline Timestamp at(const char* iso) { return *parseISO8601(iso); }

template <class F>
SQLCipherError::Code sqlErrorCode(F&& f) {
  try {
    f();
  } catch (const SQLCipherError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no SQLCipherError";
  return SQLCipherError::Code::entityNotFound;
}

}  // namespace ob::testing
