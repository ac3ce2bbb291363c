#pragma once
// One registration function per area; main builds the route table from all of them.
namespace ob::devserver {

class Router;
struct App;

void registerHealthRoutes(Router& router, App& app);
void registerAuthRoutes(Router& router, App& app);
void registerStorageRoutes(Router& router, App& app);
void registerDevRoutes(Router& router, App& app);
void registerUserRoutes(Router& router, App& app);
void registerVaultRoutes(Router& router, App& app);
void registerManifestRoutes(Router& router, App& app);
void registerRotationRoutes(Router& router, App& app);
void registerExchangeRoutes(Router& router, App& app);
void registerStaticRoutes(Router& router, App& app);

inline void registerAllRoutes(Router& router, App& app) {
  registerHealthRoutes(router, app);
  registerAuthRoutes(router, app);
  registerStorageRoutes(router, app);
  registerDevRoutes(router, app);
  registerUserRoutes(router, app);
  registerVaultRoutes(router, app);
  registerManifestRoutes(router, app);
  registerRotationRoutes(router, app);
  registerExchangeRoutes(router, app);
  registerStaticRoutes(router, app);
}

}  // namespace ob::devserver
