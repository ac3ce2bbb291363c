#include <gtest/gtest.h>

#include <fstream>

#include "OBCore/Device/OBDevice.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Localization/Localized.h"
#include "OBCore/Status/SharedStatus.h"
#include "OBCore/tests/TestSupport.h"

using namespace ob;
using nlohmann::json;

namespace {
void writeText(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << s;
}
}  // namespace

TEST(OBDevice, ReadsTheSystemThroughItsSources) {
  TempFolder tmp;
  writeText(tmp.path() / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  writeText(tmp.path() / "sys/class/dmi/id/product_name", "XPS 13\n");
  writeText(tmp.path() / "etc/os-release", "VERSION_ID=\"12\"\n");
  writeText(tmp.path() / "etc/hostname", "desk\n");
  OBDevice device(std::make_shared<platform::LiveDeviceSources>(tmp.path()));
  const auto id = device.getDeviceId();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ((*id)[14], '4');
  EXPECT_EQ(id->find("0123456789"), std::string::npos);  // never the raw machine id
  EXPECT_EQ(device.deviceModel(), "XPS 13");
  EXPECT_EQ(device.osVersion(), "12.0.0");
  EXPECT_EQ(device.deviceName(), "desk");
  EXPECT_EQ(device.getDeviceInfo().platform, "macOS");

  TempFolder empty;
  OBDevice bare(std::make_shared<platform::LiveDeviceSources>(empty.path()));
  EXPECT_FALSE(bare.hasDeviceId());
  EXPECT_EQ(bare.deviceModel(), "");
  EXPECT_EQ(bare.deviceName(), "Mac");

  EXPECT_EQ(threePartVersion("15.0"), "15.0.0");
  EXPECT_EQ(threePartVersion("22.04"), "22.4.0");
  EXPECT_EQ(threePartVersion("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(threePartVersion("bookworm"), std::nullopt);
}

TEST(OBDeviceDetails, CodingRules) {
  OBDeviceMock mock(std::nullopt, "Model", "1.2.3", "Name");
  EXPECT_FALSE(mock.hasDeviceId());
  const json encoded = mock.getDeviceInfo();
  EXPECT_FALSE(encoded.contains("deviceId"));
  EXPECT_EQ(encoded["platform"], "macOS");
  EXPECT_EQ(encoded.get<OBDeviceDetails>(), mock.getDeviceInfo());

  json withId = encoded;
  withId["deviceId"] = "ID";
  EXPECT_EQ(withId.get<OBDeviceDetails>().deviceId, "ID");
  json noPlatform = encoded;
  noPlatform.erase("platform");
  EXPECT_THROW(noPlatform.get<OBDeviceDetails>(), DecodingError);
}

TEST(SharedStatus, RawTextsAndCoding) {
  const std::vector<std::string> sync = {"OK", "SYNCING", "OFFLINE", "OUT_OF_QUOTA"};
  const std::vector<std::string> pull = {"NONE", "WAITING", "PULLED", "ERROR", "INTEGRITY_FAILED"};
  const std::vector<std::string> deco = {"NONE", "ENCRYPTING", "WAITING_SYNC", "SYNCING", "ERROR"};
  for (std::size_t i = 0; i < sync.size(); ++i) EXPECT_EQ(rawValue(allVaultSyncStates()[i]), sync[i]);
  for (std::size_t i = 0; i < pull.size(); ++i) EXPECT_EQ(rawValue(allFileManifestPullStatuses()[i]), pull[i]);
  for (std::size_t i = 0; i < deco.size(); ++i) EXPECT_EQ(rawValue(allFileDecorationStates()[i]), deco[i]);
  EXPECT_EQ(rawValue(VaultDisplayStatus::waitForSync), "WAIT_FOR_SYNC");

  EXPECT_EQ(fromRawValue<VaultSyncState>("ok"), std::nullopt);
  EXPECT_EQ(fromRawValue<VaultSyncState>("OK"), VaultSyncState::ok);
  EXPECT_EQ(iconName(VaultSyncState::offline), iconName(VaultSyncState::outOfQuota));
  EXPECT_NE(status(VaultSyncState::offline), status(VaultSyncState::outOfQuota));
  EXPECT_EQ(status(VaultSyncState::outOfQuota), "Quota exceeded");
  EXPECT_EQ(iconName(VaultDisplayStatus::processing), iconName(VaultDisplayStatus::waitForSync));

  EXPECT_EQ(json("INTEGRITY_FAILED").get<FileManifestPullStatus>(), FileManifestPullStatus::integrityFailed);
  EXPECT_THROW(json("BROKEN").get<FileManifestPullStatus>(), DecodingError);
  EXPECT_EQ(json(FileDecorationState::waitingSync), "WAITING_SYNC");
}

TEST(Localized, TranslatorThenBundleTablesWithFallbacks) {
  TempFolder tmp;
  ScopedStandardDefaults standard(tmp.path());
  writeText(tmp.path() / "res/en.lproj/Localizable.json",
            R"({"dashboard.vault.sync.status.completed": "Completed", "only.en": "English"})");
  writeText(tmp.path() / "res/de.lproj/Localizable.json", R"({"dashboard.vault.sync.status.completed": "Fertig"})");
  OBTranslationProvider::setResourceDirectory(tmp.path() / "res");
  OBTranslationProvider::reset();

  EXPECT_EQ(statusText(VaultDisplayStatus::completed), "Completed");
  standard->set("ob.core.currentLanguage", "de");
  EXPECT_EQ(statusText(VaultDisplayStatus::completed), "Fertig");  // no cache
  EXPECT_EQ(localized("only.en"), "English");
  EXPECT_EQ(localized("missing.key"), "missing.key");
  standard->set("ob.core.currentLanguage", "../../etc");
  EXPECT_EQ(localized("only.en"), "English");
  EXPECT_EQ(localized("x", std::string("Table"), std::string("fallback")), "x");

  int calls = 0;
  OBTranslationProvider::set([&](const std::string& k) { ++calls; return "1:" + k; });
  OBTranslationProvider::set([&](const std::string& k) { ++calls; return "2:" + k; });
  EXPECT_EQ(localized(""), "");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(OBTranslationProvider::translate(""), "2:");
  EXPECT_EQ(localized("k", std::nullopt, std::string("default")), "2:k");
  OBTranslationProvider::reset();
  OBTranslationProvider::setResourceDirectory(std::nullopt);
}

TEST(SharedStatus, IconsKeysAndStatusTexts) {
  struct Sync {
    VaultSyncState state;
    const char* icon;
    const char* status;
  } syncs[] = {{VaultSyncState::ok, "ic_sync_state_success", "Completed"},
               {VaultSyncState::syncing, "ic_sync_state_inprogress", "Waiting"},
               {VaultSyncState::offline, "ic_sync_state_offline", "Offline"},
               {VaultSyncState::outOfQuota, "ic_sync_state_offline", "Quota exceeded"}};
  for (const auto& c : syncs) {
    EXPECT_EQ(iconName(c.state), c.icon) << rawValue(c.state);
    EXPECT_EQ(status(c.state), c.status) << rawValue(c.state);
  }
  struct Display {
    VaultDisplayStatus state;
    const char* raw;
    const char* key;
    const char* icon;
  } displays[] = {
      {VaultDisplayStatus::completed, "COMPLETED", "dashboard.vault.sync.status.completed", "ic_sync_state_success"},
      {VaultDisplayStatus::processing, "PROCESSING", "dashboard.vault.sync.status.processing", "ic_sync_state_inprogress"},
      {VaultDisplayStatus::waitForSync, "WAIT_FOR_SYNC", "dashboard.vault.sync.status.wait_for_sync",
       "ic_sync_state_inprogress"},
      {VaultDisplayStatus::offline, "OFFLINE", "dashboard.vault.sync.status.offline", "ic_sync_state_offline"}};
  for (const auto& c : displays) {
    EXPECT_EQ(fromRawValue<VaultDisplayStatus>(c.raw), c.state) << c.raw;
    EXPECT_EQ(statusTextKey(c.state), c.key) << c.raw;
    EXPECT_EQ(iconName(c.state), c.icon) << c.raw;
  }
}
