// What the sync engine reads from server answers as text: dates, identifiers, error bodies and
// answers logged for diagnosis. Properties: nothing throws; a parsed date prints back to a
// date that parses to the same instant; a safe identifier holds only ASCII letters, digits,
// "-" and "_"; the lines logged for an answer stay short whatever its size.

#include <cstddef>
#include <cstdint>
#include <string>

#include <date/date.h>

#include "OBCore/Logging/AppLogger.h"
#include "Platform/Logging/UnifiedLog.h"
#include "OBSync/Engine/SyncEngine.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Lines go to the check below only, not to the system log.
class SilentLog final : public ob::platform::UnifiedLog {
  class Handle final : public ob::platform::UnifiedLogHandle {
   public:
    bool isEnabled(ob::platform::UnifiedLogType) const override { return false; }
    void emit(ob::platform::UnifiedLogType, std::string_view, bool) override {}
  };

 public:
  std::shared_ptr<ob::platform::UnifiedLogHandle> makeHandle(const std::string&, const std::string&) override {
    return std::make_shared<Handle>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ob::sync::SyncEngine;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto date = SyncEngine::parseServerDate(text)) {
    const std::string again = date::format("%Y-%m-%dT%H:%M:%SZ", *date);
    OB_FUZZ_CHECK(SyncEngine::parseServerDate(again) == date);
  }

  if (SyncEngine::isSafeIdentifier(text)) {
    OB_FUZZ_CHECK(!text.empty() && text.size() <= 128);
    for (char c : text) {
      OB_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    }
  }

  const ob::Bytes body(data, data + size);
  (void)SyncEngine::parseErrorCode(body);

  static std::string logged;
  static bool installed = [] {
    ob::Log().setEnableLogger(true);
    ob::Log().replaceSinks(std::make_shared<SilentLog>(), [](std::string_view line, ob::LogLevel) { logged.append(line); });
    return true;
  }();
  (void)installed;
  logged.clear();
  SyncEngine::logResponseData(body, "fuzz");
  // However long the answer, the lines logged for it stay short.
  OB_FUZZ_CHECK(logged.size() < 3 * (4096 + 256));
  return 0;
}
