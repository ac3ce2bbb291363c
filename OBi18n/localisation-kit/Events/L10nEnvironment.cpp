#include "OBi18n/localisation-kit/Events/L10nEnvironment.h"

#include "Platform/Bundle/BundleInfo.h"

namespace ob::i18n {

bool L10nEnvironment::isTestFlight() {
  auto bundle = platform::BundleInfo::main();
  return bundle && bundle->string("DISTRIBUTION_TIER") == std::optional<std::string>("TESTFLIGHT");
}

std::string L10nEnvironment::description() {
  return isTestFlight() ? "TestFlight (Sandbox)" : "App Store (Production)";
}

std::string L10nEnvironment::rawValue(Tier tier) {
  switch (tier) {
    case Tier::debug: return "DEBUG";
    case Tier::testFlight: return "TESTFLIGHT";
    case Tier::appStore: return "APPSTORE";
  }
  return {};
}

std::optional<L10nEnvironment::Tier> L10nEnvironment::tierFromRaw(const std::string& raw) {
  for (auto t : {Tier::debug, Tier::testFlight, Tier::appStore})
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}

}  // namespace ob::i18n
