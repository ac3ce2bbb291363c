// Vault creation, open, further slots, password change and reset on real key databases and
// slot directories, with the keychain on the in-memory store.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "OBVault/Slot/OBVaultSlot.h"
#include "OBVault/tests/VaultTestSupport.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault::test {
namespace {

using security::VaultError;
namespace fs = std::filesystem;

VaultError::Code codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VaultError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no VaultError";
  return VaultError::Code::idGenOfflineFailure;
}

class ContainerTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    notice = NotificationCenter::defaultCenter().addObserver(OBVault::vaultCreatedNotification,
                                                             [this](const Notification&) { ++notices; });
  }
  std::size_t slotDirectories(const std::string& name) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(vault()->getVaultDirectory(name), ec))
      if (e.is_directory()) ++n;
    return n;
  }
  ChangePasswordsResult change(const std::string& name, const std::string& from, const std::string& to) {
    ChangePasswordsResult out;
    run([&] { vault()->changePassword(from, to, name, "vid", [&](const ChangePasswordsResult& r) { out = r; }); });
    return out;
  }
  std::atomic<int> notices{0};
  Observation notice;
};

TEST_F(ContainerTest, CreateWritesOneRowAndTheSlotAndOpensWithItsPassword) {
  CapturedLog log;
  auto created = create("Alpha", "pw-one", "slot-0001");
  EXPECT_FALSE(log.contains("pw-one"));
  EXPECT_EQ(notices.load(), 1);
  EXPECT_TRUE(vault()->vaultNameExists("Alpha"));
  EXPECT_TRUE(userDb->vaultConfigNameExists("alpha", false));
  EXPECT_FALSE(created.slotID);
  ASSERT_TRUE(created.slotData);
  EXPECT_EQ(created.slotData->remote_slot_key, "slot-0001");

  auto stored = rows("Alpha");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(base64Decode(stored[0].slot)->size(), 512u);
  EXPECT_EQ(*base64Decode(stored[0].salt), salt);
  EXPECT_EQ(stored[0].encapAlgorithm, "AES-256-GCM");
  auto slotKey = security().getSlotKey(userId, workspaceId, "pw-one", "Alpha", salt);
  auto plain = AESCBindgen::decrypt(*base64Decode(stored[0].slot), *slotKey);
  EXPECT_EQ(plain.size(), 484u);

  auto config = OBVaultSlot::shared().getSlotConfig("Alpha", created.slotData->slotName(), created.slotData->slotDBKey);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->id, "slot-0001");
  EXPECT_EQ(config->unlockMethod, "password");
  EXPECT_EQ(config->behaviorOnUnlock, "open_immediately");
  EXPECT_EQ(config->timeToUnlock, 10);

  auto opened = open("Alpha", "pw-one");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened->slot, *created.slot);
  EXPECT_EQ(opened->slotID, "slot-0001");
  EXPECT_EQ(opened->slotData->vaultSalt, salt);
  EXPECT_FALSE(opened->usedLegacyFormula);
  EXPECT_TRUE(rootKey("Alpha", "pw-one"));
  EXPECT_EQ(codeOf([&] { run([&] { vault()->getVault("wrong", "Alpha", options(), {}); }); }),
            VaultError::Code::vaultSeedNotFound);
}

TEST_F(ContainerTest, FailuresBeforeTheCommitLeaveNoVault) {
  // No vault seed: refused before any write, and nothing announced.
  EXPECT_EQ(codeOf([&] {
              run([&] {
                vault()->initializeVault(config("Beta"), "pw", options(), std::nullopt, std::nullopt, std::nullopt, {});
              });
            }),
            VaultError::Code::invalidConfiguration);
  // A slot id that does not fit the record.
  seedVault("Beta");
  EXPECT_EQ(codeOf([&] {
              run([&] {
                vault()->initializeVault(config("Beta", std::string(25, 's')), "pw", options(), std::nullopt,
                                         std::nullopt, std::nullopt, {});
              });
            }),
            VaultError::Code::invalidSlotData);
  // A failure between the slot directory and the row.
  hooks::setCheckpointHandler([](std::string_view step) {
    if (step == "keydb.store.inserted") throw std::runtime_error("write failed");
  });
  EXPECT_ANY_THROW(run([&] {
    vault()->initializeVault(config("Beta"), "pw", options(), std::nullopt, std::nullopt, std::nullopt, {});
  }));
  hooks::setCheckpointHandler(nullptr);
  EXPECT_FALSE(vault()->vaultNameExists("Beta"));
  EXPECT_FALSE(fs::exists(vault()->getVaultDirectory("Beta")));
  EXPECT_FALSE(userDb->vaultConfigNameExists("Beta", true));
  EXPECT_EQ(notices.load(), 0);
  // The name is free again.
  run([&] { vault()->initializeVault(config("Beta"), "pw", options(), std::nullopt, std::nullopt, std::nullopt, {}); });
  EXPECT_EQ(rows("Beta").size(), 1u);
  EXPECT_TRUE(open("Beta", "pw"));
}

TEST_F(ContainerTest, AVaultWithoutItsUserDatabaseRecordIsRegisteredByItsNextOpen) {
  seedVault("Gamma");
  userDb->setFailing(true);
  EXPECT_ANY_THROW(run([&] {
    vault()->initializeVault(config("Gamma"), "pw", options(), std::nullopt, std::nullopt, std::nullopt, {});
  }));
  userDb->setFailing(false);
  EXPECT_TRUE(vault()->vaultNameExists("Gamma"));
  EXPECT_FALSE(userDb->vaultConfigNameExists("Gamma", true));
  ASSERT_TRUE(open("Gamma", "pw"));
  EXPECT_TRUE(userDb->vaultConfigNameExists("Gamma", true));
  EXPECT_TRUE(vault()->updateVaultExiste());
}

TEST_F(ContainerTest, ALoadWhoseRegistrationFailsStillReturnsTheSealedRecord) {
  auto created = create("Delta", "pw");
  userDb = std::make_shared<MemoryUserDatabase>();  // a database that has never heard of the vault
  userDb->setFailing(true);
  install(session);
  auto slotKey = security().getSlotKey(userId, workspaceId, "pw", "Delta", salt);
  std::optional<std::pair<SlotData, Bytes>> loaded;
  run([&] { loaded = vault()->parseAndLoadSlots(rows("Delta"), *slotKey, "Delta", salt, options()); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->second, *created.slot);
  EXPECT_FALSE(vault()->updateVaultExiste());
}

TEST_F(ContainerTest, LoadOrCreateOpensAKnownPasswordAndAppendsANewOne) {
  create("Eps", "first");
  int completions = 0;
  std::optional<SlotData> slot;
  run([&] {
    slot = vault()->loadOrCreateVaultSlot("first", "vid", "slot-0002", "Eps", options(), std::nullopt, std::nullopt,
                                          std::nullopt, [&](const CreatedVault&) { ++completions; });
  });
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->remote_slot_key, "slot-0001");
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(vault()->getCurrentConfiguration()->userId, userId);
  run([&] {
    slot = vault()->loadOrCreateVaultSlot("second", "vid", "slot-0002", "Eps", options(), std::nullopt, std::nullopt,
                                          std::nullopt, [&](const CreatedVault&) { ++completions; });
  });
  EXPECT_FALSE(slot);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(rows("Eps").size(), 2u);
  EXPECT_EQ(open("Eps", "second")->slotID, "slot-0002");
  EXPECT_EQ(*rootKey("Eps", "first") == *rootKey("Eps", "second"), false);  // each slot has its own root key wrap
  // A failure after the slot search reaches the caller.
  EXPECT_ANY_THROW(run([&] {
    vault()->loadOrCreateVaultSlot("third", "vid", std::string(30, 'x'), "Eps", options());
  }));
  EXPECT_EQ(rows("Eps").size(), 2u);  // refused before any write
}

TEST_F(ContainerTest, RecoveryKeyRule) {
  struct Case {
    std::optional<VaultConfigType> type;
    std::optional<int> save;
    std::optional<bool> setting;
    bool stored;
  };
  const std::vector<Case> cases = {
      {VaultConfigType::drive, 0, std::nullopt, true}, {VaultConfigType::vault, 1, std::nullopt, true},
      {VaultConfigType::vault, -1, true, true},        {VaultConfigType::vault, -1, false, false},
      {VaultConfigType::vault, 0, true, false},        {std::nullopt, std::nullopt, true, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "Rec" + std::to_string(i++);
    if (c.setting) userService->set(workspaceId, WorkspaceSetting{c.setting});
    seedVault(name);
    run([&] {
      vault()->initializeVault(config(name), "pw", options(), c.type, c.save, std::string("RK"), {});
    });
    EXPECT_EQ(rows(name)[0].vaultRecoveryKeyEncrypted.has_value(), c.stored) << name;
  }
}

TEST_F(ContainerTest, ChangeMovesSlotAndRootKeyToTheNewPasswordTogether) {
  create("Zeta", "old");
  auto before = rootKey("Zeta", "old");
  ASSERT_TRUE(before);
  auto result = change("Zeta", "old", "new");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.status, StatusPasswordSlotData::updatePasswordSuccess);
  EXPECT_EQ(result.vault->slotID, "slot-0001");
  EXPECT_FALSE(open("Zeta", "old"));
  auto after = rootKey("Zeta", "new");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
  // The application's later re-wrap of the row finds it already done and changes nothing.
  auto oldSeed = security().getEncapSeed(userId, workspaceId, "old", "Zeta", salt);
  auto newSeed = security().getEncapSeed(userId, workspaceId, "new", "Zeta", salt);
  auto stored = rows("Zeta")[0];
  auto prepared = OBVaultSlot::shared().prepareReEncryptedKeySlotConfig("Zeta", *result.vault->slot, *oldSeed, *newSeed);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(*prepared, stored);
  OBVaultSlot::shared().reEncryptDEKWithNewEncapSeed("Zeta", result.vault->slotData->slotName(), *result.vault->slot,
                                                     result.vault->slotData->slotDBKey, *oldSeed, *newSeed);
  EXPECT_EQ(rows("Zeta")[0], stored);
}

TEST_F(ContainerTest, ChangeOutcomesWriteNothingWhenTheyFail) {
  create("Eta", "a");
  run([&] { vault()->loadOrCreateVaultSlot("b", "vid", "slot-0002", "Eta", options()); });
  auto before = rows("Eta");
  auto sorted = [](std::vector<KeySlotConfig> r) {
    std::sort(r.begin(), r.end(), [](auto& x, auto& y) { return x.id < y.id; });
    return r;
  };
  // "b" is already another slot's password: noticed before anything is written.
  EXPECT_EQ(change("Eta", "a", "b").status, StatusPasswordSlotData::newPasswordLikeCurrentPassword);
  EXPECT_EQ(change("Eta", "a", "a").status, StatusPasswordSlotData::newPasswordLikeCurrentPassword);
  EXPECT_EQ(change("Eta", "nope", "c").status, StatusPasswordSlotData::currentPasswordNotExist);
  EXPECT_EQ(sorted(rows("Eta")), sorted(before));
  EXPECT_EQ(vault()->statusUpdatePass(), StatusPasswordSlotData::currentPasswordNotExist);
  // A write failing in the middle leaves every row as it was.
  hooks::setCheckpointHandler([](std::string_view step) {
    if (step == "keydb.update.row") throw std::runtime_error("write failed");
  });
  EXPECT_ANY_THROW(change("Eta", "a", "c"));
  hooks::setCheckpointHandler(nullptr);
  EXPECT_EQ(sorted(rows("Eta")), sorted(before));
  EXPECT_TRUE(open("Eta", "a"));
}

TEST_F(ContainerTest, ResetWithTheRecoveryKeyAndPreviousSeedKeepsTheRootKey) {
  create("Theta", "old");
  run([&] { vault()->loadOrCreateVaultSlot("other", "vid", "slot-0002", "Theta", options()); });
  auto before = rootKey("Theta", "old");
  auto recovery = security().getSlotKey(userId, workspaceId, "old", "Theta", salt);
  auto previousSeed = security().getEncapSeed(userId, workspaceId, "old", "Theta", salt);
  auto otherRow = rows("Theta");
  bool ok = false, same = true;
  // The new password is already another slot's: nothing written.
  run([&] {
    vault()->resetPassword(*recovery, "other", "Theta", [&](bool s, const CreatedVault&, bool l) { ok = s, same = l; },
                           previousSeed);
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(same);
  EXPECT_TRUE(open("Theta", "old"));
  // A failed write fails the whole reset.
  hooks::setCheckpointHandler([](std::string_view step) {
    if (step == "keydb.update.row") throw std::runtime_error("write failed");
  });
  EXPECT_ANY_THROW(run([&] { vault()->resetPassword(*recovery, "new", "Theta", {}, previousSeed); }));
  hooks::setCheckpointHandler(nullptr);
  EXPECT_TRUE(open("Theta", "old"));
  run([&] {
    vault()->resetPassword(*recovery, "new", "Theta", [&](bool s, const CreatedVault&, bool l) { ok = s, same = l; },
                           previousSeed);
  });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(same);
  EXPECT_FALSE(open("Theta", "old"));
  EXPECT_EQ(*rootKey("Theta", "new"), *before);
  EXPECT_TRUE(open("Theta", "other"));
  EXPECT_EQ(vault()->statusUpdatePass(), StatusPasswordSlotData::empty);
}

TEST_F(ContainerTest, PreparedCreationAndListing) {
  seedVault("Iota");
  PreparedSlotData prepared;
  run([&] { prepared = vault()->prepareSlotData("Iota", salt, "slot-0009", "pw"); });
  EXPECT_FALSE(prepared.keySlotConfig.vaultRecoveryKeyEncrypted);
  EXPECT_FALSE(vault()->vaultNameExists("Iota"));
  CreatedVault created;
  run([&] {
    vault()->initializeVaultWithPreparedSlotData(config("Iota", "slot-0009"), prepared, options(),
                                                 [&](const CreatedVault& v) { created = v; });
  });
  EXPECT_EQ(*created.slot, prepared.slotEncryptedData);
  EXPECT_FALSE(created.slotID);
  EXPECT_EQ(open("Iota", "pw")->slotID, "slot-0009");
  EXPECT_EQ(notices.load(), 1);
  EXPECT_EQ(vault()->existingVaultSalt("Iota"), salt);
  EXPECT_EQ(vault()->getVaultSalt("any", "Iota"), salt);
  EXPECT_FALSE(vault()->existingVaultSalt("Nothing"));
  EXPECT_NE(vault()->getVaultSalt("any", "Nothing"), vault()->getVaultSalt("any", "Nothing"));

  userDb->add(VaultConfig{"x", "Iota", "", workspaceId, false});
  userDb->add(VaultConfig{"y", "Hidden", "", workspaceId, true});
  std::vector<VaultTransferEntry> transfer;
  std::vector<std::string> all;
  run([&] {
    transfer = vault()->getAllVaulsToTransfer();
    all = vault()->getAllVaultNames(true);
  });
  EXPECT_EQ(all, (std::vector<std::string>{"Iota", "Iota", "Hidden"}));
  ASSERT_EQ(transfer.size(), 2u);
  EXPECT_EQ(*transfer[0].vaultSeed, *security().getVaultSeed(userId, workspaceId, "Iota"));
  install(std::make_shared<FixedSession>(std::nullopt, "", std::nullopt));
  run([&] { transfer = vault()->getAllVaulsToTransfer(); });
  EXPECT_FALSE(transfer[0].vaultSeed);
}

TEST_F(ContainerTest, CoreStateAndDirectorySize) {
  EXPECT_EQ(codeOf([&] { vault()->getSlotInformation(); }), VaultError::Code::vaultNotInitialized);
  EXPECT_EQ(codeOf([&] { vault()->getDatabaseRepository(1); }), VaultError::Code::vaultNotInitialized);
  EXPECT_EQ(vault()->genHashedSlotEncryptedData({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  create("Kappa", "pw");
  auto info = vault()->getSlotInformation();
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[2].slotIndex, 3);
  EXPECT_EQ(*info[2].databasePath, (vault()->getVaultDirectory("Kappa") / "Slot 3" / "db.sqlite").string());
  EXPECT_EQ(codeOf([&] { vault()->getDatabaseRepository(1); }), VaultError::Code::slotNotFound);
  auto folder = vault()->createEncryptedFolder("Docs", 2);
  EXPECT_EQ(vault()->createEncryptedFolder("Docs", 2), folder);
  EXPECT_NE(vault()->getVaultDirectory("Kappa"), vault()->getVaultDirectory("kappa"));

  auto dir = root / "sizes";
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / ".hidden-dir");
  auto write = [](const fs::path& p, std::size_t n) { std::ofstream(p) << std::string(n, 'x'); };
  write(dir / "a", 10);
  write(dir / ".hidden", 100);
  write(dir / "sub" / "b", 5);
  write(dir / ".hidden-dir" / "c", 1000);
  EXPECT_EQ(OBVault::calculateDirectorySize(dir), 15);
  EXPECT_EQ(OBVault::calculateDirectorySize(root / "missing"), 0);
}

}  // namespace
}  // namespace ob::vault::test

namespace ob::vault::test {
namespace {

TEST_F(ContainerTest, ALegacyFormulaSlotOpensAndMigratesOnChangeWithItsRootKey) {
  seedVault("Legacy");
  std::filesystem::create_directories(vault()->getVaultDirectory("Legacy"));
  auto key = security().getSlotKeyLegacy(userId, workspaceId, "pw", "Legacy", salt);
  auto seed = security().getEncapSeedLegacy(userId, workspaceId, "pw", "Legacy", salt);
  ASSERT_TRUE(key && seed);
  auto record = SlotData::forStorage("slot-legacy");
  const Bytes rootKeyBytes(32, 0x77);
  auto pair = Crypto::generateEncapsulationKeyFromSeed(*seed, "ml-kem-768");
  auto enc = Crypto::encapsulate(pair.publicKey, "ml-kem-768");
  KeySlotConfig row(makeUUIDString(), currentTime(), currentTime(),
                    base64Encode(AESCBindgen::encrypt(record.serialize(), *key)), base64Encode(salt), "AES-256-GCM",
                    base64Encode(AESCBindgen::encrypt(rootKeyBytes, enc.sharedSecret)), base64Encode(enc.ciphertext));
  KeyOmbrixDatabaseService::open("Legacy")->saveSlotConfigWithDummies(row);

  auto opened = open("Legacy", "pw");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->usedLegacyFormula);
  auto result = change("Legacy", "pw", "pw");  // the same password moves the slot to the current formula
  EXPECT_EQ(result.status, StatusPasswordSlotData::updatePasswordSuccess);
  opened = open("Legacy", "pw");
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->usedLegacyFormula);
  EXPECT_EQ(*rootKey("Legacy", "pw"), toSecureBytes(rootKeyBytes));
  auto current = security().getEncapSeed(userId, workspaceId, "pw", "Legacy", salt);
  EXPECT_TRUE(rootKeyOpens(rows("Legacy")[0], *current));
}

}  // namespace
}  // namespace ob::vault::test
