// The start-up wiring of the session into the hooks of the sync, feature and vault modules:
// what each hook answers with a signed-in session installed, after a switch and after logout.
#include <gtest/gtest.h>

#include "OBFeatures/Session/PanicSettingService.h"
#include "OBFeatures/Session/ShareRecipientPinService.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBSync/Context/MyVaultContext.h"
#include "OBSync/Registry/OBSyncManager.h"
#include "OBSync/tests/SessionTestSupport.h"
#include "OBVault/Services/VaultServices.h"

using namespace ob;
using namespace ob::sync;

namespace {

struct NoSettings final : features::UserSettingServiceProtocol {
  features::UserSettingsResults::AllSettings fetchMySettings() override { return {}; }
  features::UserSettingsResults::WorkspaceSettings fetchMySettings(const std::string&) override { return {}; }
  features::UserSettingsResults::WorkspaceSettings fetchMySettings(
      const std::string&, const std::optional<features::MySettingOptions>&) override {
    return {};
  }
  features::UserSettingsResults::QuotaResult fetchQuotaRefresh(const std::string&) override { return {}; }
  void saveUserSettingToDatabase(const features::UserSetting&) override {}
  std::optional<features::UserSetting> loadUserSettingFromDatabase(const std::string&) override { return {}; }
  void saveWorkspaceSettingToDatabase(const features::WorkspaceSetting&) override {}
  std::optional<features::WorkspaceSetting> loadWorkspaceSettingFromDatabase(const std::string&) override {
    return {};
  }
};

features::VaultConfig config(const std::string& id, const std::string& workspaceId) {
  const auto t = Timestamp(std::chrono::seconds(1700000000));
  return features::VaultConfig(id, "Docs", "/p/" + id, workspaceId, t, t, t, std::nullopt, false, false,
                               VaultSyncState::ok, false, "", std::nullopt, {},
                               features::VaultConfigType::vault);
}

}  // namespace

TEST(SyncSessionHooks, EveryHookFollowsTheInstalledSession) {
  sessiontest::SignedInSession s;
  s.db.repository()->create(config("c-1", "w-2"));
  s.db.repository()->create(config("c-9", "w-1"));
  NoSettings settings;
  LiveOBSyncManagerEnvironment registry(settings);  // before the install: reads at each call
  EXPECT_EQ(ob::currentWorkspaceId(), "");
  EXPECT_FALSE(vault::VaultServices::current().signerPins);

  installSessionHooks(s.session);
  EXPECT_EQ(currentSession(), s.session);
  EXPECT_EQ(features::UserSessionProviding::installed(), s.session);
  EXPECT_EQ(sessionUserId(), s.userId);
  EXPECT_EQ(features::PanicSettingService::installedCurrentUserId(), s.userId);
  EXPECT_EQ(ob::currentWorkspaceId(), "w-2");
  EXPECT_EQ(features::ShareRecipientRecord::currentWorkspaceId(), "w-2");
  EXPECT_EQ(registry.currentUserId(), s.userId);
  EXPECT_EQ(registry.getVaultConfigById("c-1").workspaceId, "w-2");
  EXPECT_ANY_THROW(registry.getVaultConfigById("none"));
  EXPECT_EQ(vault::VaultServices::current().signerPins.get(),
            static_cast<vault::SignerPinning*>(&features::ShareRecipientPinService::shared()));

  ASSERT_TRUE(s.session->updateWorkspaceContext(features::testing::workspace("w-1")));
  EXPECT_EQ(ob::currentWorkspaceId(), "w-1");
  EXPECT_EQ(registry.getVaultConfigById("c-9").workspaceId, "w-1");

  s.session->clearSession();
  EXPECT_EQ(sessionUserId(), std::nullopt);
  EXPECT_EQ(registry.currentUserId(), std::nullopt);
  EXPECT_EQ(features::PanicSettingService::installedCurrentUserId(), std::nullopt);
  EXPECT_EQ(ob::currentWorkspaceId(), "");

  uninstallSessionHooks();
  EXPECT_EQ(features::UserSessionProviding::installed(), nullptr);
  EXPECT_FALSE(vault::VaultServices::current().signerPins);
  EXPECT_EQ(currentSession(), features::UserSessionService::shared());
}

TEST(SyncSessionHooks, CallersOwnSessionFunctionsAreKept) {
  sessiontest::SignedInSession s;
  installSessionHooks(s.session);
  NoSettings settings;
  LiveOBSyncManagerEnvironment registry(
      {[] { return std::optional<std::string>("mine"); },
       [](const std::string& id) { return config(id, "w-mine"); }},
      settings);
  EXPECT_EQ(registry.currentUserId(), "mine");
  EXPECT_EQ(registry.getVaultConfigById("x").workspaceId, "w-mine");
}
