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

#include <nlohmann/json.hpp>

#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Defaults/UserDefaults.h"

// Installs a main bundle (with no environment overrides) for the test's life.
class ScopedBundle {
 public:
  explicit ScopedBundle(nlohmann::json dictionary, std::filesystem::path resources = {}) {
    ob::platform::BundleInfo::setMain(std::make_shared<ob::platform::BundleInfo>(
        std::move(dictionary), std::move(resources), std::make_shared<ob::platform::MapEnvironment>()));
  }
  ~ScopedBundle() { ob::platform::BundleInfo::setMain(nullptr); }
};

// Points the standard user defaults at a private file for the test's life.
class ScopedStandardDefaults {
 public:
  explicit ScopedStandardDefaults(const std::filesystem::path& folder)
      : defaults_(std::make_shared<ob::platform::UserDefaults>(folder / "standard.json")) {
    ob::platform::UserDefaults::setStandard(defaults_);
  }
  ~ScopedStandardDefaults() { ob::platform::UserDefaults::setStandard(nullptr); }
  ob::platform::UserDefaults& operator*() const { return *defaults_; }
  ob::platform::UserDefaults* operator->() const { return defaults_.get(); }

 private:
  std::shared_ptr<ob::platform::UserDefaults> defaults_;
};
