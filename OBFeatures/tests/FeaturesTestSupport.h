#pragma once
// Shared fixtures of the feature tests: real SQLCipher files and a repository that fails
// chosen statements.
#include <memory>
#include <string>
#include <vector>

#include "OBCore/tests/TestSupport.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/tests/DatabaseTestSupport.h"

namespace ob::features::testing {

// Forwards to a real repository and fails the statements that contain a chosen text.
class FailingRepository final : public SQLCipherRepositoryProtocol {
 public:
  FailingRepository(SQLCipherRepositoryProtocol& inner, std::string failOn) : inner_(inner), failOn_(std::move(failOn)) {}
  void createTable(const std::string& n, const std::vector<std::string>& s) override { inner_.createTable(n, s); }
  void changeKey(const SecureBytes& k) override { inner_.changeKey(k); }
  DatabaseInfo getDatabaseInfo() override { return inner_.getDatabaseInfo(); }
  void insertValues(const std::string& t, const DatabaseValues& v, bool r) override { inner_.insertValues(t, v, r); }
  std::vector<DatabaseRow> selectRows(const std::string& t, const std::optional<std::string>& w,
                                      const Bindings& b) override {
    return inner_.selectRows(t, w, b);
  }
  void deleteRows(const std::string& t, const std::string& w, const Bindings& b) override { inner_.deleteRows(t, w, b); }
  void upsertRows(const std::string& t, const std::vector<DatabaseValues>& r) override { inner_.upsertRows(t, r); }
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql) override {
    check(sql);
    return inner_.executeRawSQL(sql);
  }
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql, const Bindings& b) override {
    check(sql);
    return inner_.executeRawSQL(sql, b);
  }
  void executeSQL(const std::string& sql) override {
    check(sql);
    inner_.executeSQL(sql);
  }
  void executeSQL(const std::string& sql, const Bindings& b) override {
    check(sql);
    inner_.executeSQL(sql, b);
  }

 private:
  void check(const std::string& sql) {
    if (!failOn_.empty() && sql.find(failOn_) != std::string::npos) throw SQLCipherError(SQLCipherError::Code::queryFailed);
  }
  SQLCipherRepositoryProtocol& inner_;
  std::string failOn_;
};

inline std::vector<std::string> columns(SQLCipherRepositoryProtocol& repo, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& r : repo.executeRawSQL("PRAGMA table_info(" + table + ")")) out.push_back(*r.at("name").text());
  return out;
}

inline std::shared_ptr<LiveSQLCipherRepository> openRepo(const TempFolder& dir) {
  return LiveSQLCipherRepository::open((dir.path() / "user.db").string(), ob::testing::fixedKey(3));
}


}  // namespace ob::features::testing
