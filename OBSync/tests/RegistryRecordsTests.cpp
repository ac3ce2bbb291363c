#include <gtest/gtest.h>

#include "OBSync/Registry/RegistryRecords.h"
#include "OBSync/Registry/VaultListRecords.h"
#include "OBSync/Registry/VaultRequestValidationResult.h"

using namespace ob::sync;
using nlohmann::json;

namespace {

json settingJSON() {
  return json{{"id", "s1"},          {"auto_lock_timeout", 30}, {"auto_sync", true},     {"cipher_point", "default"},
              {"unlock_method", "password"}, {"vault_id", "v1"},  {"action_after_unlock", "nothing"}};
}

json vaultJSON() {
  return json{{"id", "r1"},
              {"vault_id", "v1"},
              {"name", "n"},
              {"organization_id", "o"},
              {"user_id", "u"},
              {"vault_public_key", "pk"},
              {"vault_key_version", "kv"},
              {"vault_signing_public_key", "spk"},
              {"workspace_id", "w"},
              {"created_time", "2025-03-01T10:15:30.123Z"},
              {"group_key_version", "g1"}};
}

}  // namespace

TEST(RegistryRecordsTest, FlatRequestUpperCasesActionAndDoublesAlgorithm) {
  auto flat = VaultCreationRequest::flat("n", "pk", "kv", "ML-KEM-768", "", "", "slot", "salt", "g", std::nullopt,
                                         "vs", "gs", "create_vault", std::nullopt);
  EXPECT_EQ(flat.actionType, "CREATE_VAULT");
  ASSERT_TRUE(flat.vault);
  EXPECT_EQ(flat.vault->algorithmEncap, "ML-KEM-768");
  EXPECT_EQ(flat.vault->encapAlgorithm, "ML-KEM-768");
  EXPECT_EQ(flat.algorithmVersion(), "ML-KEM-768");
  EXPECT_EQ(flat.vault->encapDekByVault, std::optional<std::string>(""));
  // Unicode default mapping, not ASCII only and not the user's locale.
  EXPECT_EQ(VaultCreationRequest::flat("", "", "", "", "", "", "", "", "", std::nullopt, "", "", "sync_straße_i",
                                       std::nullopt)
                .actionType,
            "SYNC_STRASSE_I");

  const VaultCreationRequest nested(std::nullopt, std::nullopt, "create_vault", std::nullopt);
  EXPECT_EQ(nested.actionType, "create_vault");
  for (const auto& v : {nested.name(), nested.vaultPublicKey(), nested.vaultPublicKeyVersion(),
                        nested.algorithmVersion(), nested.slot(), nested.salt()})
    EXPECT_EQ(v, "");
}

TEST(RegistryRecordsTest, SettingsAndVaultFormsLeaveAbsentMembersOut) {
  const VaultSettings s(true, 15, "AES-256", "RSA-PSS", "SHA-256", "ECDH", "PEM", "password", true, "cloud",
                        "default", "nothing", std::nullopt);
  json j = s;
  EXPECT_EQ(j.size(), 10u);
  EXPECT_FALSE(j.contains("cloud_point"));
  EXPECT_FALSE(j.contains("auto_open_after_unlock"));
  auto withVersion = s;
  withVersion.vaultPublicKeyVersion = "kv";
  EXPECT_EQ(json(withVersion)["vault_key_version"], "kv");
  EXPECT_EQ(json(withVersion).get<VaultSettings>(), withVersion);

  VaultInfo info("n", "pk", "kv", "a", "slot", "salt", "g", "vs", "gs", std::nullopt, "a", "d", "c", std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt);
  json vj = info;
  EXPECT_FALSE(vj.contains("name_hashed"));
  EXPECT_FALSE(vj.contains("prev_encap_seed_encrypted"));
  EXPECT_EQ(vj["group_key_version"], "g");
  EXPECT_EQ(vj.get<VaultInfo>(), info);

  RenameVaultRequest rename{"v", "enc", "gs", ob::network::SigningObject{"m", "s", "v", "g"}, "d", std::nullopt, "h"};
  json rj = rename;
  EXPECT_FALSE(rj.contains("signing"));
  EXPECT_EQ(rj.size(), 5u);
  rj["signing"] = json{{"message", "m"}};
  EXPECT_FALSE(rj.get<RenameVaultRequest>().signing);
}

TEST(RegistryRecordsTest, CreationAnswerReading) {
  auto minimal = json{{"status", "OK"}, {"message", ""}}.get<VaultCreationResponse>();
  EXPECT_TRUE(minimal.isSuccess());
  EXPECT_FALSE(minimal.firstVault());
  EXPECT_FALSE(minimal.errorCode);
  EXPECT_FALSE(json({{"status", "ok"}, {"message", ""}}).get<VaultCreationResponse>().isSuccess());

  auto nullVault = json{{"status", "OK"}, {"message", ""}, {"data", {{{"vault", nullptr}, {"vault_setting", settingJSON()}}}}}
                       .get<VaultCreationResponse>();
  EXPECT_TRUE(nullVault.firstVault());
  EXPECT_FALSE(nullVault.vaultInfo());
  EXPECT_TRUE(nullVault.vaultSettings());

  EXPECT_ANY_THROW((json{{"status", "OK"}, {"message", ""}, {"data", {{{"vault", vaultJSON()}}}}}.get<VaultCreationResponse>()))
      << "an element without settings fails the whole answer";

  auto full = json{{"status", "OK"}, {"message", "m"}, {"data", {{{"vault", vaultJSON()}, {"vault_setting", settingJSON()}}}}}
                  .get<VaultCreationResponse>();
  ASSERT_TRUE(full.vaultInfo());
  EXPECT_FALSE(full.vaultInfo()->salt) << "salt is optional in a creation answer";
  EXPECT_EQ(full.vaultInfo()->vaultId, "v1");

  // Required members: missing, null or wrong-typed fail; the first missing key is reported.
  for (const char* key : {"id", "vault_id", "group_key_version", "created_time"}) {
    auto broken = vaultJSON();
    broken.erase(key);
    try {
      (void)broken.get<VaultResponseInfo>();
      ADD_FAILURE() << key;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  auto nulled = vaultJSON();
  nulled["name"] = nullptr;
  EXPECT_ANY_THROW((void)nulled.get<VaultResponseInfo>());

  auto setting = settingJSON();
  setting["cloud_point"] = "x";
  EXPECT_EQ(setting.get<VaultSettingResponse>().cloudPoint, "");
  setting["auto_lock_timeout"] = "30";
  EXPECT_ANY_THROW((void)setting.get<VaultSettingResponse>());
}

TEST(RegistryRecordsTest, RenameAnswerRequiresSaltAndSentinelIsHyphen) {
  auto renamed = vaultJSON();
  renamed["slot"] = "s";
  renamed["latest"] = true;
  json answer{{"status", "OK"}, {"message", ""}, {"data", {{{"vault", renamed}}}}};
  EXPECT_ANY_THROW((void)answer.get<RenameVaultResponse>());
  answer["data"][0]["vault"]["salt"] = "x";
  auto r = answer.get<RenameVaultResponse>();
  EXPECT_TRUE(r.isSuccess());
  EXPECT_EQ(r.data->at(0).vault.groupVersion, std::optional<std::string>("g1"));
  answer["data"][0]["vault"]["latest"] = 1;
  EXPECT_ANY_THROW((void)answer.get<RenameVaultResponse>());
  EXPECT_STREQ(VaultIdSentinel::hidden, "-");
}

TEST(VaultListRecordsTest, EnvelopeAndTypedFields) {
  auto ok = VaultsResponseDTO::fromJSON(json{{"status", "OK"}, {"message", "m"}});
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_FALSE(ok.data);
  EXPECT_EQ(VaultsResponseDTO::fromJSON(json{{"status", "OK"}, {"message", "m"}, {"data", nullptr}}), ok);
  EXPECT_FALSE(VaultsResponseDTO::fromJSON(json{{"status", "ok"}, {"message", "m"}}).isSuccess());
  EXPECT_ANY_THROW(VaultsResponseDTO::fromJSON(json{{"status", "OK"}}));

  struct Row {
    json timeout;
    bool decodes;
  };
  for (const auto& row : {Row{30, true}, Row{"30", false}, Row{30.5, false}, Row{true, false}}) {
    json listing{{"status", "OK"},
                 {"message", ""},
                 {"data", {{{"vault", {{"name", "X"}, {"server_name", "Y"}}},
                            {"vault_setting", {{"auto_lock_timeout", row.timeout}, {"cloud_point", "c"}}}}}}};
    if (!row.decodes) {
      EXPECT_ANY_THROW(VaultsResponseDTO::fromJSON(listing)) << row.timeout.dump();
      continue;
    }
    auto r = VaultsResponseDTO::fromJSON(listing);
    EXPECT_EQ(r.data->at(0).vaultSetting->autoLockTimeout, 30);
    EXPECT_EQ(r.data->at(0).vault->serverName, std::optional<std::string>("X"));
  }
}

TEST(VaultListRecordsTest, EncodingOrderAndUpdatesNeverClear) {
  VaultDTO v;
  EXPECT_EQ(v.toJSON().dump(), "{}");
  v.workspaceId = "w";
  v.groupKeyVersions = std::vector<std::string>{"g1", "g2"};
  v.slotHashes = std::vector<std::string>{"h"};
  v.type = "DRIVE";
  v.vaultKeyVersion = "k";
  EXPECT_EQ(v.toJSON().dump(),
            R"({"vault_key_version":"k","workspace_id":"w","group_key_versions":["g1","g2"],"slot_hashes":["h"],"type":"DRIVE"})");
  EXPECT_EQ(VaultDTO::fromJSON(json::parse(v.toJSON().dump())), v);

  VaultSettingDTO s;
  s.autoSync = true;
  s.lastUpdatedTime = "t";
  s.unlockMethod = "pin";
  EXPECT_EQ(s.withUpdatedValues(std::nullopt, std::nullopt, std::nullopt, std::nullopt), s);
  auto changed = s.withUpdatedValues("ask_to_open", 5, false, std::nullopt);
  EXPECT_EQ(changed.autoSync, std::optional<bool>(false));
  EXPECT_EQ(changed.autoLockTimeout, std::optional<std::int64_t>(5));
  EXPECT_EQ(changed.unlockMethod, std::optional<std::string>("pin"));
  EXPECT_EQ(changed.lastUpdatedTime, std::optional<std::string>("t"));

  VaultItemDTO bare{VaultDTO{}, std::nullopt};
  EXPECT_EQ(bare.withUpdatedSettings(std::nullopt, std::nullopt, true, std::nullopt), bare);
}

TEST(VaultRequestValidationResultTest, GradingAndSummaries) {
  struct Row {
    std::size_t warnings;
    ValidationSeverity expected;
  };
  for (const auto& row : {Row{0, ValidationSeverity::none}, Row{1, ValidationSeverity::low},
                          Row{2, ValidationSeverity::medium}, Row{3, ValidationSeverity::medium},
                          Row{4, ValidationSeverity::high}, Row{10, ValidationSeverity::high}}) {
    EXPECT_EQ(VaultRequestValidationResult::success(std::vector<std::string>(row.warnings, "w")).severity, row.expected)
        << row.warnings;
    EXPECT_EQ(VaultRequestValidationResult(true, {"e"}, std::vector<std::string>(row.warnings, "w")).severity,
              ValidationSeverity::critical);
  }

  VaultRequestValidationResult odd(true, {"e"}, {});
  EXPECT_TRUE(odd.hasIssues());
  EXPECT_FALSE(odd.isProductionReady());
  EXPECT_EQ(odd.statusDescription(), "Valid");

  auto emptyFailure = VaultRequestValidationResult::failure({});
  EXPECT_FALSE(emptyFailure.isValid);
  EXPECT_EQ(emptyFailure.severity, ValidationSeverity::none);
  EXPECT_EQ(emptyFailure.statusDescription(), "Invalid");
  EXPECT_FALSE(emptyFailure.isProductionReady());

  auto oneWarning = VaultRequestValidationResult::success({"w"});
  EXPECT_EQ(oneWarning.statusDescription(), "Valid with warnings");
  EXPECT_TRUE(oneWarning.isProductionReady());
  EXPECT_FALSE(VaultRequestValidationResult::success({"a", "b", "c", "d"}).isProductionReady());

  auto mixed = VaultRequestValidationResult::failure({"a", "b"}, {"c"});
  EXPECT_EQ(mixed.allIssues(), (std::vector<std::string>{"ERROR: a", "ERROR: b", "WARNING: c"}));
  EXPECT_EQ(mixed.issueCount(), 3u);

  // Report goldens.
  EXPECT_EQ(VaultRequestValidationResult::success().summary(),
            "\U0001F7E2 Validation: PASSED\n\U0001F4CA Severity: No issues detected");
  EXPECT_EQ(VaultRequestValidationResult::failure({"Vault name cannot be empty", "Salt cannot be empty"}).summary(),
            "\U0001F6A8 Validation: FAILED\n"
            "\u274C Errors (2):\n"
            "   1. Vault name cannot be empty\n"
            "   2. Salt cannot be empty\n"
            "\U0001F4CA Severity: Critical issues that prevent operation");
  EXPECT_EQ(VaultRequestValidationResult::success({"x", "y"}).summary(),
            "\U0001F7E0 Validation: PASSED\n"
            "\u26A0\uFE0F  Warnings (2):\n"
            "   1. x\n"
            "   2. y\n"
            "\U0001F4CA Severity: Moderate issues that may cause problems");

  EXPECT_EQ(ValidationSeverity::fromRaw("critical"), std::optional<ValidationSeverity>(ValidationSeverity::critical));
  EXPECT_FALSE(ValidationSeverity::fromRaw("Critical"));
  EXPECT_EQ(ValidationSeverity(ValidationSeverity::critical).colorIndicator(), "\U0001F6A8");
}

TEST(VaultRequestValidationResultTest, RegistryErrorCatalogue) {
  auto quota = VaultAPIError::fromRaw("OUT_OF_QUOTA");
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->httpStatusCode(), 402);
  EXPECT_EQ(quota->description(), "Storage quota exceeded. Please upgrade your plan or free up space.");
  EXPECT_FALSE(VaultAPIError::fromRaw("out_of_quota"));
  EXPECT_FALSE(VaultAPIError::fromRaw("VAULT_NAME_EXISTS"));
  ASSERT_EQ(VaultAPIError::allCases().size(), 16u);
  EXPECT_EQ(VaultAPIError::allCases().front().rawValue(), "INVALID_SOURCE");
  EXPECT_EQ(VaultAPIError(VaultAPIError::insertFailed).httpStatusCode(), 500);
}
