#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "WrapperTestSupport.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/AESStreamingCBindgen.h"

namespace ob {
namespace {

using namespace wrappertest;
using QC = LibQuarnCBindgenError::Code;

TEST(WrapperAes, WycheproofVectorsOpenThroughBothPaths) {
  // Sealed value = iv || ct || tag, so every 256-bit key, 96-bit IV case maps onto our layout.
  const auto doc = loadJson(vectors("wycheproof/aes_gcm_test.json"));
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128) continue;
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE(t["tcId"].get<int>());
      const Bytes key = hex(t["key"].get<std::string>());
      const Bytes aad = hex(t["aad"].get<std::string>());
      const Bytes msg = hex(t["msg"].get<std::string>());
      Bytes sealed = hex(t["iv"].get<std::string>());
      const Bytes ct = hex(t["ct"].get<std::string>());
      const Bytes tag = hex(t["tag"].get<std::string>());
      sealed.insert(sealed.end(), ct.begin(), ct.end());
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      if (t["result"] == "valid") {
        EXPECT_EQ(toBytes(AESCBindgen::decrypt(sealed, key, aad)), msg);
        EXPECT_EQ(toBytes(AESStreamingCBindgen::decryptChunked(sealed, key, aad, 7)), msg);
      } else {
        EXPECT_EQ(quarnErrorOf([&] { AESCBindgen::decrypt(sealed, key, aad); }), QC::decryptionFailed);
        EXPECT_EQ(quarnErrorOf([&] { AESStreamingCBindgen::decrypt(sealed, key, aad); }), QC::decryptionFailed);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);
}

TEST(WrapperAes, OneShotLayoutAndFailures) {
  const SecureBytes key = AESCBindgen::generateKey();
  ASSERT_EQ(key.size(), 32u);
  const Bytes empty = AESCBindgen::encrypt(Bytes{}, key);
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_TRUE(AESCBindgen::decrypt(empty, key).empty());

  const Bytes message = pattern(100);
  const Bytes a = AESCBindgen::encrypt(message, key);
  const Bytes b = AESCBindgen::encrypt(message, key);
  EXPECT_EQ(a.size(), 128u);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12));
  for (std::size_t bit : {0u, 12u * 8 + 3, 127u * 8 + 7}) {  // nonce, ciphertext, tag
    Bytes flipped = a;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(quarnErrorOf([&] { AESCBindgen::decrypt(flipped, key); }), QC::decryptionFailed);
  }
  // Empty additional data and none give the same tag.
  const Bytes aad = pattern(9, 3);
  const Bytes withAad = AESCBindgen::encrypt(message, key, aad);
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(withAad, key, aad)), message);
  EXPECT_EQ(quarnErrorOf([&] { AESCBindgen::decrypt(withAad, key); }), QC::decryptionFailed);
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(AESCBindgen::encrypt(message, key, Bytes{}), key)), message);
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(a, key, Bytes{})), message);
}

// Each refusal comes from the wrapper's own size check: the core would read a fixed 32-byte
// key past the end of a short buffer, or report a different status.
TEST(WrapperAes, SizesAreCheckedBeforeTheCore) {
  const Bytes key = pattern(32);
  struct Case {
    const char* what;
    std::function<void()> call;
    QC expected;
  };
  const Case cases[] = {
      {"encrypt, 31-byte key", [] { AESCBindgen::encrypt(pattern(5), pattern(31)); }, QC::invalidKey},
      {"encrypt aad, 33-byte key", [] { AESCBindgen::encrypt(pattern(5), pattern(33), pattern(2)); }, QC::invalidKey},
      {"decrypt 27 bytes", [&] { AESCBindgen::decrypt(pattern(27), key); }, QC::invalidInput},
      {"decrypt 27 bytes, 31-byte key: key first", [] { AESCBindgen::decrypt(pattern(27), pattern(31)); },
       QC::invalidKey},
      {"context, 31-byte key", [&] { AESStreamingEncryptContext(pattern(31), pattern(12), Bytes{}); }, QC::invalidKey},
      {"context, 11-byte nonce", [&] { AESStreamingDecryptContext(key, pattern(11), Bytes{}); }, QC::invalidInput},
      {"chunked 27 bytes, bad key: length first",
       [] { AESStreamingCBindgen::decryptChunked(pattern(27), pattern(3), Bytes{}, 4); }, QC::invalidInput},
      {"chunked, chunk size 0", [&] { AESStreamingCBindgen::decryptChunked(pattern(40), key, Bytes{}, 0); },
       QC::invalidInput},
      {"chunked, chunk size -1", [&] { AESStreamingCBindgen::decryptChunked(pattern(40), key, Bytes{}, -1); },
       QC::invalidInput},
  };
  for (const Case& c : cases) EXPECT_EQ(quarnErrorOf(c.call), c.expected) << c.what;
}

TEST(WrapperAesStreaming, MatchesOneShotAtEverySplitPoint) {
  const Bytes key = pattern(32, 77);
  const Bytes nonce = pattern(12, 5);
  const Bytes aad = pattern(20, 1);
  const Bytes message = pattern(8192 + 5);
  for (std::size_t split : {1u, 15u, 16u, 17u, 4096u}) {
    SCOPED_TRACE(split);
    AESStreamingEncryptContext enc(key, nonce, aad);
    Bytes sealed = nonce;
    for (std::size_t at = 0; at < message.size(); at += split) {
      const std::size_t n = std::min(split, message.size() - at);
      Bytes part = enc.update(ByteView(message).subspan(at, n));
      ASSERT_EQ(part.size(), n);
      sealed.insert(sealed.end(), part.begin(), part.end());
    }
    AESStreamingFinal last = enc.finalize();
    EXPECT_TRUE(last.ciphertext.empty());
    ASSERT_EQ(last.tag.size(), 16u);
    sealed.insert(sealed.end(), last.tag.begin(), last.tag.end());
    // The one-shot wrapper opens it, and so does a streaming reader with another slice size.
    EXPECT_EQ(toBytes(AESCBindgen::decrypt(sealed, key, aad)), message);
    EXPECT_EQ(toBytes(AESStreamingCBindgen::decryptChunked(sealed, key, aad, static_cast<std::int64_t>(split) + 3)),
              message);
  }
}

TEST(WrapperAesStreaming, ChunkedValuesInterchangeWithOneShot) {
  const SecureBytes key = AESStreamingCBindgen::generateKey();
  const Bytes aad = pattern(4);
  const Bytes two = {1, 2}, three = {3, 4, 5};
  const Bytes sealed = AESStreamingCBindgen::encryptChunks({two, three}, key, aad);
  ASSERT_EQ(sealed.size(), 33u);
  for (std::int64_t chunk : {1, 4, 5, 100}) {
    EXPECT_EQ(toBytes(AESStreamingCBindgen::decryptChunked(sealed, key, aad, chunk)), (Bytes{1, 2, 3, 4, 5}));
  }
  const Bytes none = AESStreamingCBindgen::encryptChunks({}, key, aad);
  EXPECT_EQ(none.size(), 28u);
  EXPECT_TRUE(AESStreamingCBindgen::decrypt(none, key, aad).empty());

  const Bytes message = pattern(1000);
  EXPECT_EQ(toBytes(AESCBindgen::decrypt(AESStreamingCBindgen::encrypt(message, key, aad), key, aad)), message);
  EXPECT_EQ(toBytes(AESStreamingCBindgen::decryptChunked(AESCBindgen::encrypt(message, key, aad), key, aad, 1)),
            message);
  // Every slice is decrypted before the tag is checked; nothing is returned all the same.
  EXPECT_EQ(quarnErrorOf([&] { AESStreamingCBindgen::decryptChunked(sealed, key, pattern(4, 1), 2); }),
            QC::decryptionFailed);
}

TEST(WrapperAesStreaming, ContextLifecycle) {
  const Bytes key = pattern(32);
  const Bytes nonce = pattern(12);
  AESStreamingEncryptContext enc(key, nonce, Bytes{});
  EXPECT_EQ(enc.nonce(), nonce);
  const Bytes ct = enc.update(pattern(10));
  const Bytes tag = enc.finalize().tag;
  EXPECT_FALSE(enc.isOpen());
  EXPECT_EQ(quarnErrorOf([&] { enc.update(pattern(1)); }), QC::encryptionFailed);
  EXPECT_EQ(quarnErrorOf([&] { enc.finalize(); }), QC::encryptionFailed);

  AESStreamingDecryptContext dec(key, nonce, Bytes{});
  EXPECT_EQ(toBytes(dec.update(ct)), pattern(10));
  EXPECT_EQ(quarnErrorOf([&] { dec.finalize(Bytes(15, 0)); }), QC::invalidInput);
  EXPECT_TRUE(dec.isOpen());  // a tag of the wrong length leaves it open
  EXPECT_TRUE(dec.finalize(tag).empty());
  EXPECT_EQ(quarnErrorOf([&] { dec.update(ct); }), QC::decryptionFailed);

  AESStreamingDecryptContext bad(key, nonce, Bytes{});
  bad.update(ct);
  Bytes wrongTag = tag;
  wrongTag[0] ^= 1;
  EXPECT_EQ(quarnErrorOf([&] { bad.finalize(wrongTag); }), QC::decryptionFailed);
  EXPECT_FALSE(bad.isOpen());

  // An abandoned context releases its handle on destruction.
  AESStreamingEncryptContext abandoned(key, nonce, Bytes{});
  abandoned.update(pattern(3));
}

}  // namespace
}  // namespace ob
