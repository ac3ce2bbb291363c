// Ed25519 (RFC 8032, pure) on libcrypto, with our own decoding check of public keys so that
// a key that is not a curve point is told apart (-1) from a signature that does not verify.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

using ob::quarn::fatal;

namespace {

// ---- Field arithmetic mod p = 2^255 - 19 (public data only: variable time is fine) ----

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct Fe {
  uint64_t v[5];  // radix 2^51, limbs kept below 2^52 between operations
};

Fe feFromBytes(const uint8_t s[32]) {
  auto load = [&](int i) {
    uint64_t x = 0;
    for (int b = 7; b >= 0; --b) x = (x << 8) | s[i + b];
    return x;
  };
  // Bit 255 (the sign of x) is masked off by the last limb.
  Fe f;
  f.v[0] = load(0) & kMask51;
  f.v[1] = (load(6) >> 3) & kMask51;
  f.v[2] = (load(12) >> 6) & kMask51;
  f.v[3] = (load(19) >> 1) & kMask51;
  f.v[4] = (load(24) >> 12) & kMask51;
  return f;
}

void feCarry(Fe& f) {
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask51;
  }
  f.v[0] += 19 * (f.v[4] >> 51);
  f.v[4] &= kMask51;
}

Fe feAdd(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  feCarry(r);
  return r;
}

Fe feSub(const Fe& a, const Fe& b) {
  // Adding 4p keeps every limb positive.
  static constexpr uint64_t fourP[5] = {4 * (kMask51 - 18), 4 * kMask51, 4 * kMask51, 4 * kMask51,
                                        4 * kMask51};
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + fourP[i] - b.v[i];
  feCarry(r);
  return r;
}

Fe feMul(const Fe& a, const Fe& b) {
  const uint64_t* x = a.v;
  const uint64_t* y = b.v;
  // 2^255 = 19 mod p folds the high products back into the low limbs.
  const uint64_t y19[5] = {0, y[1] * 19, y[2] * 19, y[3] * 19, y[4] * 19};
  u128 t[5];
  t[0] = (u128)x[0] * y[0] + (u128)x[1] * y19[4] + (u128)x[2] * y19[3] + (u128)x[3] * y19[2] +
         (u128)x[4] * y19[1];
  t[1] = (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * y19[4] + (u128)x[3] * y19[3] +
         (u128)x[4] * y19[2];
  t[2] = (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * y19[4] +
         (u128)x[4] * y19[3];
  t[3] = (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] +
         (u128)x[4] * y19[4];
  t[4] = (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] +
         (u128)x[4] * y[0];
  Fe r;
  for (int i = 0; i < 4; ++i) {
    t[i + 1] += t[i] >> 51;
    r.v[i] = static_cast<uint64_t>(t[i]) & kMask51;
  }
  const u128 top = t[4] >> 51;
  r.v[4] = static_cast<uint64_t>(t[4]) & kMask51;
  r.v[0] += static_cast<uint64_t>(top * 19);
  feCarry(r);
  return r;
}

Fe feSq(const Fe& a) { return feMul(a, a); }

Fe feSqTimes(Fe a, int n) {
  while (n-- > 0) a = feSq(a);
  return a;
}

// z^((p-5)/8) = z^(2^252 - 3), the exponent of RFC 8032's square-root candidate.
Fe fePow22523(const Fe& z) {
  const Fe z2 = feSq(z);
  const Fe z9 = feMul(feSqTimes(z2, 2), z);
  const Fe z11 = feMul(z9, z2);
  const Fe z5_0 = feMul(feSq(z11), z9);                // z^(2^5 - 1)
  const Fe z10_0 = feMul(feSqTimes(z5_0, 5), z5_0);    // z^(2^10 - 1)
  const Fe z20_0 = feMul(feSqTimes(z10_0, 10), z10_0);
  const Fe z40_0 = feMul(feSqTimes(z20_0, 20), z20_0);
  const Fe z50_0 = feMul(feSqTimes(z40_0, 10), z10_0);
  const Fe z100_0 = feMul(feSqTimes(z50_0, 50), z50_0);
  const Fe z200_0 = feMul(feSqTimes(z100_0, 100), z100_0);
  const Fe z250_0 = feMul(feSqTimes(z200_0, 50), z50_0);
  return feMul(feSqTimes(z250_0, 2), z);                // z^(2^252 - 4 + 1)
}

bool feIsZero(Fe f) {
  for (int pass = 0; pass < 3; ++pass) feCarry(f);
  // Every limb is now below 2^51, so f < 2^255: it is 0 mod p only as 0 or as p itself.
  bool zero = true, isP = f.v[0] == kMask51 - 18;
  for (int i = 0; i < 5; ++i) zero = zero && f.v[i] == 0;
  for (int i = 1; i < 5; ++i) isP = isP && f.v[i] == kMask51;
  return zero || isP;
}

// d = -121665 / 121666 mod p, the curve constant of edwards25519, in radix 2^51.
constexpr Fe kD = {{0x34dca135978a3ULL, 0x1a8283b156ebdULL, 0x5e7a26001c029ULL,
                    0x739c663a03cbbULL, 0x52036cee2b6ffULL}};

// y must be canonical: below p = 2^255 - 19 once the sign bit is set aside.
bool isCanonicalY(const uint8_t s[32]) {
  if ((s[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i >= 1; --i)
    if (s[i] != 0xff) return true;
  return s[0] < 0xed;
}

// ---- libcrypto plumbing ----

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

Pkey privateKeyFromSeed(const uint8_t* seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
  if (!key) fatal("Ed25519 key set-up failed");
  return key;
}

void publicKeyOf(EVP_PKEY* key, uint8_t* publicKey) {
  size_t len = LIBQUARN_ED25519_PUBLIC_KEY_LEN;
  if (EVP_PKEY_get_raw_public_key(key, publicKey, &len) != 1 || len != 32)
    fatal("Ed25519 public key derivation failed");
}

// S must be the canonical encoding of a scalar below the group order L.
bool isCanonicalScalar(const uint8_t s[32]) {
  static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                     0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                     0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0x10};
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kL[i]) return true;
    if (s[i] > kL[i]) return false;
  }
  return false;  // equal to L
}

}  // namespace

namespace ob::quarn {

bool ed25519IsCurvePoint(const std::uint8_t publicKey[32]) noexcept {
  if (!isCanonicalY(publicKey)) return false;
  const bool signBit = (publicKey[31] >> 7) != 0;
  const Fe one = {{1, 0, 0, 0, 0}};
  const Fe y = feFromBytes(publicKey);
  const Fe y2 = feSq(y);
  const Fe u = feSub(y2, one);            // y^2 - 1
  const Fe v = feAdd(feMul(kD, y2), one);  // d y^2 + 1
  if (feIsZero(u)) return !signBit;        // x = 0 has no negative twin
  // x = u v^3 (u v^7)^((p-5)/8); a root of u/v exists iff v x^2 = +-u.
  const Fe v3 = feMul(feSq(v), v);
  const Fe v7 = feMul(feSq(v3), v);
  const Fe x = feMul(feMul(u, v3), fePow22523(feMul(u, v7)));
  const Fe vx2 = feMul(v, feSq(x));
  return feIsZero(feSub(vx2, u)) || feIsZero(feAdd(vx2, u));
}

}  // namespace ob::quarn

extern "C" {

int32_t libquarn_ed25519_generate_keypair_from_seed32(const uint8_t* seed, uint8_t* public_key,
                                                      uint8_t* private_key) {
  if (seed == nullptr || public_key == nullptr || private_key == nullptr)
    return LIBQUARN_ERR_NULL_POINTER;
  uint8_t copy[32];
  std::memcpy(copy, seed, sizeof copy);  // the outputs may alias the seed
  uint8_t pub[32];
  publicKeyOf(privateKeyFromSeed(copy).get(), pub);
  std::memcpy(public_key, pub, sizeof pub);
  std::memcpy(private_key, copy, sizeof copy);
  OPENSSL_cleanse(copy, sizeof copy);
  return LIBQUARN_OK;
}

int32_t libquarn_ed25519_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
  if (public_key == nullptr || private_key == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  uint8_t seed[32];
  if (!ob::quarn::fillEntropy(seed, sizeof seed)) fatal("entropy source failed");
  libquarn_ed25519_generate_keypair_from_seed32(seed, public_key, private_key);
  OPENSSL_cleanse(seed, sizeof seed);
  return LIBQUARN_OK;
}

int32_t libquarn_ed25519_sign(const uint8_t* message, size_t message_len,
                              const uint8_t* private_key, uint8_t* signature) {
  if (message == nullptr || private_key == nullptr || signature == nullptr)
    return LIBQUARN_ERR_NULL_POINTER;
  // libcrypto expands the seed inside the key object and clears it when the key is freed.
  Pkey key = privateKeyFromSeed(private_key);
  MdCtx md(EVP_MD_CTX_new());
  if (!md) fatal("digest context allocation failed");
  uint8_t sig[LIBQUARN_ED25519_SIGNATURE_LEN];
  size_t sigLen = sizeof sig;
  if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), sig, &sigLen, message, message_len) != 1 || sigLen != sizeof sig)
    fatal("Ed25519 signing failed");
  std::memcpy(signature, sig, sizeof sig);
  return LIBQUARN_OK;
}

int32_t libquarn_ed25519_verify(const uint8_t* message, size_t message_len,
                                const uint8_t* signature, const uint8_t* public_key,
                                int32_t* valid) {
  if (message == nullptr || signature == nullptr || public_key == nullptr || valid == nullptr)
    return LIBQUARN_ERR_NULL_POINTER;
  if (!ob::quarn::ed25519IsCurvePoint(public_key)) return LIBQUARN_ERR_INVALID_KEY;
  if (!isCanonicalScalar(signature + 32)) {
    *valid = 0;
    return LIBQUARN_OK;
  }
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, 32));
  if (!key) fatal("Ed25519 key set-up failed");
  MdCtx md(EVP_MD_CTX_new());
  if (!md) fatal("digest context allocation failed");
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    fatal("Ed25519 verification set-up failed");
  // libcrypto checks [S]B - [k]A against the bytes of R (cofactorless); any other answer
  // than 1 means the signature does not verify.
  const int rc = EVP_DigestVerify(md.get(), signature, LIBQUARN_ED25519_SIGNATURE_LEN, message,
                                  message_len);
  *valid = rc == 1 ? 1 : 0;
  return LIBQUARN_OK;
}

}  // extern "C"
