// HKDF and HMAC against Wycheproof; Argon2id against fixtures from Debian's argon2 tool.
#include <gtest/gtest.h>

#include <string>

#include "QuarnTestSupport.h"
#include "crypto/core/quarn.h"

namespace ob::quarn::test {
namespace {

using HkdfFn = int32_t (*)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t,
                           size_t, uint8_t*);
using HmacFn = int32_t (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*);

void runHkdfVectors(const char* file, HkdfFn fn) {
  SCOPED_TRACE(file);
  const std::size_t n = forEachWycheproofCase(
      loadVectors(file), [&](const nlohmann::json&, const nlohmann::json& t) {
        const Bytes ikm = fromHex(t.at("ikm")), salt = fromHex(t.at("salt")),
                    info = fromHex(t.at("info")), okm = fromHex(t.at("okm"));
        const std::size_t size = t.at("size");
        Bytes out(size, 0xEE);
        // Empty salt and info go in as null pointers, as the wrapper passes them.
        const int32_t s = fn(ptr(ikm), ikm.size(), salt.empty() ? nullptr : salt.data(),
                             salt.size(), info.empty() ? nullptr : info.data(), info.size(), size,
                             out.data());
        if (t.at("result") == "valid") {
          ASSERT_EQ(s, LIBQUARN_OK);
          EXPECT_EQ(toHex(out), toHex(okm));
        } else {
          // Wycheproof's invalid HKDF cases ask for more than 255 hash lengths.
          EXPECT_EQ(s, LIBQUARN_ERR_OPERATION_FAILED);
          EXPECT_EQ(out, Bytes(size, 0xEE));
        }
      });
  EXPECT_GT(n, 50u);
}

void runHmacVectors(const char* file, HmacFn fn, std::size_t macLen) {
  SCOPED_TRACE(file);
  const std::size_t n = forEachWycheproofCase(
      loadVectors(file), [&](const nlohmann::json& group, const nlohmann::json& t) {
        const Bytes key = fromHex(t.at("key")), msg = fromHex(t.at("msg")),
                    tag = fromHex(t.at("tag"));
        const std::size_t tagBytes = group.at("tagSize").get<std::size_t>() / 8;
        Bytes mac(macLen);
        ASSERT_EQ(fn(ptr(key), key.size(), ptr(msg), msg.size(), mac.data()), LIBQUARN_OK);
        // Truncated tags compare against the MAC's leading bytes; invalid tags never match.
        const bool matches = tag.size() == tagBytes && std::equal(tag.begin(), tag.end(), mac.begin());
        EXPECT_EQ(matches, t.at("result") == "valid");
      });
  EXPECT_GT(n, 100u);
}

TEST(Hkdf, WycheproofSha256AndSha512) {
  runHkdfVectors("wycheproof/hkdf_sha256_test.json", libquarn_hkdf_sha256);
  runHkdfVectors("wycheproof/hkdf_sha512_test.json", libquarn_hkdf_sha512);
}

TEST(Hmac, WycheproofSha256AndSha512) {
  runHmacVectors("wycheproof/hmac_sha256_test.json", libquarn_hmac_sha256, 32);
  runHmacVectors("wycheproof/hmac_sha512_test.json", libquarn_hmac_sha512, 64);
}

TEST(Hkdf, LengthLimitsAndAbsentSalt) {
  const Bytes ikm(22, 0x0b), info = {1, 2};
  struct Case {
    HkdfFn fn;
    std::size_t hashLen;
  };
  for (const Case c : {Case{libquarn_hkdf_sha256, 32}, Case{libquarn_hkdf_sha512, 64}}) {
    Bytes big(255 * c.hashLen + 1);
    EXPECT_EQ(c.fn(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0, 255 * c.hashLen, big.data()),
              LIBQUARN_OK);
    EXPECT_EQ(c.fn(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0, 255 * c.hashLen + 1, big.data()),
              LIBQUARN_ERR_OPERATION_FAILED);
    // An absent salt is hash-length zero bytes.
    const Bytes zeros(c.hashLen, 0);
    Bytes a(42), b(42);
    ASSERT_EQ(c.fn(ikm.data(), ikm.size(), nullptr, 0, info.data(), info.size(), 42, a.data()),
              LIBQUARN_OK);
    ASSERT_EQ(c.fn(ikm.data(), ikm.size(), zeros.data(), zeros.size(), info.data(), info.size(), 42,
                   b.data()),
              LIBQUARN_OK);
    EXPECT_EQ(a, b);
  }
}

TEST(Hmac, LongAndEmptyKeys) {
  const Bytes msg = {'h', 'i'};
  const Bytes longKey(200, 0x33);
  std::uint8_t digest[64], viaDigest[64], direct[64];
  ASSERT_EQ(libquarn_sha256_hash(longKey.data(), longKey.size(), digest), LIBQUARN_OK);
  ASSERT_EQ(libquarn_hmac_sha256(digest, 32, msg.data(), msg.size(), viaDigest), LIBQUARN_OK);
  ASSERT_EQ(libquarn_hmac_sha256(longKey.data(), longKey.size(), msg.data(), msg.size(), direct),
            LIBQUARN_OK);
  EXPECT_EQ(toHex(direct, 32), toHex(viaDigest, 32));
  ASSERT_EQ(libquarn_sha512_hash(longKey.data(), longKey.size(), digest), LIBQUARN_OK);
  ASSERT_EQ(libquarn_hmac_sha512(digest, 64, msg.data(), msg.size(), viaDigest), LIBQUARN_OK);
  ASSERT_EQ(libquarn_hmac_sha512(longKey.data(), longKey.size(), msg.data(), msg.size(), direct),
            LIBQUARN_OK);
  EXPECT_EQ(toHex(direct, 64), toHex(viaDigest, 64));
  // RFC 4231 has no empty-key case; HMAC-SHA256("", "") is a widely published value.
  std::uint8_t empty = 0;
  ASSERT_EQ(libquarn_hmac_sha256(&empty, 0, &empty, 0, direct), LIBQUARN_OK);
  EXPECT_EQ(toHex(direct, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Fixtures made with Debian's argon2 tool (package argon2) at the system's parameters:
//   printf '%s' "$PASSWORD" | argon2 "$SALT" -id -t 3 -m 16 -p 1 -l $LEN -r
// (-m 16 is 2^16 KiB = 64 MiB; version 0x13 is the tool's default.)
TEST(Argon2id, MatchesReferenceToolFixtures) {
  struct Fixture {
    std::string password, salt;
    std::size_t len;
    std::string hex;
  };
  const Fixture fixtures[] = {
      {"correct horse battery staple", "saltsaltsalt1234", 32,
       "5f5baddeedbca2846cf8f93ce8ea88bee5818f045d6cc26c52f524eb61d3b59a"},
      {"p\xc3\xa4ssw\xc3\xb6rd", "somesaltsomesalt", 64,
       "696ddeab02ce10350ed90d81c9c8877d6a090b2563a7ce08c67ffdc99662fd886d34218f850eec300c4d2c8fd2"
       "e5699280e03aa03359dfff66e2a2f7a1ce4c06"},
      {"x", "8bytesal", 4, "23be52f3"},  // shortest output, shortest salt
  };
  for (const auto& f : fixtures) {
    Bytes out(f.len);
    ASSERT_EQ(libquarn_argon2_derive_key(reinterpret_cast<const uint8_t*>(f.password.data()),
                                         f.password.size(),
                                         reinterpret_cast<const uint8_t*>(f.salt.data()),
                                         f.salt.size(), f.len, out.data()),
              LIBQUARN_OK);
    EXPECT_EQ(toHex(out), f.hex) << f.password;
  }
}

TEST(Argon2id, LengthLimits) {
  const std::uint8_t password[1] = {0};
  const Bytes salt(16, 1);
  Bytes out(8);
  EXPECT_EQ(libquarn_argon2_derive_key(password, 1, salt.data(), salt.size(), 3, out.data()),
            LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_argon2_derive_key(password, 1, salt.data(), 7, 8, out.data()),
            LIBQUARN_ERR_OPERATION_FAILED);
  EXPECT_EQ(libquarn_argon2_derive_key(password, 1, salt.data(), salt.size(), 0x100000000ULL,
                                       out.data()),
            LIBQUARN_ERR_OPERATION_FAILED);
  // An empty password is a valid password.
  EXPECT_EQ(libquarn_argon2_derive_key(password, 0, salt.data(), salt.size(), 8, out.data()),
            LIBQUARN_OK);
}

}  // namespace
}  // namespace ob::quarn::test
