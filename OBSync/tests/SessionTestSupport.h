#pragma once
// A real session service on a private user database, signed in with workspaces "w-1" and
// "w-2" (the current one chosen by the caller), for the tests of the start-up wiring.
// Empties every session hook when it goes.
#include <gtest/gtest.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBFeatures/tests/UserDatabaseTestSupport.h"
#include "OBNetwork/tests/NetworkTestSupport.h"
#include "OBSync/Session/SyncSessionHooks.h"

namespace ob::sync::sessiontest {

struct SignedInSession {
  explicit SignedInSession(const std::string& currentWorkspace = "w-2") {
    using features::testing::workspace;
    EXPECT_TRUE(security().generateUserSeedAndStore(userId).has_value()) << "no Secret Service";
    db.initializeDatabase(userId);
    features::UserSessionService::Dependencies d;
    d.database = &db;
    d.paths = &paths;
    d.security = &security();
    d.context = &world.context;
    d.analytics = &world.analyticsLogger;
    d.backgroundExecutor = &background;  // the saves of the choice never run
    d.clock = &clock;
    session = features::UserSessionService::create(d);
    const auto t = Timestamp(std::chrono::seconds(1700000000));
    session->setCurrentUser(features::User(userId, "Ada", std::string("ada@example.com"), std::nullopt, std::nullopt,
                                           {workspace("w-1"), workspace("w-2")}, t, t));
    EXPECT_TRUE(session->updateWorkspaceContext(workspace(currentWorkspace)));
  }
  ~SignedInSession() {
    uninstallSessionHooks();
    db.closeConnection();
    security().removeUserSeed(userId);
  }
  static const security::OBSecurity& security() { return security::OBSecurity::shared(); }

  TempFolder home;
  std::string userId = features::testing::uniqueId("u-");
  features::UserDatabasePathService paths{security(), [this] { return home.path() / "com.ombrix"; }};
  features::UserDatabaseService db{security(), paths};
  network::test::NetworkWorld world;
  ManualMainQueue background;
  ManualClock clock;
  std::shared_ptr<features::UserSessionService> session;
};

}  // namespace ob::sync::sessiontest
