#include "OBFeatures/User/UserSessionProviding.h"

#include <mutex>

namespace ob::features {
namespace {
std::mutex gLock;
std::shared_ptr<UserSessionProviding>& slot() {
  static std::shared_ptr<UserSessionProviding> p;
  return p;
}
}  // namespace

std::shared_ptr<UserSessionProviding> UserSessionProviding::installed() {
  std::lock_guard g(gLock);
  return slot();
}

void UserSessionProviding::install(std::shared_ptr<UserSessionProviding> provider) {
  std::lock_guard g(gLock);
  slot() = std::move(provider);
}

}  // namespace ob::features
