// The vault record: JSON form, row codec and the table definition.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OBStorage/Database/Connection/SQLCipherManager.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBVault/Model/Vault.h"
#include "OBVault/tests/VaultTestSupport.h"

namespace ob::vault::test {
namespace {

Vault sample() {
  Vault v;
  v.vaultId = "vault-1";
  v.name = "Taxes";
  v.publicKey = "pk";
  v.passwordHash = "ph";
  v.ownerUserId = "u1";
  v.encryptedMasterKey = "emk";
  v.salt = "s";
  v.settings.encryption = {"AES-256-GCM", {"argon2id", 3, 32, "sha512", std::nullopt}, {"ml-kem-768", "base64"}};
  v.settings.autoLockTimeout = 15;
  v.storage = {"/data/vault", "/keys", "/meta", "/tmp", std::nullopt, 1024, std::nullopt};
  v.mountConfig = {8080, "/mnt/v", true, false, false, true, 10, true, false};
  v.createdTime = *parseISO8601Fractional("2025-01-31T09:15:00.250Z");
  v.lastUpdatedTime = *parseISO8601Fractional("2025-02-01T10:00:00.000Z");
  return v;
}

TEST(VaultRecord, CreateTableIsTheGoldenText) {
  std::ifstream in(std::string(OB_SOURCE_DIR) + "/OBVault/tests/fixtures/vault-create-table.sql", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str().size(), 1040u);
  EXPECT_EQ(VaultSQL::createTable(), golden.str());

  // Runs twice on one database.
  const auto dir = testRoot() / ("vaultsql-" + makeUUIDString());
  std::filesystem::create_directories(dir);
  auto db = SQLCipherManager::open((dir / "v.db").string(), SecureBytes(32, 7));
  db->execute(VaultSQL::createTable());
  db->execute(VaultSQL::createTable());
  std::filesystem::remove_all(dir);
}

TEST(VaultRecord, JsonLeavesOutAbsentFieldsAndRoundTrips) {
  const Vault v = sample();
  const nlohmann::json j = v;
  for (const char* key : {"id", "description", "status", "version", "size", "created_by_account_id",
                          "created_by_system", "synchronization"})
    EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_FALSE(j["settings"]["encryption"]["key_derivation"].contains("memory_cost"));
  EXPECT_EQ(j.get<Vault>(), v);
  EXPECT_NE(VaultJSON::encodeStorage(v.storage).find("\"/data/vault\""), std::string::npos);  // slashes plain

  auto badStatus = j;
  badStatus["status"] = "Mounted";  // raw texts are case-sensitive
  EXPECT_THROW(badStatus.get<Vault>(), VaultDecodingError);
  auto noIterations = j;
  noIterations["settings"]["encryption"]["key_derivation"].erase("iterations");
  try {
    noIterations.get<Vault>();
    ADD_FAILURE();
  } catch (const VaultDecodingError& e) {
    EXPECT_EQ(e.code(), VaultDecodingError::Code::keyNotFound);
    EXPECT_EQ(e.key(), "iterations");
  }
  auto wrongType = j;
  wrongType["mount_config"]["auto_mount"] = 1;
  EXPECT_THROW(wrongType.get<Vault>(), VaultDecodingError);
}

TEST(VaultRecord, ResponseCarriesTheVaultAndAnOptionalPassphrase) {
  VaultResponse bare{sample(), std::nullopt};
  const nlohmann::json j = bare;
  EXPECT_FALSE(j.contains("passphrase"));
  EXPECT_EQ(j.at("vault"), nlohmann::json(sample()));
  EXPECT_EQ(j.get<VaultResponse>(), bare);
  VaultResponse withPass{sample(), std::string("p")};
  EXPECT_EQ(nlohmann::json(withPass).get<VaultResponse>(), withPass);
  EXPECT_NE(withPass, bare);
  EXPECT_THROW(nlohmann::json::parse(R"({"passphrase":"p"})").get<VaultResponse>(), std::exception);
  EXPECT_THROW((nlohmann::json{{"vault", sample()}, {"passphrase", 3}}.get<VaultResponse>()), std::exception);
}

TEST(VaultRecord, RowsCarryAllColumnsAndReadBack) {
  Vault v = sample();
  auto row = v.toDatabaseValues();
  EXPECT_EQ(row.size(), 19u);
  EXPECT_FALSE(row.count("id"));
  EXPECT_TRUE(row["description"].isNull());
  EXPECT_EQ(*row["created_time"].text(), "2025-01-31T09:15:00.250Z");
  EXPECT_EQ(Vault::fromDatabaseRow(row), v);

  v.status = Vault::VaultStatus::mounted;
  v.synchronization = Vault::SynchronizationState::syncing;
  v.size = 5;
  row = v.toDatabaseValues();
  row["id"] = std::int64_t{42};
  auto back = Vault::fromDatabaseRow(row);
  EXPECT_EQ(back.databaseId, 42);
  back.databaseId.reset();
  EXPECT_EQ(back, v);

  auto unknownStatus = row;
  unknownStatus["status"] = "weird";  // a row tolerates it
  EXPECT_FALSE(Vault::fromDatabaseRow(unknownStatus).status);

  for (const char* missing : {"salt", "vault_id", "settings", "created_time"}) {
    auto r = row;
    r.erase(missing);
    EXPECT_THROW(Vault::fromDatabaseRow(r), SQLCipherError) << missing;
  }
  auto emptySettings = row;
  emptySettings["settings"] = "{}";
  try {
    Vault::fromDatabaseRow(emptySettings);
    ADD_FAILURE();
  } catch (const VaultDecodingError& e) {
    EXPECT_EQ(e.key(), "encryption");
  }
}

TEST(VaultRecord, AnEncodingFailureThrowsInsteadOfWritingEmptyObjects) {
  Vault v = sample();
  v.storage.dataDir = std::string("\xff\xfe", 2);  // not UTF-8: cannot be encoded
  EXPECT_ANY_THROW(VaultRow::toBindings(v));
  EXPECT_ANY_THROW(v.toDatabaseValues());
}

}  // namespace
}  // namespace ob::vault::test
