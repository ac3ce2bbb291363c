#include "OBCore/Configuration/AppEnvironment.h"

#include <atomic>

#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob {

namespace {
std::atomic<int> gCurrent{AppEnvironment::dev};
std::atomic<bool> gIsDebug{false};
constexpr const char* kDisplay[] = {"Development", "Staging", "Sandbox", "Production"};
constexpr const char* kShort[] = {"Dev", "Staging", "Sandbox", "Production"};
}  // namespace

std::optional<AppEnvironment> AppEnvironment::fromRaw(std::string_view raw) {
  for (int i = dev; i <= production; ++i)
    if (raw == kDisplay[i]) return AppEnvironment(static_cast<Case>(i));
  return std::nullopt;
}

std::string AppEnvironment::displayName() const { return kDisplay[case_]; }
std::string AppEnvironment::shortName() const { return kShort[case_]; }

AppEnvironment AppEnvironment::current() { return AppEnvironment(static_cast<Case>(gCurrent.load())); }
void AppEnvironment::setCurrent(AppEnvironment env) { gCurrent.store(env.value()); }
bool AppEnvironment::isDebug() { return gIsDebug.load(); }
void AppEnvironment::setIsDebug(bool debug) { gIsDebug.store(debug); }
void AppEnvironment::configure(AppEnvironment env, bool isDebug) {
  setCurrent(env);
  setIsDebug(isDebug);
}

void AppEnvironment::configureFromBundle() {
  auto bundle = platform::BundleInfo::main();
  const auto raw = bundle->string("APP_ENVIRONMENT");
  const auto env = raw ? fromRaw(*raw) : std::nullopt;
  const auto debug = bundle->object("APP_IS_DEBUG");
  configure(env.value_or(AppEnvironment(production)), env && debug && platform::userDefaultsBoolValue(*debug));
}

}  // namespace ob
