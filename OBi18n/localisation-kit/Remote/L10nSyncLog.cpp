#include "OBi18n/localisation-kit/Remote/L10nSyncLog.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace ob::i18n {

namespace {
std::mutex& sinkLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<std::function<void(const std::string&)>>& sinkSlot() {
  static std::shared_ptr<std::function<void(const std::string&)>> sink;
  return sink;
}
}  // namespace

void l10nSyncLog(const std::string& line) {
  std::shared_ptr<std::function<void(const std::string&)>> sink;
  {
    std::lock_guard g(sinkLock());
    sink = sinkSlot();
  }
  if (sink) {
    (*sink)(line);
    return;
  }
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void setL10nSyncLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard g(sinkLock());
  sinkSlot() = sink ? std::make_shared<std::function<void(const std::string&)>>(std::move(sink)) : nullptr;
}

}  // namespace ob::i18n
