#pragma once
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

// A fresh folder under the test's OMBRIX_HOME (never the real home), removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const char* home = std::getenv("OMBRIX_HOME");
    std::filesystem::path base = home ? home : std::filesystem::temp_directory_path();
    std::random_device rd;
    path_ = base / ("t-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
