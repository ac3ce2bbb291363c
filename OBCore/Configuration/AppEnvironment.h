#pragma once
// The deployment environment of the running program and whether it is a debug build.
//
// Both programs set it once at start from their bundle configuration
// (`configureFromBundle`: "APP_ENVIRONMENT" holds a raw value, "APP_IS_DEBUG" a Boolean);
// the build writes both keys into the shipped configuration file. A missing or unknown value
// counts as production and not debug, so a build never unlocks development behaviour by
// accident. Reads and writes are atomic.

#include <optional>
#include <string>
#include <string_view>

namespace ob {

class AppEnvironment {
 public:
  enum Case { dev, staging, sandbox, production };

  AppEnvironment(Case c) : case_(c) {}  // NOLINT: implicit by design
  static std::optional<AppEnvironment> fromRaw(std::string_view raw);

  std::string rawValue() const { return displayName(); }
  std::string displayName() const;
  std::string shortName() const;
  Case value() const { return case_; }
  bool operator==(const AppEnvironment& o) const { return case_ == o.case_; }

  static AppEnvironment current();
  static void setCurrent(AppEnvironment env);
  static bool isDebug();
  static void setIsDebug(bool debug);
  static void configure(AppEnvironment env, bool isDebug);
  /// Sets both from the main bundle's configuration (see above).
  static void configureFromBundle();

 private:
  Case case_;
};

}  // namespace ob
