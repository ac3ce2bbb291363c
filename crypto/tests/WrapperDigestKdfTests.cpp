#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>
#include <fstream>
#include <set>

#include "WrapperTestSupport.h"
#include "crypto/LibQuarn/BLAKE3CBindgen.h"
#include "crypto/LibQuarn/BLAKE3Streaming.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/HMACCBindgen.h"
#include "crypto/LibQuarn/KDFCBindgen.h"
#include "crypto/LibQuarn/RandomGenerator.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob {
namespace {

using namespace wrappertest;
using QC = LibQuarnCBindgenError::Code;

TEST(WrapperDigest, KnownAnswers) {
  EXPECT_EQ(toHex(SHA256CBindgen::hash(Bytes{})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(SHA512CBindgen::hash(toBytes(view("abc")))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442364"
            "3ce80e2a9ac94fa54ca49f");
  const auto doc = loadJson(vectors("blake3/test_vectors.json"));
  for (const auto& c : doc["cases"]) {
    const auto len = c["input_len"].get<std::size_t>();
    Bytes input(len);
    for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(toHex(BLAKE3CBindgen::hash(input)), c["hash"].get<std::string>().substr(0, 64)) << len;
  }
}

TEST(WrapperBlake3Streaming, AnySplitAndBufferSizeGivesTheOneShotDigest) {
  const Bytes data = pattern(10000);
  const Bytes expected = BLAKE3CBindgen::hash(data);
  for (std::int64_t buffer : {0, 1, 1000, 1048576}) {
    for (std::size_t split : {1u, 15u, 16u, 17u, 4096u}) {
      BLAKE3Streaming hasher(buffer);
      for (std::size_t at = 0; at < data.size(); at += split) {
        hasher.update(ByteView(data).subspan(at, std::min(split, data.size() - at)));
      }
      hasher.update(Bytes{});
      EXPECT_EQ(hasher.finalize(), expected) << buffer << "/" << split;
    }
  }
  EXPECT_EQ(BLAKE3Streaming().finalize(), BLAKE3CBindgen::hash(Bytes{}));
}

TEST(WrapperBlake3Streaming, LifecycleAndExtendableOutput) {
  const Bytes data = pattern(300);
  const Bytes digest = BLAKE3CBindgen::hash(data);

  BLAKE3Streaming h;
  h.update(data);
  EXPECT_EQ(quarnErrorOf([&] { h.finalize(0); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([&] { h.finalize(-1); }), QC::invalidInput);
  EXPECT_TRUE(h.isOpen());
  EXPECT_EQ(h.finalize(), digest);
  for (auto op : std::vector<std::function<void()>>{[&] { h.update(data); }, [&] { h.finalize(); },
                                                    [&] { h.finalize(32); }, [&] { h.reset(); }}) {
    EXPECT_EQ(quarnErrorOf(op), QC::invalidState);
  }

  BLAKE3Streaming wide(0);
  wide.update(data);
  const Bytes xof = wide.finalize(64);
  EXPECT_EQ(Bytes(xof.begin(), xof.begin() + 32), digest);
  BLAKE3Streaming narrow;
  narrow.update(data);
  EXPECT_EQ(narrow.finalize(16), Bytes(digest.begin(), digest.begin() + 16));

  BLAKE3Streaming restarted(7);
  restarted.update(pattern(99, 4));
  restarted.reset();
  restarted.update(data);
  EXPECT_EQ(restarted.finalize(), digest);

  // A negative buffer size would become an enormous unsigned one; above 64 MiB is refused.
  EXPECT_EQ(quarnErrorOf([] { BLAKE3Streaming(-1); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([] { BLAKE3Streaming(std::int64_t{64} * 1024 * 1024 + 1); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([] { BLAKE3Streaming(std::int64_t{1} << 62); }), QC::invalidInput);
  BLAKE3Streaming atCap(std::int64_t{64} * 1024 * 1024);
  atCap.update(data);
  EXPECT_EQ(atCap.finalize(), digest);
}

class WrapperBlake3File : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ob-blake3-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path write(const std::string& name, const Bytes& content) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(WrapperBlake3File, DigestEqualsOneShotForAnyBufferSize) {
  const Bytes content = pattern(4096 * 3);
  const auto path = write("content", content);
  for (std::int64_t buffer : {1, 100, 4096, 1 << 20}) {
    EXPECT_EQ(BLAKE3CBindgen::streaming(path, buffer), BLAKE3CBindgen::hash(content)) << buffer;
  }
  EXPECT_EQ(BLAKE3CBindgen::streaming(write("empty", {}), 64), BLAKE3CBindgen::hash(Bytes{}));
}

TEST_F(WrapperBlake3File, RefusesWhatItCannotRead) {
  const auto path = write("content", pattern(10));
  // A buffer of 0 would read nothing and hand back the digest of empty content.
  EXPECT_EQ(quarnErrorOf([&] { BLAKE3CBindgen::streaming(path, 0); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([&] { BLAKE3CBindgen::streaming(path, -5); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([&] { BLAKE3CBindgen::streaming(dir_ / "missing", 16); }), QC::invalidInput);
  EXPECT_EQ(quarnErrorOf([&] { BLAKE3CBindgen::streaming(dir_, 16); }), QC::invalidInput);
  if (::geteuid() != 0) {
    const auto locked = write("locked", pattern(10));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(quarnErrorOf([&] { BLAKE3CBindgen::streaming(locked, 16); }), QC::invalidInput);
  }
}

TEST(WrapperKdf, HkdfKnownAnswersAndLimits) {
  const Bytes ikm(22, 0x0b);
  const Bytes salt = hex("000102030405060708090a0b0c");
  const Bytes info = hex("f0f1f2f3f4f5f6f7f8f9");
  EXPECT_EQ(toHex(KDFCBindgen::hkdfSHA256(ikm, ByteView(salt), ByteView(info), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  const std::string noSaltNoInfo = "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8";
  EXPECT_EQ(toHex(KDFCBindgen::hkdfSHA256(ikm, std::nullopt, std::nullopt, 42)), noSaltNoInfo);
  EXPECT_EQ(toHex(KDFCBindgen::hkdfSHA256(ikm, ByteView{}, ByteView{}, 42)), noSaltNoInfo);
  EXPECT_EQ(toHex(Crypto::deriveKey(ikm, std::nullopt, ByteView{}, 42, "hkdf-sha256")), noSaltNoInfo);

  const SecureBytes long512 = KDFCBindgen::hkdfSHA512(ikm, ByteView(salt), std::nullopt, 64);
  const SecureBytes short512 = Crypto::deriveKey(ikm, ByteView(salt), std::nullopt, 32, "hkdf-sha512");
  EXPECT_TRUE(std::equal(short512.begin(), short512.end(), long512.begin()));

  EXPECT_EQ(KDFCBindgen::hkdfSHA256(ikm, std::nullopt, std::nullopt, 8160).size(), 8160u);
  EXPECT_EQ(KDFCBindgen::hkdfSHA512(ikm, std::nullopt, std::nullopt, 16320).size(), 16320u);
  EXPECT_EQ(quarnErrorOf([&] { KDFCBindgen::hkdfSHA256(ikm, std::nullopt, std::nullopt, 8161); }), QC::encryptionFailed);
  EXPECT_EQ(quarnErrorOf([&] { KDFCBindgen::hkdfSHA512(ikm, std::nullopt, std::nullopt, 16321); }),
            QC::encryptionFailed);
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(quarnErrorOf([&] { KDFCBindgen::hkdfSHA256(ikm, std::nullopt, std::nullopt, bad); }), QC::invalidInput);
    EXPECT_EQ(quarnErrorOf([&] { KDFCBindgen::derivePassword(ikm, pattern(16), bad); }), QC::invalidInput);
  }
}

TEST(WrapperKdf, Argon2idKnownAnswerAndLimits) {
  // Reference value from the argon2 command-line tool: -id -t 3 -k 65536 -p 1 -l 32.
  const SecureBytes key = Crypto::derivePassword(toBytes(view("password")), toBytes(view("somesalt")), 32);
  EXPECT_EQ(toHex(key), "9e8789c8b42834220afc00085ac73acc308651216994abbfddd69b2592032efd");
  const SecureBytes longer = KDFCBindgen::derivePassword(toBytes(view("password")), toBytes(view("somesalt")), 64);
  EXPECT_FALSE(std::equal(key.begin(), key.end(), longer.begin()));
  EXPECT_EQ(quarnErrorOf([] { KDFCBindgen::derivePassword(pattern(4), pattern(7), 32); }), QC::encryptionFailed);
  EXPECT_EQ(quarnErrorOf([] { KDFCBindgen::derivePassword(pattern(4), pattern(8), 3); }), QC::encryptionFailed);
  EXPECT_EQ(KDFCBindgen::derivePassword(Bytes{}, pattern(8), 4).size(), 4u);
}

TEST(WrapperHmac, EmptyInputsAreLegal) {
  EXPECT_EQ(toHex(HMACCBindgen::sha256(Bytes{}, Bytes{})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(HMACCBindgen::sha512(Bytes{}, pattern(3)).size(), 64u);
}

TEST(WrapperRandom, SizesAndRefusals) {
  RandomGenerator generator;
  EXPECT_EQ(generator.generateBytes(1).size(), 1u);
  EXPECT_EQ(SecureRandom::generateKey(64).size(), 64u);
  const Bytes n1 = generator.generateNonce(12), n2 = SecureRandom::generateNonce(12);
  EXPECT_EQ(n1.size(), 12u);
  EXPECT_NE(n1, n2);
  const Bytes s1 = generator.generateSalt(), s2 = generator.generateSalt();
  EXPECT_EQ(s1.size(), 32u);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(generator.generateUInt32(3).size(), 3u);
  EXPECT_EQ(SecureRandom::generateUInt64(2).size(), 2u);
  std::set<std::uint64_t> draws{generator.generateUInt64(), generator.generateUInt64(), generator.generateUInt64()};
  EXPECT_GT(draws.size(), 1u);
  for (std::int64_t bad : {0, -1}) {
    EXPECT_EQ(quarnErrorOf([&] { generator.generateBytes(bad); }), QC::invalidInput);
    EXPECT_EQ(quarnErrorOf([&] { SecureRandom::generateNonce(bad); }), QC::invalidInput);
    EXPECT_EQ(quarnErrorOf([&] { SecureRandom::generateKey(bad); }), QC::invalidInput);
    EXPECT_EQ(quarnErrorOf([&] { generator.generateUInt32(bad); }), QC::invalidInput);
    EXPECT_EQ(quarnErrorOf([&] { generator.generateUInt64(bad); }), QC::invalidInput);
  }
}

}  // namespace
}  // namespace ob
