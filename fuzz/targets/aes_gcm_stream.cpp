// AES-256-GCM: streaming with arbitrary split points must give the one-shot result (same
// ciphertext and tag under the same nonce, and opening back to the plaintext), and opening
// arbitrary bytes as a sealed message must fail cleanly without touching the output beyond
// its own length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The core wants a valid pointer also for no bytes.
const uint8_t* ptr(const Bytes& b) {
  static const uint8_t none = 0;
  return b.empty() ? &none : b.data();
}

// Runs one stream over `input`, cut at the given piece sizes (cycled); returns the output.
Bytes stream(bool encrypt, const uint8_t* key, const uint8_t* nonce, const Bytes& aad, const Bytes& input,
             const std::vector<size_t>& pieces, uint8_t tag[16], int32_t* finalStatus) {
  libquarn_aes_ctx* ctx = encrypt ? libquarn_aes_encrypt_init(key, nonce, aad.data(), aad.size())
                                  : libquarn_aes_decrypt_init(key, nonce, aad.data(), aad.size());
  OB_FUZZ_CHECK(ctx != nullptr);
  Bytes out(input.size() + 1);
  size_t pos = 0, i = 0;
  while (pos < input.size()) {
    const size_t piece = std::min(pieces[i++ % pieces.size()], input.size() - pos);
    size_t len = piece;
    const int32_t s = encrypt ? libquarn_aes_encrypt_update(ctx, input.data() + pos, piece, out.data() + pos, &len)
                              : libquarn_aes_decrypt_update(ctx, input.data() + pos, piece, out.data() + pos, &len);
    OB_FUZZ_CHECK(s == LIBQUARN_OK && len == piece);
    pos += piece;
  }
  size_t tailLen = 1;
  *finalStatus = encrypt ? libquarn_aes_encrypt_final(ctx, tag, out.data() + pos, &tailLen)
                         : libquarn_aes_decrypt_final(ctx, tag, out.data() + pos, &tailLen);
  out.resize(input.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Bytes key = in.ConsumeBytes<uint8_t>(32);
  key.resize(32);
  Bytes nonce = in.ConsumeBytes<uint8_t>(12);
  nonce.resize(12);
  Bytes aad = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
  std::vector<size_t> pieces;
  const int pieceCount = in.ConsumeIntegralInRange<int>(1, 8);
  for (int i = 0; i < pieceCount; ++i) pieces.push_back(in.ConsumeIntegralInRange<size_t>(1, 300));
  const bool openArbitrary = in.ConsumeBool();
  const Bytes plain = in.ConsumeRemainingBytes<uint8_t>();

  if (openArbitrary) {
    // The bytes as a sealed message: almost never authentic, and never a crash.
    Bytes out(plain.size() + 16, 0x5A);
    size_t len = plain.size() >= 28 ? plain.size() - 28 : 0;
    const int32_t s = libquarn_aes_decrypt_with_aad(ptr(plain), plain.size(), key.data(), aad.data(), aad.size(),
                                                    out.data(), &len);
    OB_FUZZ_CHECK(s == LIBQUARN_ERR_DECRYPTION_FAILED || s == LIBQUARN_OK);
    for (size_t i = plain.size() >= 28 ? plain.size() - 28 : 0; i < out.size(); ++i) OB_FUZZ_CHECK(out[i] == 0x5A);
    return 0;
  }

  Bytes sealed(plain.size() + 28);
  size_t sealedLen = sealed.size();
  OB_FUZZ_CHECK(ob::quarn::aesSealWithNonceForTesting(ptr(plain), plain.size(), key.data(), nonce.data(),
                                                       aad.data(), aad.size(), sealed.data(),
                                                       &sealedLen) == LIBQUARN_OK);
  uint8_t tag[16];
  int32_t finalStatus = -100;
  const Bytes ct = stream(true, key.data(), nonce.data(), aad, plain, pieces, tag, &finalStatus);
  OB_FUZZ_CHECK(finalStatus == LIBQUARN_OK);
  OB_FUZZ_CHECK(std::memcmp(sealed.data(), nonce.data(), 12) == 0);
  OB_FUZZ_CHECK(ct.empty() || std::memcmp(sealed.data() + 12, ct.data(), ct.size()) == 0);
  OB_FUZZ_CHECK(std::memcmp(sealed.data() + 12 + plain.size(), tag, 16) == 0);

  const Bytes back = stream(false, key.data(), nonce.data(), aad, ct, pieces, tag, &finalStatus);
  OB_FUZZ_CHECK(finalStatus == LIBQUARN_OK);
  OB_FUZZ_CHECK(back == plain);

  Bytes opened(plain.size());
  size_t openedLen = opened.size();
  uint8_t spare = 0;
  uint8_t* openedAt = opened.empty() ? &spare : opened.data();
  OB_FUZZ_CHECK(libquarn_aes_decrypt_with_aad(sealed.data(), sealedLen, key.data(), aad.data(), aad.size(),
                                              openedAt, &openedLen) == LIBQUARN_OK);
  OB_FUZZ_CHECK(openedLen == plain.size() && opened == plain);
  // One flipped tag bit: refused, and the output holds no plaintext.
  sealed[sealedLen - 1] ^= 1;
  openedLen = opened.size();
  OB_FUZZ_CHECK(libquarn_aes_decrypt_with_aad(sealed.data(), sealedLen, key.data(), aad.data(), aad.size(),
                                              openedAt, &openedLen) == LIBQUARN_ERR_DECRYPTION_FAILED);
  for (uint8_t b : opened) OB_FUZZ_CHECK(b == 0);
  return 0;
}
