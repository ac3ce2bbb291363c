#pragma once
// The sync module's start-up wiring of the session, and the session its own services read.
//
// `installSessionHooks` runs the feature module's wiring, then fills the hooks that the
// lower modules expose and cannot fill themselves: the vault contexts' workspace id
// (`installWorkspaceIdProvider`) and the vault services' share-partner pin store
// (`VaultServices::signerPins`, the shared `ShareRecipientPinService`; without it shared
// vaults do not open). The program calls it once at start; calling it again replaces the hooks.
//
// `sessionUserId`/`sessionWorkspaceId` read the installed session at each call (the shared
// one before any install); they are the defaults of the registry environment and of the
// rotation client's out-of-quota bookkeeping. Thread-safe.

#include <memory>
#include <optional>
#include <string>

namespace ob::features {
class UserSessionService;
}

namespace ob::sync {

/// Without a session: `UserSessionService::shared()`.
void installSessionHooks(std::shared_ptr<features::UserSessionService> session = nullptr);

/// Empties every hook `installSessionHooks` filled (tests; a process that drops its session).
void uninstallSessionHooks();

/// The session installed by `installSessionHooks`, else the shared one.
std::shared_ptr<features::UserSessionService> currentSession();
/// The signed-in user's id; nothing when nobody is signed in.
std::optional<std::string> sessionUserId();
/// The current workspace's id, "" without one.
std::string sessionWorkspaceId();

}  // namespace ob::sync
