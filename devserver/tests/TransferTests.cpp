#include "devserver/tests/TestClient.h"

#include <gtest/gtest.h>

namespace ob::devserver::test {
namespace {

using testing::DevServerProcess;

class DevServerTransfer : public ::testing::Test {
 protected:
  DevServerProcess server{{"--auto-sign-in", "--dev-admin"}};
};

std::string registerVault(Session& s) {
  const std::string vaultId = s.call("POST", "/my-vault/gen-id", json{{"device_id", "d"}}).js()["data"][0]["id"];
  auto r = s.call("POST", "/my-vault",
                  json{{"action_type", "CREATE"}, {"vault_id", vaultId},
                       {"vault", {{"name", "v"}, {"vault_public_key", "cGs="}, {"vault_key_version", "vk1"}, {"algorithm_encap", "ML-KEM-768"},
                                  {"slot", "c2xvdA=="}, {"salt", "c2FsdA=="}, {"group_key_version", "g1"}, {"vault_signing_public_key", "c3Br"},
                                  {"group_signing_public_key", "Z3Nr"}, {"encap_algorithm", "ML-KEM-768"}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return vaultId;
}

TEST_F(DevServerTransfer, RotationRecordsMoveThroughTheirStates) {
  Session alice(server.baseUrl());
  const std::string vaultId = registerVault(alice);
  json create{{"vault_id", vaultId}, {"rotate_id", "rot-1"}, {"status", "WAITING"}, {"group_key_version", "g1"},
              {"encap_algorithm", "ML-KEM-768"}, {"encap_dek_by_vault", "bmV3LWRlaw=="}, {"encap_cipher_text_by_vault", "Y3Q="},
              {"signing", signing(vaultId)}};
  auto created = alice.call("POST", "/my-vault/rotation", create);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.js()["data"][0]["status"], "WAITING");
  EXPECT_EQ(created.js()["data"][0]["rotate_id"], "rot-1");
  EXPECT_EQ(created.js()["data"][0]["device_id"], "device-1");
  EXPECT_EQ(alice.call("POST", "/my-vault/rotation", create).status, 409);
  create["status"] = "RUNNING";
  EXPECT_EQ(alice.call("POST", "/my-vault/rotation", create).status, 400);

  auto query = alice.call("QUERY", "/my-vault/rotations", json{{"filter", {{"vault_id", vaultId}, {"status", "WAITING"}}}}).js();
  ASSERT_EQ(query["data"].size(), 1u);
  EXPECT_EQ(query["total"], 1);
  EXPECT_TRUE(query["limit"].is_number_integer());
  EXPECT_EQ(alice.call("QUERY", "/my-vault/rotations", json::object()).js()["data"].size(), 1u);

  json update{{"vault_id", vaultId}, {"rotate_id", "rot-1"}, {"status", "COMPLETED"}, {"signing", signing(vaultId)}};
  ASSERT_EQ(alice.call("PUT", "/my-vault/rotation", update).status, 200);
  update["status"] = "WAITING";
  EXPECT_EQ(alice.call("PUT", "/my-vault/rotation", update).js()["error_code"], "ROTATION_FINISHED");
  update["rotate_id"] = "rot-x";
  EXPECT_EQ(alice.call("PUT", "/my-vault/rotation", update).status, 404);
  auto vaults = alice.call("GET", "/vault/list").js();
  EXPECT_EQ(vaults["data"][0]["vault"]["encap_dek_by_vault"], "bmV3LWRlaw==") << "the rotated root key is the registry's";
}

TEST_F(DevServerTransfer, KeyExchangeAndPackagesBetweenTwoDevicesOfOneUser) {
  Session sender(server.baseUrl(), "alice@example.test", "device-1");
  Session receiver(server.baseUrl(), "alice@example.test", "device-2");
  const std::string key = "cmVjZWl2ZXIta2V5";
  ASSERT_EQ(receiver.call("POST", "/user-key", json{{"device_id", "device-2"}, {"public_key", key}, {"encap_algorithm", "ml-kem-768"},
                                                    {"key_version", sha256Hex(key)}, {"signing_public_key", ""}, {"status", "ACTIVE"}}).status, 200);
  auto opened = receiver.call("POST", "/key-exchange", json{{"receiver_device_id", "device-2"}, {"user_id", receiver.userId},
                                                             {"status", "NEW"}, {"expire_at", "2999-01-01T00:00:00.000Z"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string id = opened.js()["data"][0]["id"];

  auto waiting = sender.call("QUERY", "/key-exchange/list", json{{"filter", {{"status", "NEW"}}}}).js()["data"];
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["receiver_public_key"], key);
  for (const char* field : {"organization_id", "workspace_id", "user_id", "receiver_device_id", "expire_at", "created_time"}) {
    EXPECT_TRUE(waiting[0][field].is_string()) << field;
  }
  Session bob(server.baseUrl(), "bob@example.test", "device-b");
  EXPECT_EQ(bob.call("QUERY", "/key-exchange/list", json{{"filter", {{"status", "NEW"}}}}).js()["data"].size(), 0u);
  EXPECT_EQ(bob.call("PUT", "/key-exchange", json{{"id", id}, {"status", "PROCESSING"}}).status, 404);

  EXPECT_EQ(sender.call("PUT", "/key-exchange", json{{"id", id}, {"status", "COMPLETED"}}).js()["error_code"], "INVALID_STATUS_TRANSITION");
  ASSERT_EQ(sender.call("PUT", "/key-exchange", json{{"id", id}, {"status", "PROCESSING"}}).status, 200);
  EXPECT_EQ(sender.call("PUT", "/key-exchange", json{{"id", id}, {"status", "KEY_EXCHANGING"}}).status, 400) << "the key is needed";
  ASSERT_EQ(sender.call("PUT", "/key-exchange", json{{"id", id}, {"status", "KEY_EXCHANGING"}, {"dek_encap", "ZGVr"}, {"cipher_text", "Y3Q="}}).status, 200);
  for (int i = 1; i <= 2; ++i) {
    auto posted = sender.call("POST", "/data-exchange",
                              json{{"key_exchange_id", id}, {"user_id", sender.userId}, {"exchange_type", "DATA_TRANSFER"},
                                   {"data_encrypted", "cGFjaw==" + std::to_string(i)}, {"salt", "s"}, {"checksum", "c"},
                                   {"package_index", i}, {"total_packages", 2}, {"status", "NEW"}});
    ASSERT_EQ(posted.status, 200) << posted.body;
  }
  auto session = receiver.call("QUERY", "/key-exchange/list", json{{"filter", {{"id", id}}}}).js()["data"][0];
  EXPECT_EQ(session["dek_encap"], "ZGVr");
  auto packages = receiver.call("QUERY", "/data-exchange/list", json{{"filter", {{"key_exchange_id", id}, {"status", "NEW"}}}}).js()["data"];
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[1]["package_index"], 2);
  EXPECT_EQ(packages[1]["data_encrypted"], "cGFjaw==2");
  for (const char* field : {"id", "key_exchange_id", "organization_id", "workspace_id", "user_id", "receiver_device_id",
                            "exchange_type", "salt", "checksum", "status", "expire_at", "created_time"}) {
    EXPECT_TRUE(packages[0][field].is_string()) << field;
  }
  EXPECT_EQ(packages[0]["receiver_device_id"], "device-2");
  ASSERT_EQ(receiver.call("PUT", "/data-exchange", json{{"id", packages[0]["id"]}, {"status", "COMPLETED"}, {"key_exchange_id", id}}).status, 200);
  EXPECT_EQ(receiver.call("QUERY", "/data-exchange/list", json{{"filter", {{"key_exchange_id", id}, {"status", "NEW"}}}}).js()["data"].size(), 1u);
  ASSERT_EQ(receiver.call("PUT", "/key-exchange", json{{"id", id}, {"status", "COMPLETED"}}).status, 200);
  EXPECT_EQ(receiver.call("PUT", "/key-exchange", json{{"id", id}, {"status", "CANCELLED"}}).status, 409);
}

TEST_F(DevServerTransfer, ExpiredSessionsNoLongerMove) {
  Session alice(server.baseUrl());
  auto opened = alice.call("POST", "/key-exchange", json{{"receiver_device_id", "device-1"}, {"user_id", alice.userId},
                                                          {"status", "NEW"}, {"expire_at", "2999-01-01T00:00:00.000Z"}});
  const std::string id = opened.js()["data"][0]["id"];
  ASSERT_EQ(advanceClock(server.baseUrl(), 3600).status, 200);
  // The access token outlived the clock move too; sign in again.
  Session again(server.baseUrl());
  EXPECT_EQ(again.call("QUERY", "/key-exchange/list", json{{"filter", {{"status", "NEW"}}}}).js()["data"].size(), 0u);
  EXPECT_EQ(again.call("PUT", "/key-exchange", json{{"id", id}, {"status", "PROCESSING"}}).js()["error_code"], "KEY_EXCHANGE_EXPIRED");
}

}  // namespace
}  // namespace ob::devserver::test
