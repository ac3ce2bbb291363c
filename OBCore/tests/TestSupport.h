#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// TempFolder: a fresh folder under the test's OMBRIX_HOME, shared with the platform tests.
#include "Platform/tests/PlatformTestSupport.h"

#include <nlohmann/json.hpp>

#include "Platform/Bundle/BundleInfo.h"
#include "OBCore/Logging/AppLogger.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Logging/UnifiedLog.h"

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

// Switches `Log()` on and captures the texts it hands to the log files while it lives.
struct CapturedLog {
  std::vector<std::string> lines;
  std::mutex lock;
  CapturedLog() {
    ob::Log().setEnableLogger(true);
    ob::Log().replaceSinks(std::make_shared<ob::platform::RecordingUnifiedLog>(),
                           [this](std::string_view t, ob::LogLevel) {
                             std::lock_guard g(lock);
                             lines.emplace_back(t);
                           });
  }
  ~CapturedLog() {
    ob::Log().replaceSinks(nullptr, [](std::string_view, ob::LogLevel) {});
    ob::Log().setEnableLogger(false);
  }
  bool contains(const std::string& s) {
    std::lock_guard g(lock);
    for (auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
  // Copies taken under the lock, for tests whose workers may still be logging.
  std::vector<std::string> snapshot() {
    std::lock_guard g(lock);
    return lines;
  }
  std::vector<std::string> containing(const std::string& s) {
    std::lock_guard g(lock);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t count(const std::string& s) { return containing(s).size(); }
};
