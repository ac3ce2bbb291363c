// The status codes of the flat interface and their precedence, as one table: required
// pointers first (-7, even with zero lengths), then argument values, then the work.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QuarnTestSupport.h"
#include "crypto/core/quarn.h"

namespace ob::quarn::test {
namespace {

struct Row {
  std::string condition;
  std::function<int32_t()> call;
  int32_t expected;
};

std::uint8_t kBuf[40000];  // inputs in the first half, outputs (up to 16,320 bytes) after
const std::uint8_t* in() { return kBuf; }
std::uint8_t* out() { return kBuf + 20000; }
const std::uint8_t kOtherKey[32] = {0xff, 0xee};

std::vector<Row> statusTable() {
  static std::size_t len;
  static int32_t verdict;
  static std::uint32_t u32;
  static std::uint64_t u64;
  auto cap = [](std::size_t c) {
    len = c;
    return &len;
  };
  const std::uint8_t* key = in();
  // A valid sealed message of 4 plaintext bytes for the decryption rows.
  static std::uint8_t sealed[32];
  std::size_t sealedLen = sizeof sealed;
  libquarn_aes_encrypt(in(), 4, key, sealed, &sealedLen);

  return {
      // -7: a required pointer is null, whatever the lengths say.
      {"aes_encrypt null plaintext", [=] { return libquarn_aes_encrypt(nullptr, 0, key, out(), cap(64)); }, -7},
      {"aes_encrypt null key", [=] { return libquarn_aes_encrypt(in(), 4, nullptr, out(), cap(64)); }, -7},
      {"aes_encrypt null output", [=] { return libquarn_aes_encrypt(in(), 4, key, nullptr, cap(64)); }, -7},
      {"aes_encrypt null length", [=] { return libquarn_aes_encrypt(in(), 4, key, out(), nullptr); }, -7},
      {"aes_encrypt_with_aad null output", [=] { return libquarn_aes_encrypt_with_aad(in(), 4, key, nullptr, 0, nullptr, cap(64)); }, -7},
      {"aes_decrypt null message", [=] { return libquarn_aes_decrypt(nullptr, 0, key, out(), cap(64)); }, -7},
      {"aes_decrypt_with_aad null key", [=] { return libquarn_aes_decrypt_with_aad(sealed, 32, nullptr, nullptr, 0, out(), cap(64)); }, -7},
      {"aes_encrypt_update null handle", [=] { return libquarn_aes_encrypt_update(nullptr, in(), 1, out(), cap(64)); }, -7},
      {"aes_decrypt_update null handle", [=] { return libquarn_aes_decrypt_update(nullptr, nullptr, 0, out(), cap(64)); }, -7},
      {"aes_encrypt_final null handle", [=] { return libquarn_aes_encrypt_final(nullptr, out(), nullptr, nullptr); }, -7},
      {"aes_decrypt_final null handle", [=] { return libquarn_aes_decrypt_final(nullptr, in(), nullptr, nullptr); }, -7},
      {"aes_generate_key null", [] { return libquarn_aes_generate_key(nullptr); }, -7},
      {"argon2 null output, zero length", [=] { return libquarn_argon2_derive_key(in(), 1, in(), 8, 0, nullptr); }, -7},
      {"argon2 null password", [=] { return libquarn_argon2_derive_key(nullptr, 0, in(), 8, 32, out()); }, -7},
      {"argon2 null salt", [=] { return libquarn_argon2_derive_key(in(), 1, nullptr, 0, 32, out()); }, -7},
      {"hkdf_sha256 null ikm", [=] { return libquarn_hkdf_sha256(nullptr, 0, nullptr, 0, nullptr, 0, 32, out()); }, -7},
      {"hkdf_sha512 null output", [=] { return libquarn_hkdf_sha512(in(), 4, nullptr, 0, nullptr, 0, 32, nullptr); }, -7},
      {"hkdf_sha256 null salt with length", [=] { return libquarn_hkdf_sha256(in(), 4, nullptr, 4, nullptr, 0, 32, out()); }, -7},
      {"hkdf_sha512 null info with length", [=] { return libquarn_hkdf_sha512(in(), 4, nullptr, 0, nullptr, 4, 32, out()); }, -7},
      {"hmac_sha256 null key, zero length", [=] { return libquarn_hmac_sha256(nullptr, 0, in(), 4, out()); }, -7},
      {"hmac_sha512 null message", [=] { return libquarn_hmac_sha512(in(), 4, nullptr, 0, out()); }, -7},
      {"blake3_hash null data, zero length", [=] { return libquarn_blake3_hash(nullptr, 0, out()); }, -7},
      {"blake3_hash null output", [=] { return libquarn_blake3_hash(in(), 4, nullptr); }, -7},
      {"blake3 update null handle", [=] { return libquarn_blake3_streaming_update(nullptr, in(), 4); }, -7},
      {"blake3 finalize null handle", [=] { return libquarn_blake3_streaming_finalize(nullptr, out()); }, -7},
      {"blake3 finalize_with_length null handle", [=] { return libquarn_blake3_streaming_finalize_with_length(nullptr, out(), 0); }, -7},
      {"blake3 reset null handle", [] { return libquarn_blake3_streaming_reset(nullptr); }, -7},
      {"ed25519 keypair null output", [=] { return libquarn_ed25519_generate_keypair(out(), nullptr); }, -7},
      {"ed25519 from seed null seed", [=] { return libquarn_ed25519_generate_keypair_from_seed32(nullptr, out(), out() + 32); }, -7},
      {"ed25519 sign null message, zero length", [=] { return libquarn_ed25519_sign(nullptr, 0, key, out()); }, -7},
      {"ed25519 verify null verdict", [=] { return libquarn_ed25519_verify(in(), 4, in(), in(), nullptr); }, -7},
      {"random bytes null, zero length", [] { return libquarn_random_generate_bytes(0, nullptr); }, -7},
      {"random nonce null", [] { return libquarn_random_generate_nonce(12, nullptr); }, -7},
      {"random key null", [] { return libquarn_random_generate_key(32, nullptr); }, -7},
      {"random salt null", [] { return libquarn_random_generate_salt(nullptr); }, -7},
      {"random u32 null", [] { return libquarn_random_generate_u32(nullptr); }, -7},
      {"random u64 null", [] { return libquarn_random_generate_u64(nullptr); }, -7},
      {"random u32 array null, zero count", [] { return libquarn_random_generate_u32_array(0, nullptr); }, -7},
      {"random u64 array null", [] { return libquarn_random_generate_u64_array(4, nullptr); }, -7},
      {"sha256 null data, zero length", [=] { return libquarn_sha256_hash(nullptr, 0, out()); }, -7},
      {"sha512 null digest", [=] { return libquarn_sha512_hash(in(), 4, nullptr); }, -7},

      // -3: zero output lengths and counts.
      {"argon2 output length 0", [=] { return libquarn_argon2_derive_key(in(), 1, in(), 8, 0, out()); }, -3},
      {"hkdf_sha256 output length 0", [=] { return libquarn_hkdf_sha256(in(), 4, nullptr, 0, nullptr, 0, 0, out()); }, -3},
      {"hkdf_sha512 length 0 before a null salt", [=] { return libquarn_hkdf_sha512(in(), 4, nullptr, 4, nullptr, 0, 0, out()); }, -3},
      {"random bytes length 0", [] { return libquarn_random_generate_bytes(0, out()); }, -3},
      {"random key length 0", [] { return libquarn_random_generate_key(0, out()); }, -3},
      {"random nonce length 0", [] { return libquarn_random_generate_nonce(0, out()); }, -3},
      {"random u32 array count 0", [] { return libquarn_random_generate_u32_array(0, reinterpret_cast<std::uint32_t*>(out())); }, -3},
      {"random u64 array count 0", [] { return libquarn_random_generate_u64_array(0, &u64); }, -3},

      // -4: lengths outside what the algorithm allows.
      {"argon2 output length 3", [=] { return libquarn_argon2_derive_key(in(), 1, in(), 8, 3, out()); }, -4},
      {"argon2 salt length 7", [=] { return libquarn_argon2_derive_key(in(), 1, in(), 7, 32, out()); }, -4},
      {"hkdf_sha256 output 8161", [=] { return libquarn_hkdf_sha256(in(), 4, nullptr, 0, nullptr, 0, 8161, out()); }, -4},
      {"hkdf_sha512 output 16321", [=] { return libquarn_hkdf_sha512(in(), 4, nullptr, 0, nullptr, 0, 16321, out()); }, -4},

      // -5: a one-shot message that cannot be authentic.
      {"aes_decrypt 27 bytes", [=] { return libquarn_aes_decrypt(sealed, 27, key, out(), cap(64)); }, -5},
      {"aes_decrypt wrong key", [=] { return libquarn_aes_decrypt(sealed, 32, kOtherKey, out(), cap(64)); }, -5},
      {"aes_decrypt wrong key, tiny capacity", [=] { return libquarn_aes_decrypt(sealed, 32, kOtherKey, out(), cap(0)); }, -5},

      // -6: capacity below the output.
      {"aes_encrypt capacity n + 27", [=] { return libquarn_aes_encrypt(in(), 4, key, out(), cap(31)); }, -6},
      {"aes_decrypt capacity below plaintext", [=] { return libquarn_aes_decrypt(sealed, 32, key, out(), cap(3)); }, -6},

      // -1: only an Ed25519 public key that is no curve point.
      {"ed25519 verify key off the curve", [=] {
         std::uint8_t pk[32] = {2};  // y = 2 has no x on edwards25519
         return libquarn_ed25519_verify(in(), 4, in(), pk, &verdict);
       }, -1},

      // 0: the work is done; a wrong signature is a verdict, not a status.
      {"ed25519 verify wrong signature", [=] {
         std::uint8_t pk[32], sk[32];
         libquarn_ed25519_generate_keypair(pk, sk);
         return libquarn_ed25519_verify(in(), 4, in(), pk, &verdict);
       }, 0},
      {"aes_decrypt capacity exact", [=] { return libquarn_aes_decrypt(sealed, 32, key, out(), cap(4)); }, 0},
      {"hkdf_sha256 output 8160", [=] { return libquarn_hkdf_sha256(in(), 4, nullptr, 0, nullptr, 0, 8160, out()); }, 0},
      {"sha256 empty input", [=] { return libquarn_sha256_hash(in(), 0, out()); }, 0},
      {"random u32", [] { return libquarn_random_generate_u32(&u32); }, 0},
  };
}

TEST(StatusCodes, EveryConditionInOneTable) {
  for (const Row& row : statusTable()) EXPECT_EQ(row.call(), row.expected) << row.condition;
}

// -7 from a final or finalize leaves the handle live: it can still be finalised or freed.
TEST(StatusCodes, RejectedFinalisationKeepsTheHandle) {
  std::uint8_t key[32] = {}, nonce[12] = {}, tag[16];
  libquarn_aes_ctx* aes = libquarn_aes_encrypt_init(key, nonce, nullptr, 0);
  EXPECT_EQ(libquarn_aes_encrypt_final(aes, nullptr, nullptr, nullptr), -7);
  libquarn_aes_encrypt_free(aes);
  aes = libquarn_aes_decrypt_init(key, nonce, nullptr, 0);
  EXPECT_EQ(libquarn_aes_decrypt_final(aes, nullptr, nullptr, nullptr), -7);
  EXPECT_EQ(libquarn_aes_decrypt_final(aes, tag, nullptr, nullptr), -5);

  libquarn_blake3_ctx* b3 = libquarn_blake3_streaming_new();
  std::uint8_t digest[32];
  EXPECT_EQ(libquarn_blake3_streaming_finalize(b3, nullptr), -7);
  EXPECT_EQ(libquarn_blake3_streaming_finalize_with_length(b3, digest, 0), -3);
  EXPECT_EQ(libquarn_blake3_streaming_update(b3, nullptr, 0), -7);
  libquarn_blake3_streaming_free(b3);
  libquarn_blake3_streaming_free(nullptr);
}

}  // namespace
}  // namespace ob::quarn::test
