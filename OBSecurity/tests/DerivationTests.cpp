// Every derivation pinned by a value computed with other tools. Shared inputs:
//   seed     = bytes 00 01 … 3f (64)
//   password = "correct horse", salt = ASCII "0123456789abcdef" (hex 3031…6566)
//   A  = Argon2id: echo -n "correct horse" | argon2 0123456789abcdef -id -t 3 -m 16 -p 1 -l 64 -r
//      = 36bb829f…9adb5 (below)
// HKDF values: openssl kdf -keylen N -kdfopt digest:SHA512 -kdfopt hexkey:IKM
//              -kdfopt hexsalt:SALT -kdfopt info:LABEL HKDF
#include <gtest/gtest.h>

#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/SecurityTestSupport.h"

using namespace ob;
using namespace ob::security;
using namespace ob::security::test;

namespace {

const std::string kSeedHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
    "303132333435363738393a3b3c3d3e3f";
const std::string kArgonHex =
    "36bb829f575b30fd2e1c594a29cdddd2e63279402ef98c19b9ca444d3081f08a3abcc227ca963f1d7696c5c317fb76c5"
    "2be941d0259ef0c1ad94b1186529adb5";
const std::string kPassword = "correct horse";
const Bytes kSalt(std::string_view("0123456789abcdef").begin(), std::string_view("0123456789abcdef").end());

class DerivationTest : public SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    SecurityEnvironmentTest::SetUp();
    sec().generateVaultSeedAndStoreData("u1", "w1", "Vault", hex(kSeedHex));
  }
  OBSecurity& sec() { return OBSecurity::shared(); }
};

TEST_F(DerivationTest, SlotKeyEncapSeedAndLegacyFormulas) {
  // slot key: hexkey = seed‖A, hexsalt = 3031…6566, info v2, 32
  EXPECT_EQ(hexOf(*sec().getSlotKey("u1", "w1", kPassword, "Vault", kSalt)),
            "5cf9ed034558c82453c24c332fa3ad5de3762489a78e67b2c162efb828d08433");
  // encapsulation seed: same input key material, info encap-seed-v2, 64
  EXPECT_EQ(hexOf(*sec().getEncapSeed("u1", "w1", kPassword, "Vault", kSalt)),
            "1765244d56043cd5ec4807628f05865f1d0f1e11b2a44b9d07c38f9e37c53cda"
            "6c4fcb0a65a61e88aef012f6c480d92ad0a4b3c02f7ffbd86f1f024550dbb584");
  // legacy: hexkey = seed‖salt‖password bytes, hexsalt = 64 zero bytes, no info, 32
  EXPECT_EQ(hexOf(*sec().getSlotKeyLegacy("u1", "w1", kPassword, "Vault", kSalt)),
            "7e7b2bd675aea60791037f25909ce77c8b8976973f08e4e2be1043d0dac40d38");
  // the one-off key is never the same twice
  EXPECT_NE(*sec().genSlotKeyAndStore("u1", "w1", "Vault", kPassword, OBKeychainAccessibility::whenUnlocked),
            *sec().genSlotKeyAndStore("u1", "w1", "Vault", kPassword, OBKeychainAccessibility::whenUnlocked));
}

TEST_F(DerivationTest, ResolutionTriesCurrentThenLegacy) {
  const auto legacyKey = *sec().getSlotKeyLegacy("u1", "w1", kPassword, "Vault", kSalt);
  int calls = 0;
  auto acceptLegacy = [&](ByteView c) { ++calls; return Bytes(c.begin(), c.end()) == Bytes(legacyKey.begin(), legacyKey.end()); };
  auto r = sec().resolveSlotKey("u1", "w1", kPassword, "Vault", kSalt, acceptLegacy);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->usedLegacyFormula);
  EXPECT_EQ(calls, 2);

  calls = 0;
  EXPECT_FALSE(sec().resolveSlotKey("u1", "w1", "wrong", "Vault", kSalt, [&](ByteView) { ++calls; return false; }));
  EXPECT_EQ(calls, 2);

  calls = 0;  // no vault seed: the verification is never asked
  EXPECT_FALSE(sec().resolveEncapSeed("u1", "w1", kPassword, "vault", kSalt, [&](ByteView) { ++calls; return true; }));
  EXPECT_EQ(calls, 0);

  auto any = sec().resolveEncapSeed("u1", "w1", kPassword, "Vault", kSalt, [](ByteView) { return true; });
  ASSERT_TRUE(any);
  EXPECT_FALSE(any->usedLegacyFormula);

  // Argon2id refuses a salt under 8 bytes; only the legacy formula can answer then.
  const Bytes shortSalt{1, 2, 3};
  EXPECT_FALSE(sec().getSlotKey("u1", "w1", kPassword, "Vault", shortSalt));
  auto r2 = sec().resolveSlotKey("u1", "w1", kPassword, "Vault", shortSalt, [](ByteView) { return true; });
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->usedLegacyFormula);
}

TEST_F(DerivationTest, UserDerivationsPinned) {
  ASSERT_TRUE(sec().updateUserSeed("u1", hex(kSeedHex)));
  // dbContext: hexkey = seed, hexsalt = 4f6d627269782d636f6d6d6f6e2d6462, info dbContext, 32
  EXPECT_EQ(hexOf(*sec().getCommonDatabaseEncryptedKey("u1")),
            "057161333c49ab94d62cf94e2a464d08cbe62e4c6f731fe867eafaef5a106b89");
  // recovery-object key: hexkey = seed‖5632 ("V2"), 64 zero salt bytes, no info, 32
  EXPECT_EQ(hexOf(deriveRecoveryObjectKey(hex(kSeedHex))),
            "ce435ed4b851d4861a45b236f49fd0beba7457ab487bcada0440251158e12d9b");
  // name hash (python3 hmac/hashlib): k = HKDF-SHA512(seed, b"2:u1/3:w22",
  //   b"ob-vault-name-hashed-v1", 32); base64(HMAC-SHA256(k, b"my vault"))
  EXPECT_EQ(sec().getVaultNameHashed("u1", "w22", "  My   Vault\n"),
            std::optional<std::string>("LKipfgTPydSzHBQdOwB7yKKzMriWhAuxjYuZzGU/GDk="));
  // export key seed: A' = echo -n "export pw" | argon2 0123456789abcdef0123456789abcdef -id -t 3
  //   -m 16 -p 1 -l 64 -r; hexkey = seed‖A', hexsalt = that 32-character salt, info ob-export-v1, 64
  const std::string exportSalt = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(hexOf(deriveExportKeySeed(hex(kSeedHex), view(exportSalt), "export pw")),
            "43ed2471839a1494828509e90bd7a73773e153b9be0ceb42fc89ba4db60d79f6"
            "b7c0d4c6aaf3e45308a3c0af32a2ba4053aa641b2c8e2efad685a736ff2afa10");
}

TEST_F(DerivationTest, ShareKeyAndUniqueHash) {
  // share key: hexkey = A, hexsalt = 3031…6566, info share-v2, 32
  const auto key = sec().deriveShareKey(kPassword, kSalt);
  ASSERT_TRUE(key);
  EXPECT_EQ(hexOf(*key), "9319ba307d730dad096e6f9558bdd0c284a28321080ccc0e3ff3fcbcc209eed4");
  EXPECT_FALSE(sec().deriveShareKey(kPassword, Bytes{1, 2, 3}));
  EXPECT_EQ(sec().shareUniqueHash(*key, kSalt, "ab", "c"), sec().shareUniqueHash(*key, kSalt, "a", "bc"));
  EXPECT_NE(sec().shareUniqueHash(*key, kSalt, "ab", "c"), sec().shareUniqueHash(*key, kSalt, "ab", "d"));
}

TEST_F(DerivationTest, SigningKeys) {
  const auto seed = hex(kSeedHex);
  // group signing: the private key is SHA-256 of the vault seed whatever the label
  auto g1 = sec().getGroupSigningKeyPair("u1", "w1", "Vault", view("ed25519-group-signing-key"));
  auto g2 = sec().getGroupSigningKeyPair("u1", "w1", "Vault", std::nullopt);
  ASSERT_TRUE(g1 && g2);
  EXPECT_EQ(hexOf(g1->privateKey), hexOf(primitives::sha256(seed)));
  EXPECT_EQ(g1->publicKey, g2->publicKey);

  const auto encap = *sec().getEncapSeed("u1", "w1", kPassword, "Vault", kSalt);
  auto viaPassword = sec().getVaultSigningKeyPair("u1", "w1", kPassword, "Vault", kSalt,
                                                  view("ed25519-signing-key"), std::nullopt);
  auto viaSeed = sec().getVaultSigningKeyPair(encap, kSalt, view("ed25519-signing-key"));
  ASSERT_TRUE(viaPassword && viaSeed);
  EXPECT_EQ(viaPassword->publicKey, viaSeed->publicKey);
  EXPECT_EQ(sec().getVaultSigningKeyPair(encap, kSalt, std::nullopt)->publicKey,
            sec().getVaultSigningKeyPair(encap, kSalt, ByteView{})->publicKey);
  EXPECT_NE(sec().getVaultSigningKeyPair(encap, kSalt, view("other"))->publicKey, viaSeed->publicKey);

  const auto sig = sec().genSignatureData(view("data"), viaSeed->privateKey);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(primitives::ed25519Verify(primitives::sha256(view("data")), *sig, viaSeed->publicKey));
  EXPECT_FALSE(primitives::ed25519Verify(view("data"), *sig, viaSeed->publicKey));
  EXPECT_FALSE(sec().genSignatureData(view("data"), Bytes(31, 1)));
  EXPECT_EQ(sec().getVaultSigningData(view("data"), "u1", "w1", kPassword, "Vault", kSalt, view("ignored")), sig);
  EXPECT_EQ(sec().getDefRandom().size(), 32u);
}

TEST_F(DerivationTest, RemainingDerivationsPinned) {
  // legacy encapsulation seed: hexkey = seed‖salt‖password bytes, hexsalt = 64 zero bytes, no info, 64
  EXPECT_EQ(hexOf(*sec().getEncapSeedLegacy("u1", "w1", kPassword, "Vault", kSalt)),
            "7e7b2bd675aea60791037f25909ce77c8b8976973f08e4e2be1043d0dac40d38"
            "2a818f9a065a7e6075e4a84292ee1fb56566ac78dcc0225f8625a24371085a75");
  // vault signing seed: hexkey = encapsulation seed above, hexsalt = 3031…6566, info ed25519-signing-key, 32
  const auto encap = *sec().getEncapSeed("u1", "w1", kPassword, "Vault", kSalt);
  EXPECT_EQ(hexOf(sec().getVaultSigningKeyPair(encap, kSalt, view("ed25519-signing-key"))->privateKey),
            "44cbb4275024d8115680a741efe0b26a467fde02b189a6745e731e3253a14b7f");
  // user signing seed: hexkey = seed, 64 zero salt bytes, info ed25519-signing-key, 32
  ASSERT_TRUE(sec().updateUserSeed("u1", hex(kSeedHex)));
  EXPECT_EQ(hexOf(sec().getUserSigningKeyPair("u1", std::nullopt, view("ed25519-signing-key"))->privateKey),
            "bc00df098818546a4782739841433792a355e67073542da93f0957610b9e9eb6");
  // unique hash: hexkey = share key of ShareKeyAndUniqueHash, hexsalt = 3031…6566,
  //   info share-unique-hashreceiver7, 32
  const auto shareKey = hex("9319ba307d730dad096e6f9558bdd0c284a28321080ccc0e3ff3fcbcc209eed4");
  EXPECT_EQ(hexOf(sec().shareUniqueHash(shareKey, kSalt, "receiver", "7")),
            "994621d117b85e1bb0b4de82dede8aefb350576a3f407ca8318f3eb082107eb1");
  // remote slot key: hexkey = "slot-1", 64 zero salt bytes, no info, 16
  EXPECT_EQ(hexOf(*sec().getKDFRemoteSlotKey("slot-1")), "ef9f5cde0607c2a9785b4dbab073ce30");
  // slot key of a version-1 recovery key: hexkey = salt‖(bytes 00…1f), 64 zero salt bytes, no info, 32
  Bytes recoveryKey(32);
  for (std::size_t i = 0; i < recoveryKey.size(); ++i) recoveryKey[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hexOf(*sec().getSlotKey(recoveryKey, kSalt)),
            "a44e04c384f1718f4f9572abe8de0ddb7d41b1c9bb0b4afe60c29a339a4b4658");
  // a version-1 recovery key is the legacy slot key
  EXPECT_EQ(hexOf(*sec().generateRecoveryKeyAndStoreData("u1", "w1", "Vault", kPassword, kSalt)),
            "7e7b2bd675aea60791037f25909ce77c8b8976973f08e4e2be1043d0dac40d38");
}

TEST_F(DerivationTest, NamingIsSharedByBothProgramsAndNeverHoldsTheUserId) {
  const auto app = sec().userSeedItemKey("ünï");
  bundleId = "com.ombrix.app.fileprovider";
  EXPECT_EQ(sec().userSeedItemKey("ünï"), app);
  EXPECT_EQ(app, "com.ombrix.app.user." + *sec().getHashed(std::string("ünï")));
  EXPECT_EQ(sec().getCommonDatabaseName("alice"), *sec().getHashed(std::string("alice")) + ".db");
  EXPECT_EQ(*sec().getHashed(std::string("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto quota = sec().getQuotaPlanKey("u", "w");
  EXPECT_EQ(quota.size(), std::string("quotaPlan_").size() + 129);
  EXPECT_EQ(quota.substr(0, 10), "quotaPlan_");
  EXPECT_EQ(sec().generateKeyChainKey("u", "w", "v"), "com.ombrix.u.w.v");
  const auto suite = sec().quotaUserDefaults();
  ASSERT_TRUE(suite);
  EXPECT_NE(suite, platform::UserDefaults::standard());
  appGroup = "";
  EXPECT_EQ(sec().quotaUserDefaults(), platform::UserDefaults::standard());
  // vault seed item key: hex SHA-256 of "u1.w1.Vault.vaultKey"
  EXPECT_TRUE(store->read({"com.ombrix", *sec().getHashed(std::string("u1.w1.Vault.vaultKey")), std::nullopt}));
}

TEST_F(DerivationTest, VaultNameNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"My  Vault", "my vault"},   {" my vault ", "my vault"}, {"MY\tVAULT", "my vault"},
      {"My Vault\n", "my vault"},  {"\xEF\xAC\x81le", "file"},  // U+FB01 ligature fi
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "ab"},                        // full-width A B
      {"a\xE2\x80\x83" "b", "a b"},                              // EM SPACE is white space
      {" \t\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(OBSecurity::normalizeVaultName(in), out) << in;
  EXPECT_FALSE(sec().getVaultNameHashed("u1", "w1", " \t"));
  EXPECT_FALSE(sec().getVaultNameHashed("nobody", "w1", "x"));  // no user seed
}

TEST_F(DerivationTest, UserSeedLifecycle) {
  EXPECT_FALSE(sec().updateUserSeed("u", Bytes(63, 1)));  // a seed that derives nothing is refused
  EXPECT_FALSE(sec().getUserSeed("u"));
  const auto seed = sec().generateUserSeedAndStore("u");
  ASSERT_TRUE(seed && seed->size() == 64);
  EXPECT_FALSE(sec().updateUserSeed("u", Bytes(65, 1)));
  EXPECT_EQ(*sec().getUserSeed("u"), *seed);  // the working seed stayed
  const auto phrase = *sec().getUserSeedPhrase("u");
  EXPECT_EQ(phrase.size(), 128u);
  std::string spaced;
  for (std::size_t i = 0; i < phrase.size(); i += 2) spaced += phrase.substr(i, 2) + " ";
  EXPECT_EQ(*sec().recoverUserSeed(spaced), *seed);
  EXPECT_FALSE(sec().recoverUserSeed("abc"));
  auto s1 = sec().getUserSigningKeyPair("u", std::nullopt, view("info"));
  auto s2 = sec().getUserSigningKeyPair("u", ByteView{}, view("info"));
  EXPECT_EQ(s1->publicKey, s2->publicKey);
  EXPECT_NE(sec().getUserSigningKeyPair("u", std::nullopt, view("other"))->publicKey, s1->publicKey);
  sec().removeUserSeed("u");
  EXPECT_FALSE(sec().getUserSeed("u"));
  EXPECT_NO_THROW(sec().removeUserSeed("u"));
  EXPECT_FALSE(sec().getCommonDatabaseEncryptedKey("u"));
}

TEST_F(DerivationTest, VaultSeedLifecycleAndSalts) {
  EXPECT_EQ(sec().getHashedVaultSeed("u1", "w1", "Vault"), primitives::sha256(hex(kSeedHex)));
  EXPECT_FALSE(sec().getVaultSeed("u1", "w1", "vault"));  // letter case matters
  auto fresh = sec().generateVaultSeedAndStore("u1", "w1", "Vault");
  ASSERT_TRUE(fresh);
  EXPECT_NE(hexOf(*fresh), kSeedHex);
  sec().removeVaultSeed("u1", "w1", "Vault");
  EXPECT_FALSE(sec().getVaultSeed("u1", "w1", "Vault"));
  sec().removeVaultSeed("u1", "w1", "Vault");
  EXPECT_EQ(sec().generateSalt().size(), 16u);
  EXPECT_THROW(sec().getVaultSalt(0), OBKeychainError);
  EXPECT_EQ(sec().genVaultSaltAndStore("name")->size(), 64u);

  store->failWrites(-25291);  // no keychain: nothing is created and nothing reported as done
  EXPECT_FALSE(sec().generateVaultSeedAndStore("u1", "w1", "Other"));
  EXPECT_THROW(sec().storeData(view("x"), "k"), OBKeychainError);
}

}  // namespace
