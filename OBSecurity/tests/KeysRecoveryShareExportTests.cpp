#include <gtest/gtest.h>

#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/SecurityTestSupport.h"

using namespace ob;
using namespace ob::security;
using namespace ob::security::test;

namespace {

const Bytes kSalt(16, 0x5a);

class KeysTest : public SecurityEnvironmentTest {
 protected:
  OBSecurity& sec() { return OBSecurity::shared(); }
  std::string bytesText(const SecureBytes& b) { return hexOf(b); }
};

TEST_F(KeysTest, UserAndVaultKemKeyPairs) {
  const auto seed = *sec().generateUserSeedAndStore("u");
  const auto pub = sec().getUserPublicKey("u");
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->size(), 1580u);
  EXPECT_EQ(base64Decode(*pub)->size(), 1184u);
  EXPECT_EQ(sec().getUserPublicKey("u"), pub);
  const auto priv = *sec().getUserPrivateKey("u");
  ASSERT_EQ(priv.size(), 2400u);
  EXPECT_TRUE(std::equal(priv.end() - 32, priv.end(), seed.begin() + 32));  // z closes the key

  const auto encap = Bytes(64, 7);
  const auto a = sec().getVaultSeedEncapsulationKeyPair(encap), b = sec().getVaultSeedEncapsulationKeyPair(encap);
  ASSERT_TRUE(a.privateKey && a.publicKey);
  EXPECT_EQ(a.privateKey->size(), 2400u);
  EXPECT_EQ(a.publicKey->size(), 1184u);
  EXPECT_EQ(*a.publicKey, *b.publicKey);
  EXPECT_FALSE(sec().getVaultSeedEncapsulationKeyPair(Bytes(63, 7)).publicKey);
  EXPECT_FALSE(sec().getVaultSeedEncapsulationKeyPair(Bytes(65, 7)).privateKey);

  sec().generateVaultSeedAndStore("u", "w", "V");
  const auto text = sec().publicKeyVaultSeed("u", "w", "pw", "V", kSalt);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 1580u);
  EXPECT_EQ(text->back(), '=');
  const auto version = sec().getHashedVaultEncapPublic("u", "w", "V");
  EXPECT_EQ(version.size(), 64u);
  EXPECT_NE(version, *sec().getHashed(*text));
  EXPECT_EQ(version, sec().getPublicKeyVersion("", "", *sec().getVaultSeed("u", "w", "V")));
  EXPECT_EQ(sec().getHashedVaultEncapPublic("u", "w", "none"), "");
  // a seed that makes no key has no version (never the digest of nothing)
  EXPECT_EQ(sec().getPublicKeyVersion("", "", Bytes(10, 1)), "");

  // a sealed data-encryption key opens with the private key
  const Bytes dek(32, 9);
  const auto sealed = sec().getEncryptedDEK(*a.publicKey, dek);
  EXPECT_EQ(sealed.encapsulationCiphertext.size(), 1088u);
  const auto secret = primitives::mlKem768Decapsulate(sealed.encapsulationCiphertext, *a.privateKey);
  const auto opened = primitives::aesGcmDecrypt(sealed.encryptedDEK, secret);
  EXPECT_EQ(Bytes(opened.begin(), opened.end()), dek);
  EXPECT_ANY_THROW(sec().getEncryptedDEK(Bytes(10, 1), dek));
}

TEST_F(KeysTest, RecoveryObjectRoundTripAndRestore) {
  sec().generateUserSeedAndStore("u");
  const auto bytes = sec().generateRecoveryKeyAndStoreDataV2("u", "w", "V", "pw", kSalt, "slot-1");
  ASSERT_TRUE(bytes);
  const auto seed = *sec().getVaultSeed("u", "w", "V");  // created by the build
  EXPECT_EQ(seed.size(), 64u);
  const auto again = sec().generateRecoveryKeyAndStoreDataV2("u", "w", "V", "pw", kSalt, "slot-1");
  EXPECT_NE(*bytes, *again);  // fresh nonce

  const auto object = sec().decryptRecoveryObject(*bytes, "u", std::string("any"), Bytes{1});
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, *sec().decryptRecoveryObject(*again, "u"));
  EXPECT_EQ(object->type, std::optional<std::string>("V2"));
  EXPECT_EQ(object->vaultSeed, std::optional(seed));
  EXPECT_EQ(object->slotKey, sec().getSlotKey("u", "w", "pw", "V", kSalt));
  EXPECT_EQ(object->encapSeed, sec().getEncapSeed("u", "w", "pw", "V", kSalt));
  EXPECT_EQ(object->slotID, std::optional<std::string>("slot-1"));
  sec().generateUserSeedAndStore("other");
  EXPECT_FALSE(sec().decryptRecoveryObject(*bytes, "other"));

  // the text users keep, with blanks, line feeds and upper case, restores the seed
  std::string text = formatRecoveryKey(hexEncodedString(*bytes));
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text.insert(3, "\r\n ");
  sec().removeVaultSeed("u", "w", "V");
  const auto version = sec().getPublicKeyVersion("", "", seed);
  EXPECT_FALSE(sec().restoreVaultFromRecoveryKey(text, "u", "w", "V", std::string(64, 'a')));  // another vault
  EXPECT_FALSE(sec().getVaultSeed("u", "w", "V"));
  EXPECT_TRUE(sec().restoreVaultFromRecoveryKey(text, "u", "w", "V", version));
  EXPECT_EQ(*sec().getVaultSeed("u", "w", "V"), seed);

  EXPECT_FALSE(sec().restoreVaultFromRecoveryKey("not hex", "u", "w", "V"));
  // a write that fails is a failed restore, and the seed that was there stays
  sec().generateVaultSeedAndStoreData("u", "w", "V", Bytes(64, 3));
  store->failWrites(-25308);
  EXPECT_FALSE(sec().restoreVaultFromRecoveryKey(text, "u", "w", "V"));
  store->failWrites(0);
  EXPECT_EQ(*sec().getVaultSeed("u", "w", "V"), SecureBytes(64, 3));

  // a slot identifier that cannot be written as JSON gives no object instead of an exception
  std::optional<Bytes> unencodable;
  EXPECT_NO_THROW(unencodable = sec().generateRecoveryKeyAndStoreDataV2("u", "w", "V", "pw", kSalt, "slot-\xff"));
  EXPECT_FALSE(unencodable);
}

TEST_F(KeysTest, RecoveryObjectJsonForms) {
  const auto parse = [](std::string_view json) { return VaultRecoveryKey::fromJson(view(json)); };
  const auto o = parse(R"({"slotID":"s","type":null,"salt":"AQI=","vaultSeed":"A\/8="})");
  EXPECT_FALSE(o.type);
  EXPECT_EQ(o.salt, std::optional<Bytes>(Bytes{1, 2}));
  EXPECT_EQ(o.vaultSeed, std::optional<SecureBytes>(SecureBytes{3, 255}));
  // decoding errors never quote the decrypted text
  try {
    parse("{\"vaultSeed\": SECRETSECRET");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
  }
  EXPECT_THROW(parse(R"({"salt": "%%%"})"), std::invalid_argument);
  const VaultRecoveryKey k(std::string("V2"), std::nullopt, SecureBytes{1}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(k.toJson(), R"({"type":"V2","vaultSeed":"AQ=="})");
  EXPECT_EQ(k.redactedSummary(), "slotID=nil, <redacted:salt nil>, <redacted:vaultSeed bytes=1>, "
                                 "<redacted:encapSeed nil>, <redacted:slotKey nil>");
}

TEST_F(KeysTest, VersionOneRecoveryAndRemoteSlotKey) {
  sec().generateVaultSeedAndStoreData("u", "w", "V", Bytes(64, 1));
  const auto v1 = sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt);
  EXPECT_EQ(v1, sec().getSlotKeyLegacy("u", "w", "pw", "V", kSalt));  // the same bytes by design
  EXPECT_EQ(sec().getSlotKey(*v1, kSalt)->size(), 32u);
  EXPECT_EQ(sec().getKDFRemoteSlotKey("slot")->size(), 16u);
  EXPECT_FALSE(sec().getVaultSeed("u", "w", "V", "pw"));
}

TEST_F(KeysTest, SharedVaultRootDek) {
  sec().generateUserSeedAndStore("bob");
  const auto bobPublic = *base64Decode(*sec().getUserPublicKey("bob"));
  const Bytes rootDek(32, 0x42), aad{'a', 'a', 'd'};
  const auto shareKey = *sec().deriveShareKey("share pw", kSalt);

  const auto wrap = [&](std::optional<ByteView> innerAad) {
    const auto inner = primitives::aesGcmEncrypt(rootDek, shareKey, innerAad);
    const auto enc = primitives::mlKem768Encapsulate(bobPublic);
    return std::pair(base64Encode(enc.ciphertext), base64Encode(primitives::aesGcmEncrypt(inner, enc.sharedSecret)));
  };
  const auto salt64 = base64Encode(kSalt);
  auto [ct, outer] = wrap(ByteView(aad));
  auto got = sec().getRootDekFromShareVault("bob", "w", ct, outer, salt64, "share pw", ByteView(aad));
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->begin(), got->end()), rootDek);
  EXPECT_FALSE(sec().getRootDekFromShareVault("bob", "w", ct, outer, salt64, "share pw", std::nullopt));
  EXPECT_FALSE(sec().getRootDekFromShareVault("bob", "w", ct, outer, salt64, "wrong", ByteView(aad)));

  auto [ct2, outer2] = wrap(std::nullopt);
  EXPECT_TRUE(sec().getRootDekFromShareVault("bob", "w", ct2, outer2, salt64, "share pw", ByteView{}));
  EXPECT_FALSE(sec().getRootDekFromShareVault("bob", "w", ct2, outer2, salt64, "share pw", ByteView(aad)));

  sec().generateUserSeedAndStore("eve");  // someone else's ciphertext opens nothing
  EXPECT_FALSE(sec().getRootDekFromShareVault("eve", "w", ct2, outer2, salt64, "share pw", std::nullopt));
  EXPECT_FALSE(sec().getRootDekFromShareVault("bob", "w", "%%", outer2, "%%", "share pw", std::nullopt));
  EXPECT_FALSE(sec().getRootDekFromShareVault("bob", "w", ct2, outer2, base64Encode(Bytes{1, 2}), "share pw", std::nullopt));
  EXPECT_FALSE(sec().getRootDekFromShareVault("nobody", "w", ct2, outer2, salt64, "share pw", std::nullopt));
}

TEST_F(KeysTest, ExportKeyWrapping) {
  const auto seed = primitives::randomBytes(64);
  const auto a = sec().wrapDataExportDEK(seed, "pw");
  const auto b = sec().wrapDataExportDEK(seed, "pw");
  EXPECT_NE(a.wrapped.salt, b.wrapped.salt);
  EXPECT_NE(a.dek, b.dek);
  EXPECT_EQ(a.wrapped.encapCt.size(), 1088u);
  EXPECT_EQ(a.wrapped.wrappedDek.size(), 60u);
  EXPECT_EQ(sec().unwrapDataExportDEK(a.wrapped, seed, "pw"), a.dek);
  EXPECT_ANY_THROW(sec().unwrapDataExportDEK(a.wrapped, seed, "other"));
  EXPECT_ANY_THROW(sec().unwrapDataExportDEK(a.wrapped, primitives::randomBytes(64), "pw"));
  auto v2 = a.wrapped;
  v2.version = 2;
  EXPECT_EQ(sec().unwrapDataExportDEK(v2, seed, "pw"), a.dek);

  for (std::size_t n : {63u, 65u}) {
    try {
      sec().wrapDataExportDEK(SecureBytes(n, 1), "pw");
      FAIL();
    } catch (const OBSecurityExportError& e) {
      EXPECT_EQ(e.code(), 1);
      EXPECT_EQ(e.localizedDescription(), "userSeed must be " "64 bytes, got " + std::to_string(n));
    }
    try {
      sec().unwrapDataExportDEK(a.wrapped, SecureBytes(n, 1), "pw");
      FAIL();
    } catch (const OBSecurityExportError& e) {
      EXPECT_EQ(e.code(), 1);
      EXPECT_EQ(e.localizedDescription(), "userSeed must be " "64 bytes, got " + std::to_string(n));
    }
  }

  // A record without salt: the key pair is the bare user seed's, whose public key anyone may
  // hold, so such a record is a forgery unless the caller asks for the legacy form.
  const auto pub = primitives::mlKem768KeyPairFromSeed(seed).publicKey;
  const auto enc = primitives::mlKem768Encapsulate(pub);
  const Bytes forged(32, 0xee);
  WrappedDEK unsalted{1, enc.ciphertext, primitives::aesGcmEncrypt(forged, enc.sharedSecret), std::nullopt};
  try {
    sec().unwrapDataExportDEK(unsalted, seed, "pw");
    FAIL();
  } catch (const OBSecurityExportError& e) {
    EXPECT_EQ(e.code(), 3);
  }
  const auto legacy = sec().unwrapDataExportDEK(unsalted, seed, "anything", true);
  EXPECT_EQ(Bytes(legacy.begin(), legacy.end()), forged);

  nlohmann::json j = unsalted;
  EXPECT_FALSE(j.contains("salt"));
  EXPECT_EQ(j.get<WrappedDEK>(), unsalted);
  nlohmann::json withSalt = a.wrapped;
  EXPECT_EQ(withSalt.get<WrappedDEK>(), a.wrapped);
  withSalt.erase("encapCt");
  EXPECT_THROW(withSalt.get<WrappedDEK>(), std::invalid_argument);
}

}  // namespace
