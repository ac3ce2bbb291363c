#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/routes/Routes.h"

namespace ob::devserver {

void registerUserRoutes(Router&, App&) {}

}  // namespace ob::devserver
