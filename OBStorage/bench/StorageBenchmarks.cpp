// The database layer next to a raw prepared-statement loop on the same keyed file, in one
// run: 50,000 manifest rows upserted in one transaction, and point reads by id.
//
// Layer figures include the record coding (toDatabaseValues / fromDatabaseRow); the raw
// loops bind precomputed values and read columns straight from the statement, so the
// ratio is the whole cost of going through the layer. The "rows" variants leave the record
// coding out and show the engine's own overhead.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace {

using namespace ob;
constexpr std::size_t kRows = 50000;
constexpr std::size_t kReadsPerIteration = 2000;

struct Fixture {
  std::filesystem::path dir;
  std::string path;
  SecureBytes key = SQLCipherManager::generateSecureKey();
  std::vector<FileManifest> records;
  std::vector<DatabaseValues> rows;
  std::vector<std::string> columns;
  std::shared_ptr<LiveSQLCipherRepository> repo;
  sqlite3* raw = nullptr;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("ombrix-storage-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "bench.db").string();
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::string id = "manifest-" + std::to_string(i);
      records.push_back(FileManifest::full({.id = id,
                                            .parentId = std::string("folder-") + std::to_string(i / 100),
                                            .path = "/documents/folder-" + std::to_string(i / 100) + "/file-" +
                                                    std::to_string(i) + ".txt",
                                            .vaultId = std::string("vault-1"),
                                            .status = FileStatus::active,
                                            .currentVersion = "version-" + std::to_string(i),
                                            .lastUpdatedTime = now,
                                            .createdTime = now,
                                            .type = FileType::file,
                                            .fileName = "file-" + std::to_string(i) + ".txt",
                                            .originalSize = static_cast<std::int64_t>(i * 37),
                                            .isSync = (i % 2) == 0,
                                            .encryptedDekByParent = std::string(88, 'k'),
                                            .merkleRoot = std::string(64, 'a')}));
      rows.push_back(records.back().toDatabaseValues());
    }
    for (const auto& [column, value] : rows.front()) columns.push_back(column);

    repo = LiveSQLCipherRepository::open(path, key);
    repo->ensureTableExists<FileManifest>();
    repo->bulkUpsert(records);

    // The raw connection: the same file, key and tuning, no layer.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::string keyText = "x'";
    static constexpr char digits[] = "0123456789abcdef";
    for (auto b : key) keyText += {digits[b >> 4], digits[b & 15]};
    keyText += "'";
    sqlite3_key_v2(raw, "main", keyText.data(), static_cast<int>(keyText.size()));
    sqlite3_exec(raw,
                 "PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 30000; PRAGMA synchronous = NORMAL;"
                 "PRAGMA wal_autocheckpoint = 100; PRAGMA journal_size_limit = 4194304;",
                 nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    sqlite3_close_v2(raw);
    repo.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::vector<std::size_t> readOrder() {
  std::mt19937 rng(7);
  std::vector<std::size_t> order(kReadsPerIteration);
  for (auto& i : order) i = rng() % kRows;
  return order;
}

void bindValue(sqlite3_stmt* s, int i, const DatabaseValue& v) {
  std::visit(
      [&](const auto& x) {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, DatabaseNull>) sqlite3_bind_null(s, i);
        else if constexpr (std::is_same_v<V, std::string>)
          sqlite3_bind_text64(s, i, x.data(), x.size(), SQLITE_STATIC, SQLITE_UTF8);
        else if constexpr (std::is_same_v<V, std::int64_t>) sqlite3_bind_int64(s, i, x);
        else if constexpr (std::is_same_v<V, double>) sqlite3_bind_double(s, i, x);
        else if constexpr (std::is_same_v<V, bool>) sqlite3_bind_int64(s, i, x);
        else sqlite3_bind_blob64(s, i, x.data(), x.size(), SQLITE_STATIC);
      },
      v.storage());
}

// `fromRecords`: the loop turns each record into its column values first, as any writer of
// these records must; otherwise it binds values computed before the timing.
void rawBulkUpsert(benchmark::State& state, bool fromRecords) {
  auto& f = fixture();
  std::string sql = "INSERT OR REPLACE INTO file_manifests (";
  std::string marks;
  for (std::size_t i = 0; i < f.columns.size(); ++i) {
    sql += (i ? ", " : "") + f.columns[i];
    marks += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(f.raw, sql.c_str(), -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_exec(f.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (std::size_t r = 0; r < kRows; ++r) {
      DatabaseValues coded;
      if (fromRecords) coded = f.records[r].toDatabaseValues();
      const DatabaseValues& row = fromRecords ? coded : f.rows[r];
      int i = 1;
      for (const auto& entry : row) bindValue(stmt, i++, entry.second);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
      sqlite3_reset(stmt);
    }
    sqlite3_exec(f.raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_RawBulkUpsert(benchmark::State& state) { rawBulkUpsert(state, false); }
void BM_RawBulkUpsertFromRecords(benchmark::State& state) { rawBulkUpsert(state, true); }

void BM_LayerBulkUpsert(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) f.repo->bulkUpsert(f.records);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_LayerUpsertRows(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) f.repo->upsertRows("file_manifests", f.rows);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_RawGet(benchmark::State& state) {
  auto& f = fixture();
  const auto order = readOrder();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(f.raw, "SELECT * FROM file_manifests WHERE id = ?", -1, &stmt, nullptr);
  std::size_t found = 0;
  for (auto _ : state) {
    for (std::size_t i : order) {
      const std::string& id = f.records[i].id;
      sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        // Every column read out, as a caller would.
        std::vector<std::string> values;
        for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          values.emplace_back(t ? t : "");
        }
        found += values.size();
      }
      sqlite3_reset(stmt);
    }
  }
  benchmark::DoNotOptimize(found);
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadsPerIteration));
}

void BM_LayerGet(benchmark::State& state) {
  auto& f = fixture();
  const auto order = readOrder();
  std::size_t found = 0;
  for (auto _ : state)
    for (std::size_t i : order) found += f.repo->get<FileManifest>(f.records[i].id).has_value();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadsPerIteration));
}

void BM_LayerGetRows(benchmark::State& state) {
  auto& f = fixture();
  const auto order = readOrder();
  std::size_t found = 0;
  for (auto _ : state)
    for (std::size_t i : order)
      found += f.repo->selectRows("file_manifests", std::string("id = ?"), Bindings{f.records[i].id}).size();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadsPerIteration));
}

BENCHMARK(BM_RawBulkUpsert)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_RawBulkUpsertFromRecords)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_LayerBulkUpsert)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_LayerUpsertRows)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_RawGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerGetRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
