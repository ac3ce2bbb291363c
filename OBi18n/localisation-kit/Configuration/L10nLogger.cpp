#include "OBi18n/localisation-kit/Configuration/L10nLogger.h"

#include <cstdio>

namespace ob::i18n {

void writeConsoleLine(const std::string& line) {
  // One write per line keeps lines of concurrent callers whole.
  std::string out = line;
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void DefaultL10nLogger::info(const std::string& message) { writeConsoleLine("ℹ️ L10n: " + message); }
void DefaultL10nLogger::warning(const std::string& message) { writeConsoleLine("⚠️ L10n: " + message); }
void DefaultL10nLogger::error(const std::string& message) { writeConsoleLine("❌ L10n: " + message); }

}  // namespace ob::i18n
