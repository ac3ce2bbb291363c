#include <gtest/gtest.h>

#include <functional>

#include "WrapperTestSupport.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/Ed25519CBindgen.h"
#include "crypto/LibQuarn/MlDsaCBindgen.h"
#include "crypto/LibQuarn/MlKemCBindgen.h"

namespace ob {
namespace {

using namespace wrappertest;
using QC = LibQuarnCBindgenError::Code;

TEST(WrapperMlKem, KeyPairsFromSeedsMatchPublishedVectors) {
  const auto doc = loadJson(vectors("wycheproof/mlkem_768_keygen_seed_test.json"));
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      if (checked == 5) break;
      const Bytes seed = hex(t["seed"].get<std::string>());
      const auto pair = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768");
      EXPECT_EQ(toHex(pair.publicKey), t["ek"].get<std::string>());
      EXPECT_EQ(toHex(pair.privateKey), t["dk"].get<std::string>());
      ++checked;
    }
  }
  EXPECT_EQ(checked, 5);
  const Bytes seed = pattern(64);
  const auto a = MlKem768CBindgen::generateKeyPairFromSeed(seed);
  const auto b = MlKem768CBindgen::generateKeyPairFromSeed(seed);
  EXPECT_EQ(a.publicKey, b.publicKey);
  const auto small = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-512");
  EXPECT_EQ(small.publicKey.size(), 800u);
  EXPECT_EQ(small.privateKey.size(), 1632u);
}

TEST(WrapperMlKem, DecapsulatesPublishedCiphertext) {
  const auto doc = loadJson(vectors("wycheproof/mlkem_768_test.json"));
  const auto& t = doc["testGroups"][1]["tests"][0];
  ASSERT_EQ(t["result"], "valid");
  const auto pair = MlKem768CBindgen::generateKeyPairFromSeed(hex(t["seed"].get<std::string>()));
  EXPECT_EQ(toHex(MlKem768CBindgen::decapsulate(hex(t["c"].get<std::string>()), pair.privateKey)),
            t["K"].get<std::string>());
}

template <class Kem>
void roundTrip() {
  const auto pair = Kem::generateKeyPair();
  ASSERT_EQ(pair.publicKey.size(), Kem::publicKeySize);
  ASSERT_EQ(pair.privateKey.size(), Kem::privateKeySize);
  const auto first = Kem::encapsulate(pair.publicKey);
  const auto second = Kem::encapsulate(pair.publicKey);
  EXPECT_EQ(first.ciphertext.size(), Kem::ciphertextSize);
  EXPECT_NE(first.ciphertext, second.ciphertext);
  EXPECT_NE(first.sharedSecret, second.sharedSecret);
  EXPECT_EQ(Kem::decapsulate(first.ciphertext, pair.privateKey), first.sharedSecret);
  // Implicit rejection: another key of the set gives 32 other bytes, no error.
  const auto other = Kem::generateKeyPair();
  const SecureBytes wrong = Kem::decapsulate(first.ciphertext, other.privateKey);
  EXPECT_EQ(wrong.size(), 32u);
  EXPECT_NE(wrong, first.sharedSecret);

  // Sizes are the wrapper's checks: the core reads fixed sizes and would overrun.
  EXPECT_EQ(quarnErrorOf([] { Kem::generateKeyPairFromSeed(pattern(63)); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([] { Kem::encapsulate(pattern(Kem::publicKeySize - 1)); }), QC::invalidKey);
  EXPECT_EQ(quarnErrorOf([&] { Kem::decapsulate(pattern(Kem::ciphertextSize + 1), pair.privateKey); }),
            QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([&] { Kem::decapsulate(first.ciphertext, pattern(Kem::privateKeySize - 1)); }),
            QC::invalidKey);
  EXPECT_EQ(quarnErrorOf([] { Kem::decapsulate(pattern(3), pattern(3)); }), QC::invalidInput);
}

TEST(WrapperMlKem, RoundTripsAndSizeChecksForEverySet) {
  roundTrip<MlKem512CBindgen>();
  roundTrip<MlKem768CBindgen>();
  roundTrip<MlKem1024CBindgen>();
  EXPECT_EQ(quarnErrorOf([] { Crypto::encapsulate(pattern(800), "ml-kem-768"); }), QC::invalidKey);

  // A damaged private key (its stored hash no longer matches its public key) is an error,
  // not a wrong secret.
  const auto pair = Crypto::generateEncapsulationKeyFromSeed(pattern(64, 3), "ml-kem-768");
  const auto sent = Crypto::encapsulate(pair.publicKey, "ml-kem-768");
  SecureBytes damaged = pair.privateKey;
  damaged[damaged.size() - 40] ^= 1;  // inside the stored hash of the public key
  EXPECT_EQ(quarnErrorOf([&] { Crypto::decapsulate(sent.ciphertext, damaged, "ml-kem-768"); }), QC::invalidInput);
  EXPECT_EQ(Crypto::decapsulate(sent.ciphertext, pair.privateKey, "ml-kem-768"), sent.sharedSecret);
}

template <class Dsa>
void signVerify(const char* name) {
  const auto pair = Crypto::generateSignatureKey(name);
  ASSERT_EQ(pair.publicKey.size(), Dsa::publicKeySize);
  ASSERT_EQ(pair.privateKey.size(), Dsa::privateKeySize);
  const Bytes message = pattern(33);
  const Bytes a = Crypto::sign(message, pair.privateKey, name);
  const Bytes b = Dsa::sign(message, pair.privateKey);
  ASSERT_EQ(a.size(), Dsa::signatureSize);
  EXPECT_NE(a, b);  // hedged
  EXPECT_TRUE(Crypto::verify(message, a, pair.publicKey, name));
  EXPECT_TRUE(Dsa::verify(message, b, pair.publicKey));
  EXPECT_TRUE(Dsa::verify(Bytes{}, Dsa::sign(Bytes{}, pair.privateKey), pair.publicKey));

  Bytes changed = message;
  changed[0] ^= 1;
  EXPECT_FALSE(Dsa::verify(changed, a, pair.publicKey));
  EXPECT_FALSE(Dsa::verify(message, Bytes(a.begin(), a.begin() + a.size() / 2), pair.publicKey));
  EXPECT_FALSE(Dsa::verify(message, a, Dsa::generateKeyPair().publicKey));
  Bytes tooLong = a;
  tooLong.push_back(0);
  EXPECT_EQ(quarnErrorOf([&] { Dsa::verify(message, tooLong, pair.publicKey); }), QC::encryptionFailed);
  EXPECT_EQ(quarnErrorOf([&] { Dsa::verify(message, a, pattern(Dsa::publicKeySize - 1)); }), QC::invalidKey);
  EXPECT_EQ(quarnErrorOf([&] { Dsa::sign(message, pattern(Dsa::privateKeySize + 1)); }), QC::invalidKey);
}

TEST(WrapperMlDsa, SignAndVerifyEverySet) {
  signVerify<MlDsa44CBindgen>("ml-dsa-44");
  signVerify<MlDsa65CBindgen>("ml-dsa-65");
  signVerify<MlDsa87CBindgen>("ml-dsa-87");
  const auto pair65 = MlDsa65CBindgen::generateKeyPair();
  EXPECT_EQ(quarnErrorOf([&] { Crypto::sign(pattern(3), pair65.privateKey, "ml-dsa-44"); }), QC::invalidKey);
}

TEST(WrapperMlDsa, PublishedVerificationVectors) {
  const auto doc = loadJson(vectors("wycheproof/mldsa_65_verify_test.json"));
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes publicKey = hex(group["publicKey"].get<std::string>());
    for (const auto& t : group["tests"]) {
      if (t.contains("ctx")) continue;  // the system signs with the empty context only
      SCOPED_TRACE(t["tcId"].get<int>());
      const Bytes msg = hex(t["msg"].get<std::string>());
      const Bytes sig = hex(t["sig"].get<std::string>());
      const bool valid = t["result"] == "valid";
      try {
        EXPECT_EQ(MlDsa65CBindgen::verify(msg, sig, publicKey), valid);
      } catch (const LibQuarnCBindgenError&) {
        // Only refusals by size may raise: an over-long signature or a key of the wrong size.
        EXPECT_FALSE(valid);
        EXPECT_TRUE(sig.size() > MlDsa65CBindgen::signatureSize || publicKey.size() != MlDsa65CBindgen::publicKeySize);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(WrapperEd25519, Rfc8032VectorAndDeterminism) {
  const Bytes seed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto pair = Ed25519CBindgen::generateKeyPairFromSeed32(seed);
  EXPECT_EQ(toHex(pair.publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(toBytes(pair.privateKey), seed);
  const Bytes signature = Ed25519CBindgen::sign(Bytes{}, pair.privateKey);
  EXPECT_EQ(toHex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
            "595bbe24655141438e7a100b");
  EXPECT_EQ(Ed25519CBindgen::sign(Bytes{}, pair.privateKey), signature);
  EXPECT_TRUE(Ed25519CBindgen::verify(Bytes{}, signature, pair.publicKey));
  Bytes altered = signature;
  altered[5] ^= 1;
  EXPECT_FALSE(Ed25519CBindgen::verify(Bytes{}, altered, pair.publicKey));
  EXPECT_FALSE(Ed25519CBindgen::verify(pattern(1), signature, pair.publicKey));
  const auto random = Ed25519CBindgen::generateKeyPair();
  EXPECT_FALSE(Ed25519CBindgen::verify(Bytes{}, signature, random.publicKey));
  EXPECT_TRUE(Ed25519CBindgen::verify(pattern(9), Ed25519CBindgen::sign(pattern(9), random.privateKey),
                                      random.publicKey));
}

TEST(WrapperEd25519, SizesAreCheckedBeforeTheCore) {
  const Bytes key = pattern(32);
  struct Case {
    const char* what;
    std::function<void()> call;
    QC expected;
  };
  const Case cases[] = {
      {"63-byte signature, short key too: signature first",
       [] { Ed25519CBindgen::verify(pattern(1), pattern(63), pattern(31)); }, QC::invalidInput},
      {"65-byte signature", [&] { Ed25519CBindgen::verify(pattern(1), pattern(65), key); }, QC::invalidInput},
      {"31-byte public key", [] { Ed25519CBindgen::verify(pattern(1), pattern(64), pattern(31)); }, QC::invalidKey},
      {"64-byte private key", [] { Ed25519CBindgen::sign(pattern(1), pattern(64)); }, QC::invalidKey},
      {"31-byte seed", [] { Ed25519CBindgen::generateKeyPairFromSeed32(pattern(31)); }, QC::invalidInput},
  };
  for (const Case& c : cases) EXPECT_EQ(quarnErrorOf(c.call), c.expected) << c.what;
}

TEST(WrapperEd25519, PublicKeyOffTheCurveIsAnError) {
  // y = 2 has no x on the curve: the core's status -1 surfaces as invalidKey, not as `false`.
  const Bytes notAPoint = hex("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(quarnErrorOf([&] { Ed25519CBindgen::verify(pattern(3), pattern(64), notAPoint); }), QC::invalidKey);
}

}  // namespace
}  // namespace ob
