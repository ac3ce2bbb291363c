// One idle tick of the parent decoration loop (stale scan finding nothing, then an empty
// queue pass) on a slot data database of 100,000 manifest rows. Goal: at most 1% of the
// loop's 1 s interval.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "OBCore/Concurrency/Clock.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/Decoration/ParentDecorationManager.h"

namespace {

using namespace ob;

std::shared_ptr<LiveSQLCipherRepository> makeDatabase(const std::filesystem::path& dir, int rows) {
  auto repo = LiveSQLCipherRepository::open((dir / "slot-data.db").string(), SecureBytes(32, 0x42));
  SlotDatabaseProvider::initializeDataSchema_v2(*repo);
  std::vector<FileManifest> manifests;
  manifests.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    FileManifest m;
    m.id = "item-" + std::to_string(i);
    // 1,000 folders of 99 items each; everything synced and badge-free (the idle case).
    m.parentId = i % 100 == 0 ? std::string("ROOT") : "item-" + std::to_string(i - i % 100);
    m.path = m.id;
    m.type = i % 100 == 0 ? FileType::directory : FileType::file;
    m.currentVersion = "v1";
    m.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    m.isSync = true;
    m.originalSize = 1000;
    manifests.push_back(FileManifest::full(m));
  }
  repo->bulkUpsert(manifests);
  return repo;
}

void BM_IdleDecorationTick(benchmark::State& state) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("ombrix-decoration-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  {
    auto repo = makeDatabase(dir, static_cast<int>(state.range(0)));
    ManualClock clock;
    ParentDecorationManager manager(nullptr, clock);
    manager.start(repo);
    manager.waitIdle();
    for (auto _ : state) {
      clock.advance(std::chrono::seconds(1));  // the wait ends: stale scan, then queue pass
      manager.waitIdle();
    }
    manager.stop();
    manager.waitIdle();
    repo->close();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_IdleDecorationTick)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
