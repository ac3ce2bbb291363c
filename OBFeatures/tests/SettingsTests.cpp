#include <gtest/gtest.h>

#include "OBFeatures/User/Settings.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;
using Json = nlohmann::json;

TEST(Settings, StrictDecodingAndIdentity) {
  EXPECT_EQ(UserSetting::fromJSON(Json::object()).id(), "default");
  EXPECT_EQ(UserSetting::fromJSON(Json::object()).toJSON(), Json::object());
  EXPECT_EQ(UserSetting::fromJSON(Json::parse(R"({"id":"S1","workspace_id":"W1"})")).id(), "W1");
  EXPECT_EQ(UserSetting::fromJSON(Json::parse(R"({"id":"S1"})")).id(), "S1");
  EXPECT_EQ(UserSetting::fromJSON(Json::parse(R"({"id":"S1","workspace_id":""})")).id(), "");

  const std::vector<std::pair<std::string, bool>> workspaceCases = {
      {R"({"auto_lock_timeout":"15"})", false},
      {R"({"auto_lock_timeout":null})", true},
      {R"({"auto_lock_timeout":1.5})", false},
      {R"({"auto_sync":1})", false},
      {R"({"panic_mode_actions":"LOGOUT"})", false},
      {R"({"editable_panic_actions":{"LOGOUT":"yes"}})", false},
      {R"({"editable_panic_actions":{"LOGOUT":true}})", true},
  };
  for (const auto& [json, ok] : workspaceCases) {
    bool decoded = true;
    try {
      (void)WorkspaceSetting::fromJSON(Json::parse(json));
    } catch (const std::invalid_argument&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, ok) << json;
  }
  // Each record reads only its own editable key.
  EXPECT_FALSE(WorkspaceSetting::fromJSON(Json::parse(R"({"editable_panic_mode_actions":{}})")).editablePanicActions);
  EXPECT_FALSE(UserSetting::fromJSON(Json::parse(R"({"editable_panic_actions":{}})")).editablePanicActions);
}

TEST(Settings, QuotaPlansAndEditableMap) {
  EXPECT_THROW(QuotaInfo::fromJSON(Json::object()), std::invalid_argument);
  const auto only = QuotaInfo::fromJSON(Json::parse(R"({"quota_size":10})"));
  EXPECT_EQ(only.resolvedPlan(), QuotaPlan::free);
  struct Case {
    const char* json;
    QuotaPlan plan;
  };
  for (const auto& c : std::vector<Case>{{R"({"quota_size":1,"plan_id":"BUSINESS","plan":"enterprise"})", QuotaPlan::business},
                                         {R"({"quota_size":1,"plan_id":null,"plan":"enterprise"})", QuotaPlan::enterprise},
                                         {R"({"quota_size":1,"plan_id":3,"plan":"enterprise"})", QuotaPlan::free},
                                         {R"({"quota_size":1,"plan":"Gold"})", QuotaPlan::free}})
    EXPECT_EQ(QuotaInfo::fromJSON(Json::parse(c.json)).resolvedPlan(), c.plan) << c.json;
  const auto fromPlan = QuotaInfo::fromJSON(Json::parse(R"({"quota_size":1,"plan":"enterprise"})")).toJSON();
  EXPECT_EQ(fromPlan.dump(), R"({"quota_size":1,"plan_id":"enterprise"})");

  EditablePanicActions e({{"HIDE_MY_VAULT_LOCAL", true}, {"DELETE_MY_VAULT_LOCAL", false}, {"SOMETHING", true}});
  EXPECT_TRUE(e.isEditable(PanicActionType::hideMyVaultLocal));
  EXPECT_FALSE(e.isEditable(PanicActionType::deleteMyVaultLocal));
  EXPECT_FALSE(e.isEditable(PanicActionType::deleteMyVaultLocalRemote));
  EXPECT_EQ(e.editableActions(), std::vector<PanicActionType>{PanicActionType::hideMyVaultLocal});
  e.setEditable(PanicActionType::logout, true);
  EXPECT_TRUE(e.toJSON().contains("LOGOUT"));
}

TEST(Settings, RowsListsFlagsAndMigration) {
  UserSetting u;
  u.workspaceId = "W1";
  u.settingId = "S1";
  u.panicModeActions = std::vector<std::string>{"LOCK_VAULTS", "LOGOUT"};
  u.completedGuidelines = std::vector<std::string>{"tour"};
  DatabaseRow row = u.toDatabaseValues();
  EXPECT_EQ(*row.at("id").text(), "W1");
  EXPECT_EQ(*row.at("panic_mode_actions").text(), "LOCK_VAULTS,LOGOUT");
  const UserSetting back = UserSetting::fromDatabaseRow(row);
  EXPECT_EQ(back.settingId, "S1");
  EXPECT_EQ(back.panicModeActions, u.panicModeActions);
  EXPECT_FALSE(back.completedGuidelines);

  const std::vector<std::pair<const char*, std::optional<std::vector<std::string>>>> lists = {
      {"", std::nullopt}, {"A,,B", std::vector<std::string>{"A", "", "B"}}, {"A, B", std::vector<std::string>{"A", " B"}}};
  for (const auto& [text, expected] : lists) {
    row["panic_mode_actions"] = DatabaseValue(text);
    EXPECT_EQ(UserSetting::fromDatabaseRow(row).panicModeActions, expected) << text;
  }
  u.panicModeActions = std::vector<std::string>{};
  EXPECT_TRUE(u.toDatabaseValues().at("panic_mode_actions").isNull());
  row["editable_panic_actions"] = DatabaseValue("[1,2]");
  EXPECT_FALSE(UserSetting::fromDatabaseRow(row).editablePanicActions);
  EXPECT_EQ(UserSetting::fromDatabaseRow(row).workspaceId, "W1");

  WorkspaceSetting w;
  DatabaseRow wrow = w.toDatabaseValues();
  EXPECT_EQ(wrow.size(), 28u);
  for (const auto& [value, expected] : std::vector<std::pair<DatabaseValue, std::optional<bool>>>{
           {DatabaseValue(2), false}, {DatabaseValue(1), true}, {DatabaseValue(), std::nullopt}}) {
    wrow["auto_sync"] = value;
    EXPECT_EQ(WorkspaceSetting::fromDatabaseRow(wrow).autoSync, expected);
  }
  wrow.erase("id");
  EXPECT_THROW(WorkspaceSetting::fromDatabaseRow(wrow), SQLCipherError);

  TempFolder dir;
  auto repo = openRepo(dir);
  std::vector<std::string> oldSchema = WorkspaceSetting::tableSchema();
  oldSchema.erase(std::find(oldSchema.begin(), oldSchema.end(), "save_vault_recovery_key INTEGER"));
  repo->createTable("workspace_settings", oldSchema);
  repo->executeSQL("INSERT INTO workspace_settings (id) VALUES ('W0')");
  CapturedLog log;
  WorkspaceSetting::migrateTableIfNeeded(*repo);
  EXPECT_TRUE(log.contains("✅ Added 'save_vault_recovery_key' column to workspace_settings table"));
  const auto rows = repo->selectRows("workspace_settings", std::string("id = ?"), {DatabaseValue("W0")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(WorkspaceSetting::fromDatabaseRow(rows[0]).saveVaultRecoveryKey, false);
  CapturedLog again;
  WorkspaceSetting::migrateTableIfNeeded(*repo);
  EXPECT_TRUE(again.lines.empty());

  MySettingData d = MySettingData::from(std::nullopt, u, w, std::nullopt, *parseIso8601Seconds("2025-01-01T00:00:00Z"));
  DatabaseRow mrow = d.toDatabaseValues();
  EXPECT_EQ(mrow.size(), 27u);
  mrow["last_updated_time"] = DatabaseValue("2025-01-01T00:00:00.5Z");
  EXPECT_THROW(MySettingData::fromDatabaseRow(mrow), SQLCipherError);
}

TEST(Settings, MySettingMergeSplitAndReplies) {
  const auto reply = MySettingResponse::fromJSON(Json::parse(R"({"status":"OK","message":"","data":[
      {"user_setting":{"id":"U","user_id":"u","workspace_id":"W-user","created_time":"t-user",
                       "panic_mode_actions":["LOGOUT","LOGOUT","UNKNOWN"],
                       "editable_panic_mode_actions":{"HIDE_MY_VAULT_LOCAL":true}},
       "workspace_setting":{"id":"S","organization_id":"o","panic_mode_actions":["QUIT_APP"],
                            "editable_panic_actions":{"LOGOUT":true},"last_updated_time":"x"},
       "quota_info":null},
      {"user_setting":{}}]})"));
  ASSERT_EQ(reply.settings().size(), 2u);
  const MySettingData first = reply.settings()[0];
  EXPECT_EQ(first.id, "default");
  EXPECT_EQ(first.workspaceId, "W-user");
  EXPECT_EQ(first.createdTime, "t-user");
  EXPECT_FALSE(first.quotaInfo);
  EXPECT_EQ(first.editablePanicActions->actions.count("HIDE_MY_VAULT_LOCAL"), 1u);
  EXPECT_EQ(reply.setting("W-user")->userId, "u");
  EXPECT_EQ(reply.setting("default")->workspaceId, "W-user");  // the first of two "default"s
  const WorkspaceSetting split = first.workspaceSetting();
  EXPECT_FALSE(split.settingId);
  EXPECT_FALSE(split.lastUpdatedTime);
  EXPECT_EQ(split.editablePanicActions, first.editablePanicActions);

  const auto rows = first.toPanicActions();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(first.getEnabledPanicActions().size(), 1u);
  EXPECT_EQ(first.getEnabledPanicActions()[0].action, PanicActionType::logout);
  EXPECT_EQ(first.getEditablePanicActions()[0].action, PanicActionType::hideMyVaultLocal);
  EXPECT_TRUE(rows[2].isDangerous);
  auto twice = rows;
  twice.push_back(PanicAction(PanicActionType::hideMyVaultLocal, true, false));
  EXPECT_FALSE(toEditablePanicActions(twice).isEditable(PanicActionType::hideMyVaultLocal));
  MySettingData reordered = first;
  reordered.userPanicModeActions = std::vector<std::string>{"QUIT_APP", "CLEAR_CACHE"};
  EXPECT_EQ(toUserPanicModeActions(reordered.toPanicActions()), (std::vector<std::string>{"CLEAR_CACHE", "QUIT_APP"}));

  EXPECT_THROW(MySettingResponse::fromJSON(Json::parse(R"({"status":"OK"})")), std::invalid_argument);
  EXPECT_THROW(MySettingResponse::fromJSON(Json::parse(R"({"status":"OK","message":"","data":[{"quota_info":{}}]})")),
               std::invalid_argument);
  EXPECT_FALSE(MySettingResponse::fromJSON(Json::parse(R"({"status":"ok","message":""})")).isSuccess());

  MySettingQueryRequest query{MySettingOptions{true}, network::UserSigningObject{"m", "s", "v1"}};
  EXPECT_EQ(query.toJSON().dump(),
            R"({"filter":{},"options":{"quota_info":true},"signing":{"message":"m","signature":"s","user_key_version":"v1"}})");
  query.options = MySettingOptions{};
  EXPECT_EQ(query.toJSON()["options"], Json::object());
  EXPECT_EQ(MySettingUpdateRequest{UserSettingUpdate::from({PanicActionType::lockVaults, PanicActionType::quitApp})}
                .toJSON()
                .dump(),
            R"({"user_setting":{"panic_mode_actions":["LOCK_VAULTS","QUIT_APP"]}})");
  EXPECT_EQ(MySettingUpdateRequest{}.toJSON().dump(), R"({"user_setting":{}})");

  const PanicAction hide(PanicActionType::hideMyVaultLocal, true, false);
  EXPECT_EQ(hide.id, "HIDE_MY_VAULT_LOCAL");
  EXPECT_EQ(hide.title, "panic.setting.action.hide_from_vault.label");
  EXPECT_FALSE(PanicAction(PanicActionType::deleteMyVaultLocalRemote, true, true, {}, {}, {}, false).isDangerous);
  EXPECT_FALSE(PanicActionType::fromRaw("lock_vaults"));
  EXPECT_FALSE(PanicActionType::fromRaw(" LOCK_VAULTS"));
}
