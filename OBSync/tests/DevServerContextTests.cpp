// The personal context's change batches against the local development service, through the
// real pipeline: the service's fault rules answer "ROTATION_IS_RUNNING" a counted number of
// times; the clock is manual, so the one-second waits cost no time.
#include <gtest/gtest.h>

#include <thread>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Context/ManifestAPIBatchSource.h"
#include "OBSync/Context/MyVaultContext.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

namespace {

using namespace std::chrono;
using ob::devserver::test::json;
using ob::devserver::test::Session;

using FixedToken = ob::test::FixedTokenAuth;

TEST(DevServerContext, RotationRetriesByFaultRules) {
  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in", "--dev-admin"}};
  Session alice(server.baseUrl());
  const std::string vaultId = alice.call("POST", "/my-vault/gen-id", json{{"device_id", "d"}}).js()["data"][0]["id"];
  auto network = ob::network::OBNetwork::withAuthentication(std::make_shared<FixedToken>(alice.tokens.access));
  auto client = ob::sync::ManifestAPIClientFactory::createMyVaultClient(network, server.baseUrl() + "/desktop/v1/");
  ob::ManifestAPIBatchSource source(*client);
  const ob::network::RequestOptions options(alice.workspace, alice.organization);

  // A slot whose signing key signs the requests.
  TempFolder folder;
  auto info = ob::LiveSQLCipherRepository::open((folder.path() / "slot-info.db").string(), ob::testing::slotTestKey());
  ob::SlotDatabaseProvider::initializeInfoSchema_v2(*info);
  const ob::SecureBytes seed(64, 0x21);
  ob::ManualClock clock;
  ob::MyVaultContextEnvironment env;
  env.clock = &clock;
  auto ctx = std::make_shared<ob::MyVaultContext>(vaultId, "user-1", "Vault", "slot-1", seed, info, false, env);
  info->create(ob::SlotKeyMaterial::create("slot-1", ctx->currentKeyVersion(), ob::SecureString(""), "",
                                           ob::SecureString("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=")));

  auto addRotationRule = [&](int count) {
    json rule{{"method", "QUERY"}, {"path", "/desktop/v1/manifest/by-version-change"}, {"count", count}, {"status", 409},
              {"body", {{"status", "ERROR"}, {"error_code", "ROTATION_IS_RUNNING"}, {"message", "busy"}}}};
    ASSERT_EQ(ob::devserver::test::http("POST", server.baseUrl() + "/_dev/faults", rule.dump(),
                                        {"Content-Type: application/json"}).status, 200);
  };
  // Runs a fetch, ending each one-second wait at once; returns the result and the waits.
  auto fetch = [&](std::vector<ob::ManifestChangeRecord>& result) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      result = ctx->fetchRemoteChangesBatch(clock.wallNow(), 50, source, options);
      done = true;
    });
    int waits = 0;
    while (!done) {
      if (clock.sleepers() > 0) {
        clock.advance(seconds(1));
        ++waits;
      } else {
        std::this_thread::yield();
      }
    }
    t.join();
    return waits;
  };

  std::vector<ob::ManifestChangeRecord> result;
  ASSERT_EQ(fetch(result), 0);  // a plain answer: the empty list, no retry
  EXPECT_TRUE(result.empty());

  // 31 refusals: the first fetch sends 30 requests (29 waits) and gives up; the one refusal
  // left makes the next fetch wait once and then read the list.
  addRotationRule(31);
  EXPECT_EQ(fetch(result), 29);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(fetch(result), 1);

  addRotationRule(2);
  EXPECT_EQ(fetch(result), 2);
}

}  // namespace
