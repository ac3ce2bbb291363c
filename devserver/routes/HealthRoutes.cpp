#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Users.h"
#include "devserver/routes/Routes.h"

namespace ob::devserver {

void registerHealthRoutes(Router& router, App& app) {
  auto health = [](Request&, App&) { return Response::json(200, ojson{{"status", "ok"}}); };
  router.add("GET", "/", Access::Public, health);
  router.add("GET", app.path("/health"), Access::Public, health);
  router.add("HEAD", app.path("/health"), Access::Public, health);
  router.add("GET", app.path("/status"), Access::Public, [](Request&, App& a) {
    ojson body;
    body["status"] = "ok";
    body["timestamp"] = isoMillis(a.clock.nowMs());
    body["version"] = OB_DEVSERVER_VERSION;
    return Response::json(200, body);
  });
  router.add("GET", app.path("/me"), Access::Identity, [](Request& r, App& a) {
    return Response::ok(ojson::array({userProfile(a, r.caller.userId)}), "User info retrieved");
  });
}

}  // namespace ob::devserver
