#include "devserver/tests/TestClient.h"

#include <gtest/gtest.h>

namespace ob::devserver::test {
namespace {

using testing::DevServerProcess;

json vaultBody(const std::string& vaultId, const std::string& name) {
  return json{{"action_type", "CREATE"},
              {"vault_id", vaultId},
              {"vault",
               {{"name", name}, {"vault_public_key", "cGs="}, {"vault_key_version", "vk1"}, {"algorithm_encap", "ML-KEM-768"},
                {"slot", "c2xvdA=="}, {"salt", "c2FsdA=="}, {"group_key_version", "g1"}, {"vault_signing_public_key", "c3Br"},
                {"group_signing_public_key", "Z3Nr"}, {"prev_encap_seed_encrypted", nullptr}, {"encap_algorithm", "ML-KEM-768"},
                {"encap_dek_by_vault", nullptr}, {"encap_cipher_text_by_vault", nullptr},
                {"vault_recovery_key_encrypted", nullptr}, {"encap_meta_dek_by_user", nullptr},
                {"encap_meta_cipher_text_by_user", nullptr}, {"name_hashed", "hash-" + name}}},
              {"vault_setting",
               {{"auto_sync", true}, {"auto_lock_timeout", 30}, {"encryption_algorithm", "AES-256"},
                {"signature_algorithm", "RSA-PSS"}, {"hash_algorithm", "SHA-256"}, {"key_exchange_algorithm", "ECDH"},
                {"key_exchange_public_key_format", "PEM"}, {"unlock_method", "PIN"}, {"cipher_point", "default"},
                {"action_after_unlock", "open_immediately"}, {"vault_key_version", nullptr}}}};
}

class DevServerVault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new DevServerProcess({"--auto-sign-in"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static DevServerProcess* server;
};
DevServerProcess* DevServerVault::server = nullptr;

TEST_F(DevServerVault, GeneratedIdsAreFreshAndTheDriveIdIsStable) {
  Session alice(server->baseUrl());
  auto ids = alice.call("POST", "/my-vault/gen-id", json{{"device_id", "device-1"}}).js();
  ASSERT_EQ(ids["status"], "OK");
  EXPECT_TRUE(ids["total"].is_number_integer());
  std::set<std::string> seen;
  for (const auto& item : ids["data"]) {
    const std::string id = item["id"];
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(id, std::string(24, '0'));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), ids["data"].size());
  auto drive = [&] { return alice.call("POST", "/my-vault/gen-id", json{{"device_id", "d"}, {"type", "DRIVE"}}).js()["data"][0]["id"]; };
  EXPECT_EQ(drive(), drive());
}

TEST_F(DevServerVault, RegistryCreatesListsRenamesAndDeletes) {
  Session alice(server->baseUrl());
  const std::string key = "dmF1bHQtdXNlci1rZXk=";
  ASSERT_EQ(alice.call("POST", "/user-key", json{{"device_id", "d"}, {"public_key", key}, {"encap_algorithm", "ml-kem-768"},
                                                 {"key_version", sha256Hex(key)}, {"signing_public_key", ""}, {"status", "ACTIVE"}}).status, 200);
  const std::string vaultId = alice.call("POST", "/my-vault/gen-id", json{{"device_id", "d"}}).js()["data"][0]["id"];
  auto created = alice.call("POST", "/my-vault", vaultBody(vaultId, "one"));
  ASSERT_EQ(created.status, 200) << created.body;
  const auto vault = created.js()["data"][0]["vault"];
  EXPECT_EQ(vault["vault_id"], vaultId);
  EXPECT_EQ(vault["user_id"], alice.userId);
  EXPECT_EQ(vault["workspace_id"], alice.workspace);
  for (const char* key : {"id", "name", "organization_id", "vault_public_key", "vault_key_version", "vault_signing_public_key",
                          "created_time", "group_key_version"}) {
    EXPECT_TRUE(vault[key].is_string()) << key;
  }
  EXPECT_EQ(created.js()["data"][0]["vault_setting"]["unlock_method"], "PIN");

  EXPECT_EQ(alice.call("POST", "/my-vault", vaultBody(vaultId, "one")).status, 409) << "a second registration";
  EXPECT_EQ(alice.call("POST", "/my-vault", vaultBody("", "one")).status, 409) << "the same name";
  struct Case { const char* field; size_t length; const char* code; } limits[] = {
      {"name", 256, "NAME_TOO_LONG"}, {"vault_public_key", 8193, "PUBLIC_KEY_TOO_LONG"},
      {"vault_key_version", 65, "VERSION_TOO_LONG"}, {"slot", 65, "SLOT_TOO_LONG"}, {"salt", 257, "SALT_TOO_LONG"},
      {"algorithm_encap", 65, "ALGORITHM_TOO_LONG"}};
  for (const auto& c : limits) {
    json body = vaultBody("", std::string("limit-") + c.field);
    body["vault"][c.field] = std::string(c.length, 'a');
    auto r = alice.call("POST", "/my-vault", body);
    EXPECT_EQ(r.status, 400) << c.field;
    EXPECT_EQ(r.js()["error_code"], c.code) << c.field;
  }

  auto byKey = [&](const std::string& version) {
    return alice.call("QUERY", "/my-vault/by-user-key", json{{"filter", {{"user_key_version", version}}}, {"offset", 0}, {"limit", 20}});
  };
  auto listed = byKey(sha256Hex(key));
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.js()["data"].size(), 1u);
  EXPECT_EQ(listed.js()["data"][0]["vault"]["vault_id"], vaultId);
  EXPECT_EQ(byKey(sha256Hex("old")).js()["error_code"], "NOT_FOUND_USER_KEY_ACTIVE");

  auto found = alice.call("QUERY", "/my-vault/by-hash",
                          json{{"filter", {{"group_key_version", "g1"}, {"vault_id", vaultId}}}, {"limit", 1}, {"signing", json::object()}});
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.js()["data"][0]["vault"]["vault_id"], vaultId);

  EXPECT_EQ(http("GET", server->baseUrl() + "/desktop/v1/my-vault/by-id?vault_id=" + vaultId, "", alice.headers()).js()["data"][0]["vault"]["vault_id"], vaultId);
  auto renamed = alice.call("PUT", "/my-vault/rename",
                            json{{"vault_id", vaultId}, {"vault", {{"vault_id", vaultId}, {"name", "two"}, {"group_signing_public_key", "Z3Nr"}}},
                                 {"signing", signing(vaultId)}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.js()["data"][0]["vault"]["name"], "two");
  EXPECT_EQ(renamed.js()["data"][0]["vault"]["latest"], true);

  Session bob(server->baseUrl(), "bob@example.test", "device-b");
  EXPECT_EQ(bob.call("PUT", "/my-vault/delete", json{{"group_key_version", "g1"}, {"signing", signing(vaultId)}}).js()["error_code"],
            "DELETE_VAULT_NOT_FOUND") << "another user's vault";
  EXPECT_EQ(alice.call("PUT", "/my-vault/delete", json{{"group_key_version", "g1"}, {"signing", signing(vaultId)}}).status, 200);
  EXPECT_EQ(alice.call("PUT", "/my-vault/delete", json{{"group_key_version", "g1"}, {"signing", signing(vaultId)}}).js()["error_code"],
            "DELETE_VAULT_NOT_FOUND");
  EXPECT_EQ(alice.call("GET", "/vault/list").js()["data"].size(), 0u);
}

}  // namespace
}  // namespace ob::devserver::test
