#pragma once
// Which distribution tier the running copy belongs to. A copy is a test-distribution build
// when its bundle configuration's "DISTRIBUTION_TIER" is "TESTFLIGHT" (read on every call);
// every other copy counts as a store build. Any thread.

#include <optional>
#include <string>

namespace ob::i18n {

class L10nEnvironment {
 public:
  enum class Tier { debug, testFlight, appStore };

  static bool isTestFlight();
  static bool isAppStore() { return !isTestFlight(); }
  static bool isDebug() { return false; }
  static Tier current() { return isTestFlight() ? Tier::testFlight : Tier::appStore; }
  static std::string description();

  static std::string rawValue(Tier tier);
  /// Exactly "DEBUG", "TESTFLIGHT" or "APPSTORE"; nothing otherwise.
  static std::optional<Tier> tierFromRaw(const std::string& raw);
};

}  // namespace ob::i18n
