// AES-256-GCM: Wycheproof through one-shot and streaming paths, the sealed-message layout,
// capacity handling and stream lifecycle.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "QuarnTestSupport.h"
#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

namespace ob::quarn::test {
namespace {

struct StreamResult {
  int32_t finalStatus;
  Bytes output;
  Bytes tag;
};

// Runs a whole stream, feeding the input in pieces of the given sizes (cycled).
StreamResult runStream(bool encrypt, const Bytes& key, const Bytes& nonce, const Bytes& aad,
                       const Bytes& input, const Bytes& expectedTag,
                       const std::vector<std::size_t>& pieces) {
  libquarn_aes_ctx* ctx =
      encrypt ? libquarn_aes_encrypt_init(key.data(), nonce.data(), aad.data(), aad.size())
              : libquarn_aes_decrypt_init(key.data(), nonce.data(), aad.data(), aad.size());
  EXPECT_NE(ctx, nullptr);
  StreamResult r{0, Bytes(input.size()), Bytes(16)};
  std::size_t pos = 0, i = 0;
  while (pos < input.size()) {
    const std::size_t n = std::min(pieces[i++ % pieces.size()], input.size() - pos);
    std::size_t outLen = n;
    const int32_t s = encrypt ? libquarn_aes_encrypt_update(ctx, input.data() + pos, n,
                                                            r.output.data() + pos, &outLen)
                              : libquarn_aes_decrypt_update(ctx, input.data() + pos, n,
                                                            r.output.data() + pos, &outLen);
    EXPECT_EQ(s, LIBQUARN_OK);
    EXPECT_EQ(outLen, n);
    pos += n;
  }
  std::uint8_t trailing[16];
  std::size_t trailingLen = 99;
  if (encrypt) {
    r.finalStatus = libquarn_aes_encrypt_final(ctx, r.tag.data(), trailing, &trailingLen);
  } else {
    r.finalStatus = libquarn_aes_decrypt_final(ctx, expectedTag.data(), trailing, &trailingLen);
  }
  if (r.finalStatus == LIBQUARN_OK) {
    EXPECT_EQ(trailingLen, 0u);
  }
  return r;
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

TEST(AesGcm, WycheproofThroughEveryPath) {
  const auto file = loadVectors("wycheproof/aes_gcm_test.json");
  std::size_t run = 0;
  forEachWycheproofCase(file, [&](const nlohmann::json& group, const nlohmann::json& t) {
    // The interface fixes 32-byte keys, 12-byte nonces and 16-byte tags.
    if (group.at("keySize") != 256 || group.at("ivSize") != 96 || group.at("tagSize") != 128)
      return;
    ++run;
    const Bytes key = fromHex(t.at("key")), iv = fromHex(t.at("iv")), aad = fromHex(t.at("aad"));
    const Bytes msg = fromHex(t.at("msg")), ct = fromHex(t.at("ct")), tag = fromHex(t.at("tag"));
    const bool valid = t.at("result") == "valid";
    const Bytes sealed = concat({&iv, &ct, &tag});

    // One-shot opening.
    Bytes plain(sealed.size());
    std::size_t plainLen = plain.size();
    const int32_t open = libquarn_aes_decrypt_with_aad(
        sealed.data(), sealed.size(), key.data(), aad.data(), aad.size(), plain.data(), &plainLen);
    if (valid) {
      ASSERT_EQ(open, LIBQUARN_OK);
      plain.resize(plainLen);
      EXPECT_EQ(toHex(plain), toHex(msg));
    } else {
      EXPECT_EQ(open, LIBQUARN_ERR_DECRYPTION_FAILED);
    }

    // One-shot sealing with the vector's nonce.
    Bytes out(msg.size() + 28);
    std::size_t outLen = out.size();
    ASSERT_EQ(aesSealWithNonceForTesting(ptr(msg), msg.size(), key.data(), iv.data(), aad.data(),
                                         aad.size(), out.data(), &outLen),
              LIBQUARN_OK);
    EXPECT_EQ(toHex(out) == toHex(sealed), valid);

    // Streaming, in awkward piece sizes.
    const StreamResult dec = runStream(false, key, iv, aad, ct, tag, {1, 15, 17});
    EXPECT_EQ(dec.finalStatus, valid ? LIBQUARN_OK : LIBQUARN_ERR_DECRYPTION_FAILED);
    if (valid) {
      EXPECT_EQ(toHex(dec.output), toHex(msg));
    }
    const StreamResult enc = runStream(true, key, iv, aad, msg, {}, {7, 16, 33});
    EXPECT_EQ(enc.finalStatus, LIBQUARN_OK);
    if (valid) {
      EXPECT_EQ(toHex(enc.output) + toHex(enc.tag), toHex(ct) + toHex(tag));
    }
  });
  EXPECT_GT(run, 60u);
}

Bytes sealOneShot(const Bytes& plain, const Bytes& key, const Bytes* aad = nullptr) {
  Bytes out(plain.size() + 28);
  std::size_t len = out.size();
  const int32_t s =
      aad ? libquarn_aes_encrypt_with_aad(ptr(plain), plain.size(), key.data(), aad->data(),
                                          aad->size(), out.data(), &len)
          : libquarn_aes_encrypt(ptr(plain), plain.size(), key.data(), out.data(), &len);
  EXPECT_EQ(s, LIBQUARN_OK);
  EXPECT_EQ(len, out.size());
  return out;
}

// A sealed message is standard AES-256-GCM behind its nonce: raw libcrypto opens it.
TEST(AesGcm, OneShotLayoutIsNonceCiphertextTag) {
  const Bytes key(32, 0x42), aad = {1, 2, 3};
  Bytes plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes sealed = sealOneShot(plain, key, &aad);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()), 1);
  int n = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  Bytes plainOut(plain.size());
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plainOut.data(), &n, sealed.data() + 12,
                              static_cast<int>(plain.size())),
            1);
  Bytes tag(sealed.end() - 16, sealed.end());
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plainOut.data() + n, &n), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(plainOut, plain);

  // Fresh nonce per message.
  const Bytes again = sealOneShot(plain, key, &aad);
  EXPECT_NE(Bytes(again.begin(), again.begin() + 12), Bytes(sealed.begin(), sealed.begin() + 12));
  EXPECT_NE(again, sealed);
}

// Sealing and opening in place: the output buffer starts where the input does.
TEST(AesGcm, OneShotInPlace) {
  const Bytes key(32, 0x24);
  Bytes plain(3000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13);
  Bytes buf = plain;
  buf.resize(plain.size() + 28);
  std::size_t len = buf.size();
  ASSERT_EQ(libquarn_aes_encrypt(buf.data(), plain.size(), key.data(), buf.data(), &len),
            LIBQUARN_OK);
  Bytes opened(plain.size());
  std::size_t openedLen = opened.size();
  ASSERT_EQ(libquarn_aes_decrypt(buf.data(), len, key.data(), opened.data(), &openedLen),
            LIBQUARN_OK);
  EXPECT_EQ(opened, plain);
  ASSERT_EQ(libquarn_aes_decrypt(buf.data(), len, key.data(), buf.data(), &openedLen), LIBQUARN_OK);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + plain.size()), plain);
}

TEST(AesGcm, StreamingAndOneShotInteroperate) {
  const Bytes key(32, 7), nonce(12, 9), aad = {'c', 'h', 'u', 'n', 'k'};
  Bytes plain(10000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i);
  const StreamResult whole = runStream(true, key, nonce, aad, plain, {}, {plain.size()});
  for (std::size_t piece : {1, 15, 17, 4096}) {
    const StreamResult split = runStream(true, key, nonce, aad, plain, {}, {piece});
    EXPECT_EQ(split.output, whole.output) << piece;
    EXPECT_EQ(split.tag, whole.tag) << piece;
  }
  // The stream written out as nonce, ciphertext and tag opens as a one-shot message...
  const Bytes sealed = concat({&nonce, &whole.output, &whole.tag});
  Bytes out(plain.size());
  std::size_t outLen = out.size();
  ASSERT_EQ(libquarn_aes_decrypt_with_aad(sealed.data(), sealed.size(), key.data(), aad.data(),
                                          aad.size(), out.data(), &outLen),
            LIBQUARN_OK);
  EXPECT_EQ(out, plain);
  // ...and a one-shot message decrypts as a stream.
  const Bytes oneShot = sealOneShot(plain, key, &aad);
  const Bytes n2(oneShot.begin(), oneShot.begin() + 12);
  const Bytes ct(oneShot.begin() + 12, oneShot.end() - 16), tag(oneShot.end() - 16, oneShot.end());
  const StreamResult dec = runStream(false, key, n2, aad, ct, tag, {100, 3});
  EXPECT_EQ(dec.finalStatus, LIBQUARN_OK);
  EXPECT_EQ(dec.output, plain);
}

TEST(AesGcm, CapacityAndAuthenticationOrder) {
  const Bytes key(32, 1), otherKey(32, 2), plain(40, 0x55);
  // Empty plaintext seals to 28 bytes and opens to nothing.
  const Bytes empty = sealOneShot({}, key);
  EXPECT_EQ(empty.size(), 28u);
  std::uint8_t sink[64];
  std::size_t len = sizeof sink;
  EXPECT_EQ(libquarn_aes_decrypt(empty.data(), empty.size(), key.data(), sink, &len), LIBQUARN_OK);
  EXPECT_EQ(len, 0u);

  // n + 27 is one byte short: -6, needed length written back, buffer untouched.
  Bytes out(plain.size() + 28, 0xEE);
  len = plain.size() + 27;
  EXPECT_EQ(libquarn_aes_encrypt(plain.data(), plain.size(), key.data(), out.data(), &len),
            LIBQUARN_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, plain.size() + 28);
  EXPECT_EQ(out, Bytes(plain.size() + 28, 0xEE));

  const Bytes sealed = sealOneShot(plain, key);
  Bytes small(10, 0xEE);
  len = small.size();
  EXPECT_EQ(libquarn_aes_decrypt(sealed.data(), sealed.size(), key.data(), small.data(), &len),
            LIBQUARN_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, plain.size());
  // A forgery is refused before the capacity is looked at.
  len = small.size();
  EXPECT_EQ(libquarn_aes_decrypt(sealed.data(), sealed.size(), otherKey.data(), small.data(), &len),
            LIBQUARN_ERR_DECRYPTION_FAILED);
  EXPECT_EQ(small, Bytes(10, 0xEE));
  EXPECT_EQ(len, small.size());

  // 27 bytes is too short to be a sealed message; 28 random bytes are not authentic.
  len = sizeof sink;
  EXPECT_EQ(libquarn_aes_decrypt(sealed.data(), 27, key.data(), sink, &len),
            LIBQUARN_ERR_DECRYPTION_FAILED);
  EXPECT_EQ(libquarn_aes_decrypt(sealed.data(), 28, key.data(), sink, &len),
            LIBQUARN_ERR_DECRYPTION_FAILED);

  // AAD is bound: none or other AAD does not open it.
  const Bytes aad = {1, 2, 3}, otherAad = {1, 2, 4};
  const Bytes withAad = sealOneShot(plain, key, &aad);
  Bytes back(plain.size());
  len = back.size();
  EXPECT_EQ(libquarn_aes_decrypt(withAad.data(), withAad.size(), key.data(), back.data(), &len),
            LIBQUARN_ERR_DECRYPTION_FAILED);
  len = back.size();
  EXPECT_EQ(libquarn_aes_decrypt_with_aad(withAad.data(), withAad.size(), key.data(), otherAad.data(),
                                          otherAad.size(), back.data(), &len),
            LIBQUARN_ERR_DECRYPTION_FAILED);
  // A non-null AAD of length 0 is no AAD.
  len = back.size();
  EXPECT_EQ(libquarn_aes_decrypt_with_aad(sealed.data(), sealed.size(), key.data(), aad.data(), 0,
                                          back.data(), &len),
            LIBQUARN_OK);
  EXPECT_EQ(back, plain);
}

// A length without its bytes is the caller's mistake: -7 on every path (a null handle from
// the streaming set-up), never "no additional data".
TEST(AesGcm, NullAadWithALengthIsRefused) {
  const Bytes key(32, 1), plain(40, 0x55), nonce(12, 9);
  const Bytes sealed = sealOneShot(plain, key);
  Bytes out(plain.size() + 28, 0xEE);
  std::size_t len = out.size();
  EXPECT_EQ(libquarn_aes_encrypt_with_aad(plain.data(), plain.size(), key.data(), nullptr, 3, out.data(), &len),
            LIBQUARN_ERR_NULL_POINTER);
  EXPECT_EQ(out, Bytes(plain.size() + 28, 0xEE));
  len = out.size();
  EXPECT_EQ(libquarn_aes_decrypt_with_aad(sealed.data(), sealed.size(), key.data(), nullptr, 3, out.data(), &len),
            LIBQUARN_ERR_NULL_POINTER);
  EXPECT_EQ(out, Bytes(plain.size() + 28, 0xEE));
  EXPECT_EQ(libquarn_aes_encrypt_init(key.data(), nonce.data(), nullptr, 3), nullptr);
  EXPECT_EQ(libquarn_aes_decrypt_init(key.data(), nonce.data(), nullptr, 3), nullptr);
  // Null with length 0 is no AAD.
  len = out.size();
  EXPECT_EQ(libquarn_aes_decrypt_with_aad(sealed.data(), sealed.size(), key.data(), nullptr, 0, out.data(), &len),
            LIBQUARN_OK);
  libquarn_aes_ctx* ctx = libquarn_aes_encrypt_init(key.data(), nonce.data(), nullptr, 0);
  ASSERT_NE(ctx, nullptr);
  libquarn_aes_encrypt_free(ctx);
}

// Opening decrypts straight into a buffer with room; a tag failure wipes it again, so no
// unauthenticated plaintext is left there, whatever the buffer's size.
TEST(AesGcm, ForgeryLeavesNoPlaintextInTheCallersBuffer) {
  const Bytes key(32, 1), plain(1000, 0x55);
  Bytes forged = sealOneShot(plain, key);
  forged.back() ^= 1;  // last tag byte
  for (std::size_t capacity : {plain.size(), plain.size() + 100}) {
    Bytes out(capacity, 0xEE);
    std::size_t len = out.size();
    EXPECT_EQ(libquarn_aes_decrypt(forged.data(), forged.size(), key.data(), out.data(), &len),
              LIBQUARN_ERR_DECRYPTION_FAILED);
    EXPECT_EQ(len, capacity);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(plain.size())), Bytes(plain.size(), 0));
  }
  // A large message opens through the direct path to the right bytes.
  const Bytes big = [] {
    Bytes b(1 << 20);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    return b;
  }();
  const Bytes sealedBig = sealOneShot(big, key);
  Bytes back(big.size());
  std::size_t len = back.size();
  ASSERT_EQ(libquarn_aes_decrypt(sealedBig.data(), sealedBig.size(), key.data(), back.data(), &len), LIBQUARN_OK);
  EXPECT_EQ(back, big);
}

TEST(AesGcm, StreamLifecycle) {
  const Bytes key(32, 3), nonce(12, 4), data(64, 5);
  // A refused update spoils the stream: its final can no longer claim success.
  libquarn_aes_ctx* ctx = libquarn_aes_encrypt_init(key.data(), nonce.data(), nullptr, 0);
  Bytes out(64, 0xEE);
  std::size_t len = 10;
  EXPECT_EQ(libquarn_aes_encrypt_update(ctx, data.data(), data.size(), out.data(), &len),
            LIBQUARN_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(out, Bytes(64, 0xEE));
  libquarn_aes_encrypt_free(ctx);

  // A null tag keeps the handle live; the stream still finishes afterwards.
  ctx = libquarn_aes_encrypt_init(key.data(), nonce.data(), nullptr, 0);
  len = 0;
  EXPECT_EQ(libquarn_aes_encrypt_update(ctx, nullptr, 0, out.data(), &len), LIBQUARN_OK);
  EXPECT_EQ(len, 0u);
  std::uint8_t tag[16];
  EXPECT_EQ(libquarn_aes_encrypt_final(ctx, nullptr, nullptr, nullptr), LIBQUARN_ERR_NULL_POINTER);
  EXPECT_EQ(libquarn_aes_encrypt_final(ctx, tag, nullptr, nullptr), LIBQUARN_OK);

  // A decryption final with a wrong tag fails and releases the context (leak-checked under ASan).
  ctx = libquarn_aes_decrypt_init(key.data(), nonce.data(), nullptr, 0);
  tag[0] ^= 1;
  EXPECT_EQ(libquarn_aes_decrypt_final(ctx, tag, nullptr, nullptr), LIBQUARN_ERR_DECRYPTION_FAILED);

  // Either free name releases either kind of context; null is a no-op.
  libquarn_aes_decrypt_free(libquarn_aes_encrypt_init(key.data(), nonce.data(), nullptr, 0));
  libquarn_aes_encrypt_free(libquarn_aes_decrypt_init(key.data(), nonce.data(), nullptr, 0));
  libquarn_aes_encrypt_free(nullptr);
  libquarn_aes_decrypt_free(nullptr);
  EXPECT_EQ(libquarn_aes_encrypt_init(nullptr, nonce.data(), nullptr, 0), nullptr);
  EXPECT_EQ(libquarn_aes_decrypt_init(key.data(), nullptr, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace ob::quarn::test
