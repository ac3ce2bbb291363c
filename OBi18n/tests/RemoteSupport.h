#pragma once
// Shared set-up of the remote sync tests: a private caches folder, captured sync log lines
// and a hand-driven main queue.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBi18n/localisation-kit/Remote/L10nCaches.h"
#include "OBi18n/localisation-kit/Remote/L10nSyncLog.h"

class SyncLogCapture {
 public:
  SyncLogCapture() {
    ob::i18n::setL10nSyncLogSink([this](const std::string& line) {
      std::lock_guard g(lock_);
      lines_.push_back(line);
    });
  }
  ~SyncLogCapture() { ob::i18n::setL10nSyncLogSink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard g(lock_);
    return lines_;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool hasPrefix(const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void clear() {
    std::lock_guard g(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// A caches folder of the test's own, removed at its end.
class TempCaches {
 public:
  TempCaches() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("ob-l10n-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ob::i18n::setL10nCachesDirectoryForTesting(dir_ / "Caches");
  }
  ~TempCaches() {
    ob::i18n::setL10nCachesDirectoryForTesting(std::nullopt);  // later tests keep nothing on disk
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& root() const { return dir_; }
  std::filesystem::path caches() const { return dir_ / "Caches"; }

 private:
  std::filesystem::path dir_;
};

inline unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Runs the main queue until `done` holds. The downloads run on the pool, so between rounds
// this waits briefly for their results to arrive; the deadline only bounds a hang.
inline bool pumpUntil(ob::ManualMainQueue& main, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    main.drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
