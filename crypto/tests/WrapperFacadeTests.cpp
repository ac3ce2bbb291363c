#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "WrapperTestSupport.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob {
namespace {

using namespace wrappertest;
using QC = LibQuarnCBindgenError::Code;

const std::vector<std::string> allNames = {"aes-256-gcm", "ml-kem-512",  "ml-kem-768", "ml-kem-1024",
                                           "ml-dsa-44",   "ml-dsa-65",   "ml-dsa-87",  "sha-256",
                                           "sha-512",     "blake3",      "hkdf-sha256", "hkdf-sha512"};
const std::vector<std::string> nearMisses = {"",        "AES-256-GCM", "ML-KEM-768", "ml-kem768", "mlkem-768",
                                             "SHA-256", "sha256",      "Blake3",     "hkdf-SHA512", " sha-256",
                                             "ml-dsa-44 ", "aes"};

struct Row {
  const char* operation;
  std::set<std::string> accepted;
  std::function<void(const std::string&)> call;  // cheap arguments: a wrapper error is fine
};

std::vector<Row> facadeRows() {
  const Bytes small = pattern(5);
  const Bytes key = pattern(32);
  const Bytes seed = pattern(64);
  return {
      {"generateEncryptionKey", {"aes-256-gcm"}, [](const std::string& n) { Crypto::generateEncryptionKey(n); }},
      {"encrypt", {"aes-256-gcm"}, [=](const std::string& n) { Crypto::encrypt(small, key, std::nullopt, n); }},
      {"decrypt", {"aes-256-gcm"}, [=](const std::string& n) { Crypto::decrypt(small, key, ByteView(small), n); }},
      {"generateEncapsulationKey",
       {"ml-kem-512", "ml-kem-768", "ml-kem-1024"},
       [](const std::string& n) { Crypto::generateEncapsulationKey(n); }},
      {"generateEncapsulationKeyFromSeed",
       {"ml-kem-512", "ml-kem-768", "ml-kem-1024"},
       [=](const std::string& n) { Crypto::generateEncapsulationKeyFromSeed(seed, n); }},
      {"encapsulate",
       {"ml-kem-512", "ml-kem-768", "ml-kem-1024"},
       [=](const std::string& n) { Crypto::encapsulate(small, n); }},
      {"decapsulate",
       {"ml-kem-512", "ml-kem-768", "ml-kem-1024"},
       [=](const std::string& n) { Crypto::decapsulate(small, small, n); }},
      {"generateSignatureKey",
       {"ml-dsa-44", "ml-dsa-65", "ml-dsa-87"},
       [](const std::string& n) { Crypto::generateSignatureKey(n); }},
      {"sign", {"ml-dsa-44", "ml-dsa-65", "ml-dsa-87"}, [=](const std::string& n) { Crypto::sign(small, small, n); }},
      {"verify",
       {"ml-dsa-44", "ml-dsa-65", "ml-dsa-87"},
       [=](const std::string& n) { Crypto::verify(small, small, small, n); }},
      {"hash", {"sha-256", "sha-512", "blake3"}, [=](const std::string& n) { Crypto::hash(small, n); }},
      {"hmac", {"sha-256", "sha-512"}, [=](const std::string& n) { Crypto::hmac(key, small, n); }},
      {"deriveKey",
       {"hkdf-sha256", "hkdf-sha512"},
       [=](const std::string& n) { Crypto::deriveKey(key, std::nullopt, std::nullopt, 0, n); }},
      {"verifyHmac", {"sha-256", "sha-512"}, [=](const std::string& n) { Crypto::verifyHmac(key, small, small, n); }},
  };
}

TEST(WrapperFacade, NameTableIsExact) {
  for (const Row& row : facadeRows()) {
    std::vector<std::string> names = allNames;
    names.insert(names.end(), nearMisses.begin(), nearMisses.end());
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(row.operation) + " with '" + name + "'");
      try {
        row.call(name);
        EXPECT_TRUE(row.accepted.count(name));
      } catch (const CryptoError& e) {
        EXPECT_FALSE(row.accepted.count(name));
        EXPECT_EQ(e, CryptoError::unsupportedAlgorithm(name));
        EXPECT_EQ(e.errorDescription(), "Unsupported algorithm: " + name);
      } catch (const LibQuarnCBindgenError&) {
        EXPECT_TRUE(row.accepted.count(name)) << "the name must be checked before any argument";
      }
    }
  }
}

TEST(WrapperFacade, CheckOrder) {
  // The seed is checked before the name; everywhere else the name comes first.
  try {
    Crypto::generateEncapsulationKeyFromSeed(pattern(32), "nope");
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e, CryptoError::invalidInput("Seed must be exactly 64 bytes, got 32 bytes"));
  }
  try {
    Crypto::generateEncapsulationKeyFromSeed(Bytes{}, "ml-kem-768");
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.errorDescription(), "Invalid input: Seed must be exactly 64 bytes, got 0 bytes");
  }
  EXPECT_THROW(Crypto::deriveKey(pattern(32), std::nullopt, std::nullopt, 0, "sha-256"), CryptoError);
  EXPECT_THROW(Crypto::encrypt(pattern(3), pattern(16), std::nullopt, "AES-256-GCM"), CryptoError);
  EXPECT_THROW(Crypto::hmac(pattern(3), pattern(3), "blake3"), CryptoError);
  // Wrapper errors pass through unchanged, never wrapped.
  EXPECT_EQ(quarnErrorOf([] { Crypto::encapsulate(pattern(1183), "ml-kem-768"); }), QC::invalidKey);
  EXPECT_EQ(quarnErrorOf([] { Crypto::deriveKey(pattern(32), std::nullopt, std::nullopt, 0, "hkdf-sha512"); }),
            QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([] { Crypto::encrypt(pattern(3), pattern(16), std::nullopt, "aes-256-gcm"); }),
            QC::invalidKey);
}

TEST(WrapperFacade, AesRowsAndNonce) {
  const SecureBytes key = Crypto::generateEncryptionKey("aes-256-gcm");
  ASSERT_EQ(key.size(), 32u);
  const Bytes message = pattern(40);
  const Bytes noAad = Crypto::encrypt(message, key, std::nullopt, "aes-256-gcm");
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(noAad, key)), message);
  const Bytes emptyAad = Crypto::encrypt(message, key, ByteView{}, "aes-256-gcm");
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(emptyAad, key, ByteView{})), message);
  const Bytes aad = pattern(7, 9);
  const Bytes withAad = Crypto::encrypt(message, key, ByteView(aad), "aes-256-gcm");
  EXPECT_EQ(toBytes(Crypto::decrypt(withAad, key, ByteView(aad), "aes-256-gcm")), message);
  EXPECT_EQ(quarnErrorOf([&] { Crypto::decrypt(withAad, key, std::nullopt, "aes-256-gcm"); }), QC::decryptionFailed);

  EXPECT_EQ(Crypto::getNonceFromCiphertext(noAad), Bytes(noAad.begin(), noAad.begin() + 12));
  EXPECT_EQ(Crypto::getNonceFromCiphertext(pattern(12)), pattern(12));
  try {
    Crypto::getNonceFromCiphertext(pattern(11));
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.errorDescription(), "Invalid input: Ciphertext too short to contain nonce");
  }
}

TEST(WrapperFacade, DigestAndMacRows) {
  const Bytes abc = toBytes(view("abc"));
  EXPECT_EQ(toHex(Crypto::hash(abc, "sha-256")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Crypto::hash(abc, "sha-512").size(), 64u);
  EXPECT_EQ(toHex(Crypto::hash(Bytes{}, "blake3")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

  const Bytes key = toBytes(view("Jefe"));
  const Bytes msg = toBytes(view("what do ya want for nothing?"));
  const Bytes mac = Crypto::hmac(key, msg, "sha-256");
  EXPECT_EQ(toHex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(Crypto::verifyHmac(key, msg, mac, "sha-256"));
  Bytes altered = mac;
  altered[31] ^= 1;
  EXPECT_FALSE(Crypto::verifyHmac(key, msg, altered, "sha-256"));
  EXPECT_FALSE(Crypto::verifyHmac(key, msg, Bytes(mac.begin(), mac.end() - 1), "sha-256"));
  EXPECT_FALSE(Crypto::verifyHmac(key, msg, Bytes{}, "sha-256"));
  EXPECT_FALSE(Crypto::verifyHmac(key, msg, mac, "sha-512"));
  EXPECT_TRUE(Crypto::verifyHmac(key, msg, Crypto::hmac(key, msg, "sha-512"), "sha-512"));
}

}  // namespace
}  // namespace ob
