// Vault names under the meta DEK, meta DEK wraps, and the name resolver's fallbacks.
#include <gtest/gtest.h>

#include "OBCore/Utilities/Base64.h"
#include "OBVault/Names/VaultMetaDekCrypto.h"
#include "OBVault/tests/VaultTestSupport.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault::test {
namespace {

using E = VaultMetaDekCryptoError::Code;

template <class F>
void expectCode(F&& f, E code) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const VaultMetaDekCryptoError& e) {
    EXPECT_EQ(e.code(), code);
  }
}

TEST(VaultNameCrypto, PaddedPlaintextKnownAnswers) {
  struct Case {
    std::string name;
    std::string hex;
  };
  const std::string z30(60, '0'), z27(54, '0');
  const Case cases[] = {
      {"", "0000" + z30},
      {"abc", "0003616263" + z27},
      // 30 bytes fill the block exactly: no padding.
      {"abcdefghijklmnopqrstuvwxyz0123", "001e6162636465666768696a6b6c6d6e6f707172737475767778797a30313233"},
      // Ten three-byte characters count 30 bytes.
      {"€€€€€€€€€€", "001e" + std::string("e282ac e282ac e282ac e282ac e282ac e282ac e282ac e282ac e282ac e282ac")},
  };
  for (const auto& c : cases) {
    std::string h = c.hex;
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    EXPECT_EQ(VaultMetaDekCrypto::paddedName(c.name), hex(h)) << c.name;
    const auto dek = VaultMetaDekCrypto::generateMetaDek();
    const Bytes sealed = VaultMetaDekCrypto::encryptName(c.name, dek);
    EXPECT_EQ(sealed.size(), 12 + hex(h).size() + 16);
    const SecureBytes opened = AESCBindgen::decrypt(sealed, dek);
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), hex(h));
    EXPECT_EQ(VaultMetaDekCrypto::decryptName(sealed, dek), c.name);
  }
  EXPECT_EQ(VaultMetaDekCrypto::paddedName(std::string(31, 'a')).size(), 64u);
  EXPECT_EQ(base64Encode(VaultMetaDekCrypto::encryptName("abc", VaultMetaDekCrypto::generateMetaDek())).size(), 80u);
}

TEST(VaultNameCrypto, LengthLimitsAndBadPlaintexts) {
  const auto dek = VaultMetaDekCrypto::generateMetaDek();
  EXPECT_EQ(VaultMetaDekCrypto::decryptName(VaultMetaDekCrypto::encryptName(std::string(65535, 'x'), dek), dek).size(),
            65535u);
  expectCode([&] { VaultMetaDekCrypto::encryptName(std::string(65536, 'x'), dek); }, E::nameTooLongForPrefix);

  const Bytes bad[] = {{}, {0x00}, {0x00, 0x05, 'a', 'b'}};
  for (const auto& plain : bad)
    expectCode([&] { VaultMetaDekCrypto::decryptName(AESCBindgen::encrypt(plain, dek), dek); }, E::invalidLengthPrefix);
  expectCode([&] { VaultMetaDekCrypto::decryptName(AESCBindgen::encrypt(Bytes{0x00, 0x01, 0xff}, dek), dek); },
             E::utf8DecodeFailed);
  // Bytes after the name are not examined.
  EXPECT_EQ(VaultMetaDekCrypto::decryptName(AESCBindgen::encrypt(Bytes{0x00, 0x01, 'q', 7, 7}, dek), dek), "q");
  // Another key fails in the crypto library, not here.
  const auto sealed = VaultMetaDekCrypto::encryptName("abc", dek);
  EXPECT_NE(sealed, VaultMetaDekCrypto::encryptName("abc", dek));  // fresh nonce
  try {
    VaultMetaDekCrypto::decryptName(sealed, VaultMetaDekCrypto::generateMetaDek());
    ADD_FAILURE();
  } catch (const VaultMetaDekCryptoError&) {
    ADD_FAILURE() << "a wrong key must surface as the crypto library's error";
  } catch (const std::exception&) {
  }
}

TEST(VaultNameCrypto, WrapUnwrapAndResolve) {
  const auto kp = Crypto::generateEncapsulationKey("ml-kem-768");
  const auto dek = VaultMetaDekCrypto::generateMetaDek();
  const auto wrap = VaultMetaDekCrypto::wrapMetaDek(dek, kp.publicKey);
  EXPECT_EQ(wrap.encapMetaDek.size(), 80u);
  EXPECT_EQ(wrap.encapCipherText.size(), 1452u);
  EXPECT_EQ(VaultMetaDekCrypto::unwrapMetaDek(wrap.encapMetaDek, wrap.encapCipherText, kp.privateKey), dek);
  expectCode([&] { VaultMetaDekCrypto::unwrapMetaDek("not base64!", wrap.encapCipherText, kp.privateKey); },
             E::invalidBase64);
  expectCode([&] { VaultMetaDekCrypto::unwrapMetaDek(wrap.encapMetaDek + "\n", wrap.encapCipherText, kp.privateKey); },
             E::invalidBase64);

  const std::string serverName = base64Encode(VaultMetaDekCrypto::encryptName("Taxes 2024", dek));
  VaultNameResolveInput in{serverName, "-", wrap.encapCipherText, wrap.encapMetaDek, wrap.encapCipherText, "v9"};
  EXPECT_EQ(VaultNameResolver::resolve(in, kp.privateKey), "Taxes 2024");  // receiver pair
  in.encapMetaDekByUser = wrap.encapMetaDek;
  in.encapMetaDekByReceiver = "garbage";  // the user pair wins
  EXPECT_EQ(VaultNameResolver::resolve(in, kp.privateKey), "Taxes 2024");

  VaultNameResolveInput plain{"Plain name", std::nullopt, "x", "-", "y", "v9"};
  EXPECT_EQ(VaultNameResolver::resolve(plain, kp.privateKey), "Plain name");
  plain.serverName = "";
  try {
    VaultNameResolver::resolve(plain, kp.privateKey);
    ADD_FAILURE();
  } catch (const VaultNameResolveError& e) {
    EXPECT_EQ(e.code(), VaultNameResolveError::Code::missingNameAndWrapFields);
    EXPECT_STREQ(e.what(), "Vault v9 has no usable wrap fields and no plaintext name to fall back to");
  }
  in.serverName = "***";
  try {
    VaultNameResolver::resolve(in, kp.privateKey);
    ADD_FAILURE();
  } catch (const VaultNameResolveError& e) {
    EXPECT_EQ(e.code(), VaultNameResolveError::Code::corruptCiphertext);
  }
}

class VaultNameForUser : public VaultTest {};

TEST_F(VaultNameForUser, WrapsToTheUsersOwnKey) {
  const auto dek = VaultMetaDekCrypto::generateMetaDek();
  const auto wrap = VaultMetaDekCrypto::wrapMetaDekForUser(dek, userId);
  auto priv = security().getUserPrivateKey(userId);
  ASSERT_TRUE(priv);
  EXPECT_EQ(VaultMetaDekCrypto::unwrapMetaDek(wrap.encapMetaDek, wrap.encapCipherText, *priv), dek);
  try {
    VaultMetaDekCrypto::wrapMetaDekForUser(dek, "nobody");
    ADD_FAILURE();
  } catch (const VaultMetaDekCryptoError& e) {
    EXPECT_EQ(e.code(), E::userPublicKeyNotFound);
    EXPECT_STREQ(e.what(), "No public key found in OBSecurity for user nobody");
  }
}

}  // namespace
}  // namespace ob::vault::test
