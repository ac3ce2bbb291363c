#include "OBVault/Notifications/VaultNotifications.h"

#include <memory>
#include <mutex>

#include "OBCore/Concurrency/NotificationCenter.h"

namespace ob::vault {

namespace {
std::mutex& sinkLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DarwinNotificationHelper::Sink>& sinkSlot() {
  static std::shared_ptr<DarwinNotificationHelper::Sink> s;
  return s;
}
}  // namespace

void DarwinNotificationHelper::post(const std::string& name) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard g(sinkLock());
    sink = sinkSlot();
  }
  if (sink && *sink) {
    (*sink)(name);
    return;
  }
  NotificationCenter::defaultCenter().post(name);
}

void DarwinNotificationHelper::setSink(Sink sink) {
  std::lock_guard g(sinkLock());
  sinkSlot() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

}  // namespace ob::vault
