// Random numbers (request sizes, entropy failure never reported as success) and SHA-2
// known answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QuarnTestSupport.h"
#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"
#include "crypto/core/quarn_mlkem.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"
#include "crypto/LibQuarn/MlKemCBindgen.h"

namespace ob::quarn::test {
namespace {

std::vector<std::size_t> gRequests;
int gFailAfter = -1;  // requests that succeed before the source starts failing; -1: never

int scriptedSource(void* buf, std::size_t len) {
  if (gFailAfter == 0) return -1;
  if (gFailAfter > 0) --gFailAfter;
  gRequests.push_back(len);
  std::memset(buf, 0xA5, len);
  return 0;
}

class ScriptedEntropy : public ::testing::Test {
 protected:
  void SetUp() override {
    gRequests.clear();
    gFailAfter = -1;
    setEntropySourceForTesting(&scriptedSource);
  }
  void TearDown() override { setEntropySourceForTesting(nullptr); }
};

TEST_F(ScriptedEntropy, RequestsAreAtMost256Bytes) {
  std::vector<std::uint8_t> out(600);
  ASSERT_EQ(libquarn_random_generate_bytes(256, out.data()), LIBQUARN_OK);
  EXPECT_EQ(gRequests, (std::vector<std::size_t>{256}));
  gRequests.clear();
  ASSERT_EQ(libquarn_random_generate_nonce(257, out.data()), LIBQUARN_OK);
  EXPECT_EQ(gRequests, (std::vector<std::size_t>{256, 1}));
  gRequests.clear();
  ASSERT_EQ(libquarn_random_generate_key(600, out.data()), LIBQUARN_OK);
  EXPECT_EQ(gRequests, (std::vector<std::size_t>{256, 256, 88}));
  EXPECT_EQ(out, std::vector<std::uint8_t>(600, 0xA5));
}

// A failing source is reported by every function; outputs stay as they were.
TEST_F(ScriptedEntropy, FailureIsNeverSuccess) {
  gFailAfter = 0;
  std::vector<std::uint8_t> out(300, 0x11);
  EXPECT_EQ(libquarn_random_generate_bytes(out.size(), out.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_random_generate_nonce(12, out.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_random_generate_key(32, out.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_random_generate_salt(out.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_aes_generate_key(out.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(out, std::vector<std::uint8_t>(300, 0x11));
  std::uint32_t u32 = 7;
  std::uint64_t u64 = 7;
  EXPECT_EQ(libquarn_random_generate_u32(&u32), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_random_generate_u64(&u64), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(u64, 7u);
  // A source that fails part-way through a long draw still hands out nothing.
  gFailAfter = 1;
  EXPECT_EQ(libquarn_random_generate_bytes(out.size(), out.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(out, std::vector<std::uint8_t>(300, 0x11));
  // Arrays stop at the failing element and say so.
  gFailAfter = 2;
  std::uint32_t arr[4] = {};
  EXPECT_EQ(libquarn_random_generate_u32_array(4, arr), LIBQUARN_ERR_OPERATION_FAILED);
  gFailAfter = 0;
  std::uint64_t arr64[2] = {};
  EXPECT_EQ(libquarn_random_generate_u64_array(2, arr64), LIBQUARN_ERR_OPERATION_FAILED);
}

// ML-KEM key generation and encapsulation report a failing source and write nothing; the
// wrapper hands that on as encryptionFailed.
TEST_F(ScriptedEntropy, MlKemReportsEntropyFailure) {
  std::vector<std::uint8_t> seed(64, 0x42), ek(1184), dk(2400);
  ASSERT_EQ(libquarn_mlkem768_generate_keypair_from_seed(seed.data(), ek.data(), dk.data()), LIBQUARN_OK);
  gFailAfter = 0;
  std::vector<std::uint8_t> pk(1568, 0x11), sk(3168, 0x22), ct(1568, 0x33), ss(32, 0x44);
  EXPECT_EQ(libquarn_mlkem512_generate_keypair(pk.data(), sk.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_mlkem768_generate_keypair(pk.data(), sk.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_mlkem1024_generate_keypair(pk.data(), sk.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_mlkem768_encapsulate(ek.data(), ct.data(), ss.data()), LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(pk, std::vector<std::uint8_t>(1568, 0x11));
  EXPECT_EQ(sk, std::vector<std::uint8_t>(3168, 0x22));
  EXPECT_EQ(ct, std::vector<std::uint8_t>(1568, 0x33));
  EXPECT_EQ(ss, std::vector<std::uint8_t>(32, 0x44));
  EXPECT_EQ(LibQuarnCBindgenError::fromStatus(LIBQUARN_ERR_OPERATION_FAILED).code(),
            LibQuarnCBindgenError::Code::encryptionFailed);
  try {
    MlKem768CBindgen::encapsulate(ek);
    ADD_FAILURE() << "encapsulation without entropy succeeded";
  } catch (const LibQuarnCBindgenError& e) {
    EXPECT_EQ(e.code(), LibQuarnCBindgenError::Code::encryptionFailed);
  }
  // A working source again gives the key pair of the drawn seed.
  gFailAfter = -1;
  EXPECT_EQ(libquarn_mlkem768_generate_keypair(pk.data(), sk.data()), LIBQUARN_OK);
  EXPECT_EQ(gRequests, (std::vector<std::size_t>{64}));
}

TEST(Random, FillsWithFreshValues) {
  std::uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(libquarn_random_generate_salt(a), LIBQUARN_OK);
  ASSERT_EQ(libquarn_random_generate_salt(b), LIBQUARN_OK);
  EXPECT_NE(toHex(a, 32), toHex(b, 32));
  // 64 random 64-bit values: all distinct and none left at zero (odds of a miss ~2^-58).
  std::uint64_t values[64] = {};
  ASSERT_EQ(libquarn_random_generate_u64_array(64, values), LIBQUARN_OK);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NE(values[i], 0u);
    for (int j = 0; j < i; ++j) EXPECT_NE(values[i], values[j]);
  }
  std::uint32_t small[3] = {};
  ASSERT_EQ(libquarn_random_generate_u32_array(3, small), LIBQUARN_OK);
  std::uint32_t one = 0;
  std::uint64_t one64 = 0;
  ASSERT_EQ(libquarn_random_generate_u32(&one), LIBQUARN_OK);
  ASSERT_EQ(libquarn_random_generate_u64(&one64), LIBQUARN_OK);
  EXPECT_FALSE(one == 0 && one64 == 0 && small[0] == 0);
}

// FIPS 180-4 examples: "abc", the two-block messages, and the empty message.
TEST(Sha2, KnownAnswers) {
  struct Case {
    std::string message, sha256, sha512;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea577"
       "89ca031ad85c7a71dd70354ec631238ca3445"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.message.data());
    std::uint8_t d256[32], d512[64];
    ASSERT_EQ(libquarn_sha256_hash(data, c.message.size(), d256), LIBQUARN_OK);
    ASSERT_EQ(libquarn_sha512_hash(data, c.message.size(), d512), LIBQUARN_OK);
    EXPECT_EQ(toHex(d256, 32), c.sha256) << c.message;
    EXPECT_EQ(toHex(d512, 64), c.sha512) << c.message;
  }
}

}  // namespace
}  // namespace ob::quarn::test

namespace ob::quarn::test {
namespace {

// Where the interface has no status for it, a broken invariant ends the process.
using BrokenInvariantDeathTest = ScriptedEntropy;

TEST_F(BrokenInvariantDeathTest, EntropyFailureInEd25519KeyGeneration) {
  gFailAfter = 0;
  std::uint8_t pk[32], sk[32];
  EXPECT_DEATH(libquarn_ed25519_generate_keypair(pk, sk), "entropy");
}

TEST_F(BrokenInvariantDeathTest, AesStreamBeyondItsBlockCounter) {
  std::uint8_t key[32] = {}, nonce[12] = {}, buf[16] = {};
  libquarn_aes_ctx* ctx = libquarn_aes_encrypt_init(key, nonce, nullptr, 0);
  // 2^32 - 2 blocks of 16 bytes is GCM's limit; one byte more is refused before any is read.
  const std::size_t tooMuch = 68719476705ULL;
  std::size_t len = tooMuch;
  EXPECT_DEATH(libquarn_aes_encrypt_update(ctx, buf, tooMuch, buf, &len), "block counter");
  libquarn_aes_encrypt_free(ctx);
}

}  // namespace
}  // namespace ob::quarn::test
