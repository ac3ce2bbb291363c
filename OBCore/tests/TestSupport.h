#pragma once
#include <filesystem>

// TempFolder: a fresh folder under the test's OMBRIX_HOME, shared with the platform tests.
#include "Platform/tests/PlatformTestSupport.h"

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
