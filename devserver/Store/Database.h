#pragma once
// The service's store: one SQLite file (through the SQLCipher library, never keyed) in WAL
// mode. Writes go through one connection behind a mutex, each in BEGIN IMMEDIATE ... COMMIT
// (rolled back when the work throws, so a failed request leaves nothing half written); reads
// use a connection of the calling thread. Failures throw StoreError, which the router
// answers with 500.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ob::devserver {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bindNull(int index);
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, *text) : bindNull(index);
  }
  template <typename... Args>
  Statement& bindAll(const Args&... args) {
    int i = 1;
    (bind(i++, args), ...);
    return *this;
  }

  // Advances; true while a row is available.
  bool step();
  void run() { while (step()) {} }
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  int64_t integer(int column) const;
  bool isNull(int column) const;
  std::string blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  Connection(const std::string& path, bool readOnly);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  sqlite3* db_ = nullptr;
};

class Database {
 public:
  explicit Database(std::string path);
  ~Database();

  template <typename F>
  auto write(F&& work) -> decltype(work(std::declval<Connection&>())) {
    std::lock_guard lock(writeMutex_);
    writer_->exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(work(*writer_))>) {
        work(*writer_);
        writer_->exec("COMMIT");
      } else {
        auto result = work(*writer_);
        writer_->exec("COMMIT");
        return result;
      }
    } catch (...) {
      try { writer_->exec("ROLLBACK"); } catch (...) {}
      throw;
    }
  }

  template <typename F>
  auto read(F&& work) -> decltype(work(std::declval<Connection&>())) {
    return work(readerForThisThread());
  }

 private:
  Connection& readerForThisThread();

  std::string path_;
  std::mutex writeMutex_;
  std::unique_ptr<Connection> writer_;
  uint64_t generation_;
};

}  // namespace ob::devserver
