#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OBCore/tests/TestSupport.h"
#include "OBi18n/localisation-kit/Configuration/L10nLogger.h"

// A logger that keeps what the kit tells it.
class RecordingLogger final : public ob::i18n::L10nLogger {
 public:
  void debug(const std::string& m) override { add("debug: " + m); }
  void info(const std::string& m) override { add("info: " + m); }
  void warning(const std::string& m) override { add("warning: " + m); }
  void error(const std::string& m) override { add("error: " + m); }
  std::vector<std::string> lines() const {
    std::lock_guard g(lock_);
    return lines_;
  }
  bool contains(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }

 private:
  void add(std::string m) {
    std::lock_guard g(lock_);
    lines_.push_back(std::move(m));
  }
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

inline std::filesystem::path fixturePath(const std::string& name) {
  return std::filesystem::path(OB_SOURCE_DIR) / "OBi18n/tests/fixtures" / name;
}

inline std::string readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
