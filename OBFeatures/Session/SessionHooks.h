#pragma once
// Start-up wiring of the session into the feature services that read it through a hook.
//
// `installSessionHooks` makes `session` the process's session (`UserSessionProviding`, the
// share-recipient workspace source) and points the panic-setting service's current user at
// it. The hooks read the session at each call, so sign-in and logout need no re-wiring.
// Call it once at start, before the services are used; calling it again replaces the hooks.
// The sync module's counterpart (`ob::sync::installSessionHooks`) calls this one.

#include <memory>

namespace ob::features {

class UserSessionService;

/// Without a session: `UserSessionService::shared()`.
void installSessionHooks(std::shared_ptr<UserSessionService> session = nullptr);
/// Empties the hooks: no process session, no share-recipient workspace, no panic-setting user
/// provider (tests; a process that drops its session).
void uninstallSessionHooks();

}  // namespace ob::features
