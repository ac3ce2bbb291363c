// Ed25519: Wycheproof verification cases, RFC 8032 key pairs and signatures, and the
// curve-point check behind status -1 compared with an independent Euler-criterion oracle.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>

#include "QuarnTestSupport.h"
#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

namespace ob::quarn::test {
namespace {

TEST(Ed25519, WycheproofVerification) {
  std::size_t run = 0, wrongLength = 0;
  forEachWycheproofCase(loadVectors("wycheproof/ed25519_test.json"),
                        [&](const nlohmann::json& group, const nlohmann::json& t) {
    const Bytes pk = fromHex(group.at("publicKey").at("pk"));
    const Bytes msg = fromHex(t.at("msg")), sig = fromHex(t.at("sig"));
    const std::string result = t.at("result");
    ASSERT_EQ(pk.size(), 32u);
    if (sig.size() != LIBQUARN_ED25519_SIGNATURE_LEN) {
      // Signatures are fixed-size at this interface; the wrapper refuses other lengths.
      EXPECT_EQ(result, "invalid");
      ++wrongLength;
      return;
    }
    ++run;
    int32_t verdict = 7;
    const int32_t s = libquarn_ed25519_verify(ptr(msg), msg.size(), sig.data(), pk.data(), &verdict);
    if (result == "valid") {
      EXPECT_EQ(s, LIBQUARN_OK);
      EXPECT_EQ(verdict, 1);
    } else if (result == "invalid") {
      EXPECT_TRUE((s == LIBQUARN_OK && verdict == 0) ||
                  (s == LIBQUARN_ERR_INVALID_KEY && verdict == 7))
          << "status " << s << " verdict " << verdict;
    }
  });
  EXPECT_GT(run, 120u);
  EXPECT_LT(wrongLength, 30u);
}

// RFC 8032 section 7.1, tests 1 to 3: the seeds; Wycheproof carries the same key pairs with
// their messages and signatures, which signing must reproduce byte for byte.
TEST(Ed25519, Rfc8032KeyPairsAndSignatures) {
  const char* seeds[] = {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                         "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                         "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"};
  const char* publicKeys[] = {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                              "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                              "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"};
  const auto file = loadVectors("wycheproof/ed25519_test.json");
  for (int i = 0; i < 3; ++i) {
    const Bytes seed = fromHex(seeds[i]);
    std::uint8_t pk[32], sk[32];
    ASSERT_EQ(libquarn_ed25519_generate_keypair_from_seed32(seed.data(), pk, sk), LIBQUARN_OK);
    EXPECT_EQ(toHex(pk, 32), publicKeys[i]);
    EXPECT_EQ(toHex(sk, 32), seeds[i]);
    int signedCases = 0;
    for (const auto& group : file.at("testGroups")) {
      if (group.at("publicKey").at("pk") != publicKeys[i]) continue;
      for (const auto& t : group.at("tests")) {
        if (t.at("result") != "valid") continue;
        const Bytes msg = fromHex(t.at("msg"));
        std::uint8_t sig[64];
        ASSERT_EQ(libquarn_ed25519_sign(ptr(msg), msg.size(), sk, sig), LIBQUARN_OK);
        EXPECT_EQ(toHex(sig, 64), t.at("sig").get<std::string>());
        ++signedCases;
      }
    }
    EXPECT_GE(signedCases, 1) << publicKeys[i];
  }
}

TEST(Ed25519, TamperedSignaturesVerifyAsInvalid) {
  std::uint8_t pk[32], sk[32];
  ASSERT_EQ(libquarn_ed25519_generate_keypair(pk, sk), LIBQUARN_OK);
  Bytes msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  std::uint8_t sig[64];
  ASSERT_EQ(libquarn_ed25519_sign(msg.data(), msg.size(), sk, sig), LIBQUARN_OK);
  int32_t verdict = -1;
  ASSERT_EQ(libquarn_ed25519_verify(msg.data(), msg.size(), sig, pk, &verdict), LIBQUARN_OK);
  EXPECT_EQ(verdict, 1);

  auto verdictOf = [&](const Bytes& m, const std::uint8_t* s) {
    int32_t v = -1;
    EXPECT_EQ(libquarn_ed25519_verify(m.data(), m.size(), s, pk, &v), LIBQUARN_OK);
    return v;
  };
  for (int byte : {0, 40}) {  // one bit of R, one bit of S
    std::uint8_t bad[64];
    std::memcpy(bad, sig, 64);
    bad[byte] ^= 0x01;
    EXPECT_EQ(verdictOf(msg, bad), 0) << byte;
  }
  Bytes otherMsg = msg;
  otherMsg[0] ^= 0x80;
  EXPECT_EQ(verdictOf(otherMsg, sig), 0);

  // S + L describes the same scalar but is not its canonical encoding.
  static const std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::uint8_t malleable[64];
  std::memcpy(malleable, sig, 64);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = malleable[32 + i] + kL[i] + carry;
    malleable[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(verdictOf(msg, malleable), 0);

  // Key pairs from the same seed are the same; fresh key pairs differ.
  std::uint8_t pk2[32], sk2[32];
  ASSERT_EQ(libquarn_ed25519_generate_keypair_from_seed32(sk, pk2, sk2), LIBQUARN_OK);
  EXPECT_EQ(toHex(pk2, 32), toHex(pk, 32));
  ASSERT_EQ(libquarn_ed25519_generate_keypair(pk2, sk2), LIBQUARN_OK);
  EXPECT_NE(toHex(sk2, 32), toHex(sk, 32));
}

// Independent oracle: y encodes a point iff (y^2 - 1) / (d y^2 + 1) is a square mod p
// (Euler's criterion), y < p, and x = 0 does not come with the sign bit set.
bool oracleIsPoint(const std::uint8_t enc[32]) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *p = BN_new(), *y = BN_new(), *d = BN_new(), *t = BN_new(), *u = BN_new(),
         *v = BN_new(), *e = BN_new();
  BN_set_bit(p, 255);
  BN_sub_word(p, 19);
  std::uint8_t le[32];
  std::memcpy(le, enc, 32);
  const bool sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7f;
  BN_lebin2bn(le, 32, y);
  bool point = false;
  if (BN_cmp(y, p) < 0) {
    // d = -121665 / 121666 mod p
    BN_set_word(t, 121666);
    BN_mod_inverse(t, t, p, ctx);
    BN_set_word(d, 121665);
    BN_mod_mul(d, d, t, p, ctx);
    BN_sub(d, p, d);
    BN_mod_sqr(t, y, p, ctx);  // y^2
    BN_copy(u, t);
    BN_sub_word(u, 1);
    BN_nnmod(u, u, p, ctx);
    BN_mod_mul(v, d, t, p, ctx);
    BN_add_word(v, 1);
    BN_nnmod(v, v, p, ctx);
    if (BN_is_zero(u)) {
      point = !sign;
    } else {
      BN_mod_inverse(v, v, p, ctx);
      BN_mod_mul(t, u, v, p, ctx);
      BN_rshift1(e, p);  // (p - 1) / 2
      BN_mod_exp(t, t, e, p, ctx);
      point = BN_is_one(t);
    }
  }
  for (BIGNUM* b : {p, y, d, t, u, v, e}) BN_free(b);
  BN_CTX_free(ctx);
  return point;
}

TEST(Ed25519, CurvePointCheckAgreesWithOracle) {
  int points = 0, nonPoints = 0;
  for (int sign = 0; sign < 2; ++sign) {
    for (unsigned y = 0; y < 300; ++y) {
      std::uint8_t enc[32] = {};
      enc[0] = static_cast<std::uint8_t>(y);
      enc[1] = static_cast<std::uint8_t>(y >> 8);
      enc[31] = static_cast<std::uint8_t>(sign << 7);
      const bool expected = oracleIsPoint(enc);
      EXPECT_EQ(ob::quarn::ed25519IsCurvePoint(enc), expected) << "y " << y << " sign " << sign;
      (expected ? points : nonPoints)++;
    }
  }
  EXPECT_GT(points, 100);
  EXPECT_GT(nonPoints, 100);
  // y = p, p + 1 and 2^255 - 1 are not canonical; just below p is judged on its merits.
  for (std::uint8_t low : {0xed, 0xee, 0xff, 0xec}) {
    std::uint8_t enc[32];
    std::memset(enc, 0xff, 32);
    enc[0] = low;
    enc[31] = 0x7f;
    EXPECT_EQ(ob::quarn::ed25519IsCurvePoint(enc), oracleIsPoint(enc)) << int(low);
    if (low != 0xec) {
      EXPECT_FALSE(ob::quarn::ed25519IsCurvePoint(enc));
    }
  }
}

TEST(Ed25519, PublicKeyOffTheCurveIsInvalidKey) {
  std::uint8_t enc[32] = {};
  unsigned y = 2;
  for (;; ++y) {
    enc[0] = static_cast<std::uint8_t>(y);
    if (!oracleIsPoint(enc)) break;
  }
  const std::uint8_t msg[1] = {0};
  std::uint8_t sig[64] = {};
  int32_t verdict = 42;
  EXPECT_EQ(libquarn_ed25519_verify(msg, 1, sig, enc, &verdict), LIBQUARN_ERR_INVALID_KEY);
  EXPECT_EQ(verdict, 42);
  // x = 0 with the sign bit set (y = 1) is no point either.
  std::uint8_t negZero[32] = {1};
  negZero[31] = 0x80;
  EXPECT_EQ(libquarn_ed25519_verify(msg, 1, sig, negZero, &verdict), LIBQUARN_ERR_INVALID_KEY);
  // Small-order points are curve points: checked, not refused.
  std::uint8_t identity[32] = {1};
  EXPECT_EQ(libquarn_ed25519_verify(msg, 1, sig, identity, &verdict), LIBQUARN_OK);
  EXPECT_EQ(verdict, 0);
}

}  // namespace
}  // namespace ob::quarn::test
