// ML-KEM (FIPS 203): K-PKE, the KEM around it, and the exported C functions.
//
// Working state of each operation lives in one struct on the stack and is wiped before the
// operation returns. Nothing here branches on or indexes by secret data; the only
// data-dependent loop is the rejection sampling of the public matrix.
#include "crypto/core/mlkem_internal.h"
#include "crypto/core/mlkem_poly.h"
#include "crypto/core/keccak.h"
#include "crypto/core/quarn_mlkem.h"
#include "crypto/core/quarn_internal.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace ob::quarn {
namespace {

using mlkem::Poly;

template <int K, int Eta1, int Du, int Dv>
struct Params {
    static constexpr int k = K;
    static constexpr int eta1 = Eta1;
    static constexpr int eta2 = 2;
    static constexpr int du = Du;
    static constexpr int dv = Dv;
    static constexpr size_t polyVecBytes = 384 * K;
    static constexpr size_t publicKeyBytes = polyVecBytes + 32;
    static constexpr size_t privateKeyBytes = 2 * polyVecBytes + 96;
    static constexpr size_t ciphertextBytes = 32 * (Du * K + Dv);
};

using MlKem512 = Params<2, 3, 10, 4>;
using MlKem768 = Params<3, 2, 10, 4>;
using MlKem1024 = Params<4, 2, 11, 5>;

static_assert(MlKem512::publicKeyBytes == LIBQUARN_MLKEM512_PUBLIC_KEY_BYTES);
static_assert(MlKem512::privateKeyBytes == LIBQUARN_MLKEM512_PRIVATE_KEY_BYTES);
static_assert(MlKem512::ciphertextBytes == LIBQUARN_MLKEM512_CIPHERTEXT_BYTES);
static_assert(MlKem768::publicKeyBytes == LIBQUARN_MLKEM768_PUBLIC_KEY_BYTES);
static_assert(MlKem768::privateKeyBytes == LIBQUARN_MLKEM768_PRIVATE_KEY_BYTES);
static_assert(MlKem768::ciphertextBytes == LIBQUARN_MLKEM768_CIPHERTEXT_BYTES);
static_assert(MlKem1024::publicKeyBytes == LIBQUARN_MLKEM1024_PUBLIC_KEY_BYTES);
static_assert(MlKem1024::privateKeyBytes == LIBQUARN_MLKEM1024_PRIVATE_KEY_BYTES);
static_assert(MlKem1024::ciphertextBytes == LIBQUARN_MLKEM1024_CIPHERTEXT_BYTES);

template <class T>
void wipe(T& value) {
    OPENSSL_cleanse(&value, sizeof value);
}

// Hides a value from the optimiser so that mask arithmetic is not turned back into a branch.
inline uint32_t valueBarrier(uint32_t x) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__ volatile("" : "+r"(x));
    return x;
#else
    volatile uint32_t v = x;
    return v;
#endif
}

// 0xFF when the buffers differ anywhere, 0 when equal; reads every byte either way.
uint8_t differenceMask(const uint8_t* a, const uint8_t* b, size_t n) {
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
    diff = valueBarrier(diff);
    return static_cast<uint8_t>(valueBarrier(0u - ((0u - diff) >> 31)));
}

// out = mask ? b : a, byte by byte without a branch.
void conditionalSelect(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint8_t mask) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] ^ (mask & (a[i] ^ b[i])));
}

// a[i * K + j] = A[i][j] = SampleNTT(rho || j || i), or its transpose A[j][i] when
// transposed; four entries at a time.
template <int K>
void expandMatrix(Poly* a, const uint8_t rho[32], bool transposed) {
    auto indices = [&](int e, uint8_t idx[2]) {
        const int i = e / K, j = e % K;
        idx[0] = static_cast<uint8_t>(transposed ? i : j);
        idx[1] = static_cast<uint8_t>(transposed ? j : i);
    };
    int e = 0;
    for (; e + 4 <= K * K; e += 4) {
        Poly* out[4];
        uint8_t idx[4][2];
        for (int l = 0; l < 4; ++l) {
            out[l] = &a[e + l];
            indices(e + l, idx[l]);
        }
        mlkem::sampleNttX4(out, rho, idx);
    }
    if constexpr (K * K % 4 != 0) {  // ML-KEM-1024's 16 entries leave no remainder
        for (; e < K * K; ++e) {
            uint8_t idx[2];
            indices(e, idx);
            mlkem::sampleNtt(a[e], rho, idx[0], idx[1]);
        }
    }
}

// polys[t] = CBD_eta[t](PRF(sigma, firstN + t)) for t < count, four at a time; a group of
// two or three fills its spare lanes with a scratch polynomial.
void sampleNoise(Poly* const* polys, const int* etas, int count, const uint8_t sigma[32], uint8_t firstN) {
    Poly spare;
    int t = 0;
    while (count - t >= 2) {
        Poly* out[4];
        int eta[4];
        uint8_t n[4];
        for (int l = 0; l < 4; ++l) {
            const bool real = t + l < count;
            out[l] = real ? polys[t + l] : &spare;
            eta[l] = real ? etas[t + l] : 2;
            n[l] = static_cast<uint8_t>(firstN + t + (real ? l : 0));
        }
        mlkem::sampleCbdPrfX4(out, eta, sigma, n);
        t += count - t < 4 ? count - t : 4;
    }
    if (t < count) mlkem::sampleCbdPrf(*polys[t], etas[t], sigma, static_cast<uint8_t>(firstN + t));
    wipe(spare);
}

template <class P>
struct EncryptWork {
    Poly a[P::k * P::k];
    Poly tHat[P::k];
    Poly yHat[P::k];
    Poly e1[P::k];
    Poly e2;
    Poly acc;
    Poly mu;
};

// K-PKE.Encrypt(ek, m, r). The encryption key's coefficients are reduced mod q on decoding.
template <class P>
void pkeEncrypt(uint8_t* ct, const uint8_t* ek, const uint8_t m[32], const uint8_t r[32]) {
    EncryptWork<P> w;
    const uint8_t* rho = ek + P::polyVecBytes;
    for (int i = 0; i < P::k; ++i) mlkem::decode12(w.tHat[i], ek + 384 * i);
    expandMatrix<P::k>(w.a, rho, true);

    // y (eta1), e1 (eta2) and e2 (eta2) with PRF counters 0 .. 2k in that order.
    Poly* noise[2 * P::k + 1];
    int etas[2 * P::k + 1];
    for (int i = 0; i < P::k; ++i) {
        noise[i] = &w.yHat[i];
        etas[i] = P::eta1;
        noise[P::k + i] = &w.e1[i];
        etas[P::k + i] = P::eta2;
    }
    noise[2 * P::k] = &w.e2;
    etas[2 * P::k] = P::eta2;
    sampleNoise(noise, etas, 2 * P::k + 1, r, 0);
    for (int i = 0; i < P::k; ++i) mlkem::ntt(w.yHat[i]);

    // u = NTT^-1(A^T y) + e1
    for (int i = 0; i < P::k; ++i) {
        std::memset(&w.acc, 0, sizeof w.acc);
        for (int j = 0; j < P::k; ++j) mlkem::basemulAcc(w.acc, w.a[i * P::k + j], w.yHat[j]);
        mlkem::polyReduce(w.acc);
        mlkem::invNttFromMont(w.acc);
        mlkem::polyAdd(w.acc, w.e1[i]);
        mlkem::polyNormalize(w.acc);
        mlkem::compressEncode(ct + 32 * P::du * i, w.acc, P::du);
    }
    // v = NTT^-1(t^T y) + e2 + Decompress_1(m)
    std::memset(&w.acc, 0, sizeof w.acc);
    for (int j = 0; j < P::k; ++j) mlkem::basemulAcc(w.acc, w.tHat[j], w.yHat[j]);
    mlkem::polyReduce(w.acc);
    mlkem::invNttFromMont(w.acc);
    mlkem::polyAdd(w.acc, w.e2);
    mlkem::messageToPoly(w.mu, m);
    mlkem::polyAdd(w.acc, w.mu);
    mlkem::polyNormalize(w.acc);
    mlkem::compressEncode(ct + 32 * P::du * P::k, w.acc, P::dv);
    wipe(w);
}

struct DecryptWork {
    Poly u;
    Poly s;
    Poly acc;
    Poly v;
};

// K-PKE.Decrypt(dk, c)
template <class P>
void pkeDecrypt(uint8_t m[32], const uint8_t* dkPke, const uint8_t* ct) {
    DecryptWork w;
    std::memset(&w.acc, 0, sizeof w.acc);
    for (int i = 0; i < P::k; ++i) {
        mlkem::decodeDecompress(w.u, ct + 32 * P::du * i, P::du);
        mlkem::ntt(w.u);
        mlkem::decode12(w.s, dkPke + 384 * i);
        mlkem::basemulAcc(w.acc, w.s, w.u);
    }
    mlkem::polyReduce(w.acc);
    mlkem::invNttFromMont(w.acc);
    mlkem::decodeDecompress(w.v, ct + 32 * P::du * P::k, P::dv);
    mlkem::polySub(w.v, w.acc);
    mlkem::polyNormalize(w.v);
    mlkem::polyToMessage(m, w.v);
    wipe(w);
}

template <class P>
struct KeyGenWork {
    uint8_t seed[64];
    uint8_t gInput[33];
    uint8_t g[64];  // rho || sigma
    Poly a[P::k * P::k];
    Poly s[P::k];
    Poly e[P::k];
    Poly acc;
    uint8_t ek[P::publicKeyBytes];
    uint8_t dk[P::privateKeyBytes];
};

// ML-KEM.KeyGen_internal(d, z), seed = d || z.
template <class P>
void keyGen(const uint8_t seed[64], uint8_t* ekOut, uint8_t* dkOut) {
    KeyGenWork<P> w;
    std::memcpy(w.seed, seed, 64);
    std::memcpy(w.gInput, w.seed, 32);
    w.gInput[32] = static_cast<uint8_t>(P::k);  // domain separation between the parameter sets
    sha3_512(w.g, w.gInput, sizeof w.gInput);
    const uint8_t* rho = w.g;
    const uint8_t* sigma = w.g + 32;

    expandMatrix<P::k>(w.a, rho, false);
    // s and e, both eta1, with PRF counters 0 .. 2k - 1.
    Poly* noise[2 * P::k];
    int etas[2 * P::k];
    for (int i = 0; i < P::k; ++i) {
        noise[i] = &w.s[i];
        noise[P::k + i] = &w.e[i];
        etas[i] = etas[P::k + i] = P::eta1;
    }
    sampleNoise(noise, etas, 2 * P::k, sigma, 0);
    for (int i = 0; i < P::k; ++i) {
        mlkem::ntt(w.s[i]);
        mlkem::ntt(w.e[i]);
    }
    // t = A s + e
    for (int i = 0; i < P::k; ++i) {
        std::memset(&w.acc, 0, sizeof w.acc);
        for (int j = 0; j < P::k; ++j) mlkem::basemulAcc(w.acc, w.a[i * P::k + j], w.s[j]);
        mlkem::polyReduce(w.acc);
        mlkem::polyToMont(w.acc);
        mlkem::polyAdd(w.acc, w.e[i]);
        mlkem::polyNormalize(w.acc);
        mlkem::encode12(w.ek + 384 * i, w.acc);
    }
    std::memcpy(w.ek + P::polyVecBytes, rho, 32);

    // dk = dk_PKE || ek || H(ek) || z
    for (int i = 0; i < P::k; ++i) {
        mlkem::polyNormalize(w.s[i]);
        mlkem::encode12(w.dk + 384 * i, w.s[i]);
    }
    std::memcpy(w.dk + P::polyVecBytes, w.ek, P::publicKeyBytes);
    sha3_256(w.dk + P::polyVecBytes + P::publicKeyBytes, w.ek, P::publicKeyBytes);
    std::memcpy(w.dk + P::polyVecBytes + P::publicKeyBytes + 32, w.seed + 32, 32);

    std::memcpy(ekOut, w.ek, sizeof w.ek);
    std::memcpy(dkOut, w.dk, sizeof w.dk);
    wipe(w);
}

// FIPS 203 section 7.2: every 12-bit value of the key's vector must already lie below q.
template <class P>
bool publicKeyIsReduced(const uint8_t* ek) {
    bool ok = true;
    for (int i = 0; i < P::k; ++i) ok &= mlkem::decode12IsReduced(ek + 384 * i);
    return ok;
}

template <class P>
struct EncapsWork {
    uint8_t gInput[64];  // m || H(ek)
    uint8_t g[64];       // K || r
    uint8_t ct[P::ciphertextBytes];
};

// ML-KEM.Encaps_internal(ek, m) behind the encapsulation-key check.
template <class P>
int32_t encapsulate(const uint8_t* ek, const uint8_t m[32], uint8_t* ctOut, uint8_t ssOut[32]) {
    if (!publicKeyIsReduced<P>(ek)) return LIBQUARN_ERR_INVALID_INPUT;
    EncapsWork<P> w;
    std::memcpy(w.gInput, m, 32);
    sha3_256(w.gInput + 32, ek, P::publicKeyBytes);
    sha3_512(w.g, w.gInput, sizeof w.gInput);
    pkeEncrypt<P>(w.ct, ek, w.gInput, w.g + 32);
    std::memcpy(ctOut, w.ct, sizeof w.ct);
    std::memcpy(ssOut, w.g, 32);
    wipe(w);
    return LIBQUARN_OK;
}

template <class P>
struct DecapsWork {
    uint8_t ct[P::ciphertextBytes];
    uint8_t ctPrime[P::ciphertextBytes];
    uint8_t gInput[64];  // m' || h
    uint8_t g[64];       // K' || r'
    uint8_t rejected[32];
    uint8_t result[32];
};

// ML-KEM.Decaps_internal(dk, c): the re-encryption decides, without a branch, between the
// derived secret and the implicit-rejection secret J(z || c).
template <class P>
void decapsulate(const uint8_t* ctIn, const uint8_t* dk, uint8_t ssOut[32]) {
    DecapsWork<P> w;
    std::memcpy(w.ct, ctIn, sizeof w.ct);
    const uint8_t* dkPke = dk;
    const uint8_t* ekPke = dk + P::polyVecBytes;
    const uint8_t* h = ekPke + P::publicKeyBytes;
    const uint8_t* z = h + 32;

    pkeDecrypt<P>(w.gInput, dkPke, w.ct);
    std::memcpy(w.gInput + 32, h, 32);
    sha3_512(w.g, w.gInput, sizeof w.gInput);

    KeccakState j;
    shake256Init(&j);
    keccakAbsorb(&j, z, 32);
    keccakAbsorb(&j, w.ct, sizeof w.ct);
    keccakSqueeze(&j, w.rejected, sizeof w.rejected);
    keccakWipe(&j);

    pkeEncrypt<P>(w.ctPrime, ekPke, w.gInput, w.g + 32);
    const uint8_t mask = differenceMask(w.ct, w.ctPrime, sizeof w.ct);
    conditionalSelect(w.result, w.g, w.rejected, 32, mask);
    std::memcpy(ssOut, w.result, 32);
    wipe(w);
}

template <class P>
int32_t exportedGenerateKeypair(uint8_t* ek, uint8_t* dk) {
    if (!ek || !dk) return LIBQUARN_ERR_NULL_POINTER;
    uint8_t seed[64];
    // Without entropy there is no safe key: report it and write nothing.
    if (!fillEntropy(seed, sizeof seed)) {
        wipe(seed);
        return LIBQUARN_ERR_OPERATION_FAILED;
    }
    keyGen<P>(seed, ek, dk);
    wipe(seed);
    return LIBQUARN_OK;
}

template <class P>
int32_t exportedGenerateKeypairFromSeed(const uint8_t* seed, uint8_t* ek, uint8_t* dk) {
    if (!seed || !ek || !dk) return LIBQUARN_ERR_NULL_POINTER;
    keyGen<P>(seed, ek, dk);
    return LIBQUARN_OK;
}

template <class P>
int32_t exportedEncapsulate(const uint8_t* ek, uint8_t* ct, uint8_t* ss) {
    if (!ek || !ct || !ss) return LIBQUARN_ERR_NULL_POINTER;
    uint8_t m[32];
    if (!fillEntropy(m, sizeof m)) {
        wipe(m);
        return LIBQUARN_ERR_OPERATION_FAILED;
    }
    const int32_t status = encapsulate<P>(ek, m, ct, ss);
    wipe(m);
    return status;
}

// FIPS 203 section 7.3 (with the section 7.2 modulus check on the embedded key): the hash
// stored in dk must be H(ek) of the ek stored beside it, and that ek must be reduced. A
// damaged key would otherwise give a wrong secret with a success status. Both checks read
// every byte and combine without a branch; only the final verdict is looked at.
template <class P>
bool decapsulationKeyIsValid(const uint8_t* dk) {
    const uint8_t* ek = dk + P::polyVecBytes;
    uint8_t h[32];
    sha3_256(h, ek, P::publicKeyBytes);
    const uint32_t hashDiffers = differenceMask(h, ek + P::publicKeyBytes, 32);
    const uint32_t unreduced = 1u ^ static_cast<uint32_t>(publicKeyIsReduced<P>(ek));
    wipe(h);
    return valueBarrier(hashDiffers | unreduced) == 0;
}

template <class P>
int32_t exportedDecapsulate(const uint8_t* ct, const uint8_t* dk, uint8_t* ss) {
    if (!ct || !dk || !ss) return LIBQUARN_ERR_NULL_POINTER;
    if (!decapsulationKeyIsValid<P>(dk)) return LIBQUARN_ERR_INVALID_INPUT;
    decapsulate<P>(ct, dk, ss);
    return LIBQUARN_OK;
}

}  // namespace

MlKemSizes mlkemSizes(MlKemLevel level) {
    switch (level) {
    case MlKemLevel::mlkem512:
        return {MlKem512::k, MlKem512::publicKeyBytes, MlKem512::privateKeyBytes, MlKem512::ciphertextBytes};
    case MlKemLevel::mlkem768:
        return {MlKem768::k, MlKem768::publicKeyBytes, MlKem768::privateKeyBytes, MlKem768::ciphertextBytes};
    case MlKemLevel::mlkem1024:
        break;
    }
    return {MlKem1024::k, MlKem1024::publicKeyBytes, MlKem1024::privateKeyBytes, MlKem1024::ciphertextBytes};
}

void mlkemKeyGenFromSeed(MlKemLevel level, const uint8_t seed[64], uint8_t* ek, uint8_t* dk) {
    switch (level) {
    case MlKemLevel::mlkem512: return keyGen<MlKem512>(seed, ek, dk);
    case MlKemLevel::mlkem768: return keyGen<MlKem768>(seed, ek, dk);
    case MlKemLevel::mlkem1024: return keyGen<MlKem1024>(seed, ek, dk);
    }
}

int32_t mlkemEncapsulateWithMessage(MlKemLevel level, const uint8_t* ek, const uint8_t m[32], uint8_t* ct,
                                    uint8_t ss[32]) {
    switch (level) {
    case MlKemLevel::mlkem512: return encapsulate<MlKem512>(ek, m, ct, ss);
    case MlKemLevel::mlkem768: return encapsulate<MlKem768>(ek, m, ct, ss);
    case MlKemLevel::mlkem1024: return encapsulate<MlKem1024>(ek, m, ct, ss);
    }
    return LIBQUARN_ERR_INVALID_INPUT;
}

void mlkemDecapsulate(MlKemLevel level, const uint8_t* ct, const uint8_t* dk, uint8_t ss[32]) {
    switch (level) {
    case MlKemLevel::mlkem512: return decapsulate<MlKem512>(ct, dk, ss);
    case MlKemLevel::mlkem768: return decapsulate<MlKem768>(ct, dk, ss);
    case MlKemLevel::mlkem1024: return decapsulate<MlKem1024>(ct, dk, ss);
    }
}

}  // namespace ob::quarn

using namespace ob::quarn;

extern "C" {

int32_t libquarn_mlkem512_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
    return exportedGenerateKeypair<MlKem512>(public_key, private_key);
}
int32_t libquarn_mlkem512_generate_keypair_from_seed(const uint8_t* seed, uint8_t* public_key, uint8_t* private_key) {
    return exportedGenerateKeypairFromSeed<MlKem512>(seed, public_key, private_key);
}
int32_t libquarn_mlkem512_encapsulate(const uint8_t* public_key, uint8_t* ciphertext, uint8_t* shared_secret) {
    return exportedEncapsulate<MlKem512>(public_key, ciphertext, shared_secret);
}
int32_t libquarn_mlkem512_decapsulate(const uint8_t* ciphertext, const uint8_t* private_key, uint8_t* shared_secret) {
    return exportedDecapsulate<MlKem512>(ciphertext, private_key, shared_secret);
}

int32_t libquarn_mlkem768_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
    return exportedGenerateKeypair<MlKem768>(public_key, private_key);
}
int32_t libquarn_mlkem768_generate_keypair_from_seed(const uint8_t* seed, uint8_t* public_key, uint8_t* private_key) {
    return exportedGenerateKeypairFromSeed<MlKem768>(seed, public_key, private_key);
}
int32_t libquarn_mlkem768_encapsulate(const uint8_t* public_key, uint8_t* ciphertext, uint8_t* shared_secret) {
    return exportedEncapsulate<MlKem768>(public_key, ciphertext, shared_secret);
}
int32_t libquarn_mlkem768_decapsulate(const uint8_t* ciphertext, const uint8_t* private_key, uint8_t* shared_secret) {
    return exportedDecapsulate<MlKem768>(ciphertext, private_key, shared_secret);
}

int32_t libquarn_mlkem1024_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
    return exportedGenerateKeypair<MlKem1024>(public_key, private_key);
}
int32_t libquarn_mlkem1024_generate_keypair_from_seed(const uint8_t* seed, uint8_t* public_key, uint8_t* private_key) {
    return exportedGenerateKeypairFromSeed<MlKem1024>(seed, public_key, private_key);
}
int32_t libquarn_mlkem1024_encapsulate(const uint8_t* public_key, uint8_t* ciphertext, uint8_t* shared_secret) {
    return exportedEncapsulate<MlKem1024>(public_key, ciphertext, shared_secret);
}
int32_t libquarn_mlkem1024_decapsulate(const uint8_t* ciphertext, const uint8_t* private_key, uint8_t* shared_secret) {
    return exportedDecapsulate<MlKem1024>(ciphertext, private_key, shared_secret);
}

}  // extern "C"
