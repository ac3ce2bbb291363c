#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

#include <cctype>

namespace ob {

std::vector<std::string> declaredColumns(const std::vector<std::string>& tableSchema) {
  static const char* constraints[] = {"PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "CONSTRAINT"};
  std::vector<std::string> columns;
  for (const auto& fragment : tableSchema) {
    auto start = fragment.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    auto end = fragment.find_first_of(" \t(", start);
    std::string word = fragment.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string upper = word;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool isConstraint = false;
    for (const char* k : constraints) isConstraint = isConstraint || upper == k;
    if (!isConstraint && !word.empty()) columns.push_back(word);
  }
  return columns;
}

SecureBytes SQLCipherRepositoryProtocol::generateSecureKey() { return SQLCipherManager::generateSecureKey(); }

std::shared_ptr<LiveSQLCipherRepository> LiveSQLCipherRepository::open(std::string databasePath,
                                                                       SecureBytes encryptionKey,
                                                                       Executor* executor) {
  auto manager = SQLCipherManager::open(std::move(databasePath), std::move(encryptionKey));
  return std::make_shared<LiveSQLCipherRepository>(Passkey{}, std::move(manager), executor);
}

std::shared_ptr<LiveSQLCipherRepository> LiveSQLCipherRepository::open(
    std::string databasePath, SecureBytes currentKey, std::optional<SecureBytes> pendingKey,
    const std::function<void(KeySettlement)>& settle, Executor* executor) {
  auto manager = SQLCipherManager::open(std::move(databasePath), std::move(currentKey), std::move(pendingKey), settle);
  return std::make_shared<LiveSQLCipherRepository>(Passkey{}, std::move(manager), executor);
}

LiveSQLCipherRepository::LiveSQLCipherRepository(Passkey, std::shared_ptr<SQLCipherManager> manager,
                                                 Executor* executor)
    : manager_(std::move(manager)), executor_(executor) {}

LiveSQLCipherRepository::~LiveSQLCipherRepository() { close(); }

void LiveSQLCipherRepository::close() {
  if (isClosed_.exchange(true)) return;
  manager_->closeDatabase();
}

void LiveSQLCipherRepository::createTable(const std::string& name, const std::vector<std::string>& schema) {
  manager_->createTable(name, schema);
}

void LiveSQLCipherRepository::changeKey(const SecureBytes& newKey) { manager_->changeKey(newKey); }

void LiveSQLCipherRepository::changeKey(const SecureBytes& newKey, const KeyChangeHooks& hooks) {
  manager_->changeKey(newKey, hooks);
}

void LiveSQLCipherRepository::inTransaction(const std::function<void(SQLCipherRepositoryProtocol&)>& block) {
  manager_->transaction([&] { block(*this); });
}

DatabaseInfo LiveSQLCipherRepository::getDatabaseInfo() {
  auto info = manager_->getDatabaseInfo();
  return DatabaseInfo{info.size, info.exists, info.path, true};
}

void LiveSQLCipherRepository::insertValues(const std::string& table, const DatabaseValues& values, bool replace) {
  std::vector<std::string> columns;
  Bindings bound;
  for (const auto& [column, value] : values) {
    columns.push_back(column);
    bound.push_back(value);
  }
  if (replace) manager_->insertOrReplace(table, columns, bound);
  else manager_->insert(table, columns, bound);
}

std::vector<DatabaseRow> LiveSQLCipherRepository::selectRows(const std::string& table,
                                                             const std::optional<std::string>& whereClause,
                                                             const Bindings& bindings) {
  return manager_->query(table, whereClause, bindings);
}

void LiveSQLCipherRepository::deleteRows(const std::string& table, const std::string& whereClause,
                                         const Bindings& bindings) {
  manager_->deleteFrom(table, whereClause, bindings);
}

void LiveSQLCipherRepository::upsertRows(const std::string& table, const std::vector<DatabaseValues>& rows) {
  manager_->insertOrReplaceRows(table, rows);
}

void LiveSQLCipherRepository::upsertRowStream(const std::string& table, std::size_t count,
                                              const std::function<DatabaseValues(std::size_t)>& rowAt) {
  manager_->insertOrReplaceRowStream(table, count, rowAt);
}

std::vector<DatabaseRow> LiveSQLCipherRepository::executeRawSQL(const std::string& sql) {
  return manager_->executeQuery(sql);
}

std::vector<DatabaseRow> LiveSQLCipherRepository::executeRawSQL(const std::string& sql, const Bindings& bindings) {
  return manager_->executeQuery(sql, bindings);
}

void LiveSQLCipherRepository::executeSQL(const std::string& sql) { manager_->execute(sql); }

void LiveSQLCipherRepository::executeSQL(const std::string& sql, const Bindings& bindings) {
  manager_->execute(sql, bindings);
}

}  // namespace ob
