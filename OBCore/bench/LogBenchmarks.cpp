// Log throughput: 8 threads each writing 100,000 lines through the file log manager, next to
// the same lines written with fprintf under one mutex.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Logging/FileLogManager.h"

namespace {

namespace fs = std::filesystem;
using namespace ob;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 100'000;
constexpr const char* kText = "\u2139\uFE0F [Sync] [Bench] uploaded chunk 42 of item 7f3a9c (262144 bytes)";

fs::path freshFolder(const char* name) {
  auto dir = fs::temp_directory_path() / ("ombrix-log-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

template <class Write>
double runThreads(Write write) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&write] {
      for (int i = 0; i < kLinesPerThread; ++i) write();
    });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FileLogManager(benchmark::State& state) {
  const auto dir = freshFolder("manager");
  double callerSeconds = 0;
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    FileLogManager manager(SystemClock::shared(), "bench");
    manager.setupLogsDirectory(dir);
    callerSeconds += runThreads([&] { manager.writeToFile(kText, LogLevel::info); });
    dropped += manager.droppedRecords();
    manager.flush();  // timed too: the lines are on disk when an iteration ends
  }
  const double lines = double(kThreads) * kLinesPerThread;
  const double iterations = double(state.iterations());
  state.counters["dropped_per_run"] = double(dropped) / iterations;
  // How fast the callers got rid of their lines, and how fast lines reached the file.
  state.counters["caller_lines_per_s"] = lines * iterations / callerSeconds;
  state.counters["written_lines_per_s"] =
      benchmark::Counter(lines - double(dropped) / iterations, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(dir.parent_path());
}

void BM_FileLogManagerErrors(benchmark::State& state) {
  const auto dir = freshFolder("errors");
  for (auto _ : state) {
    FileLogManager manager(SystemClock::shared(), "bench");
    manager.setupLogsDirectory(dir);
    runThreads([&] { manager.writeToFile(kText, LogLevel::error); });  // synchronous records
  }
  state.counters["written_lines_per_s"] =
      benchmark::Counter(double(kThreads) * kLinesPerThread, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(dir.parent_path());
}

void BM_FprintfUnderMutex(benchmark::State& state) {
  const auto dir = freshFolder("fprintf");
  for (auto _ : state) {
    std::FILE* f = std::fopen((dir / "bench.log").c_str(), "w");
    std::mutex lock;
    runThreads([&] {
      const auto line = TimestampLogFormatter::formatLogMessage(std::chrono::system_clock::now(), 4, kText);
      std::lock_guard g(lock);
      std::fprintf(f, "%s\n", line.c_str());
    });
    std::fclose(f);
  }
  state.counters["written_lines_per_s"] =
      benchmark::Counter(double(kThreads) * kLinesPerThread, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(dir.parent_path());
}

}  // namespace

BENCHMARK(BM_FileLogManager)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileLogManagerErrors)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FprintfUnderMutex)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
