// Slot stores and the root-key re-wrap.
#include <gtest/gtest.h>

#include "OBSecurity/Format/VaultError.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBVault/Slot/OBVaultSlot.h"
#include "OBVault/tests/VaultTestSupport.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault::test {
namespace {

using security::VaultError;

KeySlotConfig wrappedRow(ByteView rootKey, ByteView seed) {
  auto pair = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768");
  auto enc = Crypto::encapsulate(pair.publicKey, "ml-kem-768");
  return KeySlotConfig("row", currentTime(), currentTime(), "c2xvdA==", "c2FsdA==", "AES-256-GCM",
                       base64Encode(AESCBindgen::encrypt(rootKey, enc.sharedSecret)), base64Encode(enc.ciphertext));
}

TEST(RootKeyRewrap, RoundTripsBetweenTwoKnownSeedsAndTheWrongSeedFailsByTag) {
  const Bytes seedA(64, 0x01), seedB(64, 0x02), rootKey(32, 0x5A);
  auto row = wrappedRow(rootKey, seedA);
  auto moved = rewrapRootKey(row, seedA, seedB);
  EXPECT_EQ(moved.id, row.id);
  EXPECT_EQ(moved.slot, row.slot);
  EXPECT_EQ(DEKManager::shared().decryptRootDEK(moved, seedB), toSecureBytes(rootKey));
  EXPECT_FALSE(rootKeyOpens(moved, seedA));
  EXPECT_ANY_THROW(rewrapRootKey(row, seedB, seedA));  // wrong old seed: the AES-GCM tag fails
  auto back = rewrapRootKey(moved, seedB, seedA);
  EXPECT_EQ(DEKManager::shared().decryptRootDEK(back, seedA), toSecureBytes(rootKey));
  auto same = rewrapRootKey(row, seedA, seedA);
  EXPECT_NE(same.encryptedDekByVault, row.encryptedDekByVault);
  EXPECT_NE(same.encapCipherTextByVault, row.encapCipherTextByVault);
  EXPECT_EQ(DEKManager::shared().decryptRootDEK(same, seedA), toSecureBytes(rootKey));
  EXPECT_ANY_THROW(rewrapRootKey(row, Bytes(63, 1), seedB));
  auto broken = row;
  broken.encryptedDekByVault = "not base64!";
  EXPECT_THROW(rewrapRootKey(broken, seedA, seedB), DatabaseError);
}

class SlotStoreTest : public VaultTest {};

TEST_F(SlotStoreTest, CreatesTheSlotDirectoryDatabasesAndKeyMaterialOnce) {
  auto created = create("Store", "pw");
  run([&] { OBVaultSlot::shared().createSlotDataStore("pw", created, std::nullopt, options()); });
  const auto name = created.slotData->slotName();
  auto dir = OBVaultSlot::slotDirectory("Store", name);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Data"));
  EXPECT_TRUE(std::filesystem::exists(dir / "slot-data.db"));
  auto info = OBVaultSlot::shared().openSlotInfoRepository("Store", name, created.slotData->slotDBKey);
  auto material = info->getAll<SlotKeyMaterial>();
  ASSERT_EQ(material.size(), 1u);
  EXPECT_EQ(material[0].slotId, name);
  auto seed = security().getEncapSeed(userId, workspaceId, "pw", "Store", salt);
  auto kem = security().getVaultSeedEncapsulationKeyPair(*seed);
  EXPECT_EQ(material[0].publicKeyVersion, *security().getHashed(base64Encode(*kem.publicKey)));
  EXPECT_EQ(std::string(material[0].keyMaterial.begin(), material[0].keyMaterial.end()), base64Encode(*kem.privateKey));
  // The same seed gives the same version, which the table admits once.
  EXPECT_ANY_THROW(run([&] { OBVaultSlot::shared().createSlotDataStore("pw", created, std::nullopt, options()); }));
}

TEST_F(SlotStoreTest, ARewrapThatCannotBeDoneIsAnError) {
  auto created = create("Store2", "pw");
  auto name = created.slotData->slotName();
  // A previous seed that does not open the root key: the re-wrap fails and says so.
  EXPECT_ANY_THROW(
      run([&] { OBVaultSlot::shared().createSlotDataStore("pw2", created, SecureBytes(64, 7), options()); }));
  // No seed can be derived without the vault seed.
  security().removeVaultSeed(userId, workspaceId, "Store2");
  try {
    run([&] { OBVaultSlot::shared().createSlotDataStore("pw", created, SecureBytes(64, 7), options()); });
    ADD_FAILURE() << "no error";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.code(), VaultError::Code::invalidEncapSeed);
  }
  // Slot configuration rows and the fixed shared configuration.
  auto fixed = OBVaultSlot::shared().getSharedSlotConfig("/nowhere", {});
  EXPECT_EQ(fixed.id, "-");
  EXPECT_EQ(fixed.unlockMethod, "password");
  EXPECT_FALSE(OBVaultSlot::shared().getSlotConfig("Store2", "never", SecureBytes(32, 1)));
  OBVaultSlot::shared().createSharedSlotDataStore(root / "shared-slot", SecureBytes(32, 2));
  EXPECT_TRUE(std::filesystem::exists(root / "shared-slot" / "slot-share.db"));
}

}  // namespace
}  // namespace ob::vault::test
