#pragma once
// The remote sync's progress lines go to standard output, one line per message. Tests (and a
// host that wants them elsewhere) replace the sink; an empty function restores stdout.
#include <functional>
#include <string>

namespace ob::i18n {

void l10nSyncLog(const std::string& line);
void setL10nSyncLogSink(std::function<void(const std::string&)> sink);

}  // namespace ob::i18n
