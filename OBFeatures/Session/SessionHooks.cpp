#include "OBFeatures/Session/SessionHooks.h"

#include "OBFeatures/Session/PanicSettingService.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/User/UserSessionProviding.h"

namespace ob::features {

void installSessionHooks(std::shared_ptr<UserSessionService> session) {
  if (!session) session = UserSessionService::shared();
  session->install();
  PanicSettingService::setCurrentUserProvider([session] { return session->getCurrentUserId(); });
}

void uninstallSessionHooks() {
  UserSessionProviding::install(nullptr);
  ShareRecipientRecord::setCurrentWorkspaceIdProvider({});
  PanicSettingService::setCurrentUserProvider({});
}

}  // namespace ob::features
