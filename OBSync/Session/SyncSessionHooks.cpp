#include "OBSync/Session/SyncSessionHooks.h"

#include <mutex>

#include "OBFeatures/Session/SessionHooks.h"
#include "OBFeatures/Session/ShareRecipientPinService.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBSync/Context/MyVaultContext.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::sync {
namespace {

std::mutex sessionLock;
std::shared_ptr<features::UserSessionService>& installedSession() {
  static std::shared_ptr<features::UserSessionService> session;
  return session;
}

}  // namespace

void installSessionHooks(std::shared_ptr<features::UserSessionService> session) {
  if (!session) session = features::UserSessionService::shared();
  features::installSessionHooks(session);
  {
    std::lock_guard g(sessionLock);
    installedSession() = session;
  }
  installWorkspaceIdProvider([] { return sessionWorkspaceId(); });

  // The pin store lives as long as the process; the pointer does not own it.
  auto services = vault::VaultServices::current();
  services.signerPins =
      std::shared_ptr<vault::SignerPinning>(std::shared_ptr<void>(), &features::ShareRecipientPinService::shared());
  vault::VaultServices::install(std::move(services));
}

void uninstallSessionHooks() {
  {
    std::lock_guard g(sessionLock);
    installedSession().reset();
  }
  features::uninstallSessionHooks();
  installWorkspaceIdProvider({});
  auto services = vault::VaultServices::current();
  services.signerPins.reset();
  vault::VaultServices::install(std::move(services));
}

std::shared_ptr<features::UserSessionService> currentSession() {
  {
    std::lock_guard g(sessionLock);
    if (installedSession()) return installedSession();
  }
  return features::UserSessionService::shared();
}

std::optional<std::string> sessionUserId() { return currentSession()->getCurrentUserId(); }

std::string sessionWorkspaceId() { return currentSession()->getCurrentWorkspaceId(); }

}  // namespace ob::sync
