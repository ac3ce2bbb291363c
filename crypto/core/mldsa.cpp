// ML-DSA key generation, signing and verification (FIPS 204), for the three parameter sets,
// and the flat C functions over them.
//
// Signing keeps its working state (about 119 KiB for ML-DSA-87) on the heap, so threads with
// small stacks can sign; the rest lives on the calling thread's stack. Working state is
// wiped before return wherever it held secret material. Signing runs
// the standard's rejection loop: which attempt succeeds, and which of its bound checks
// ended a rejected one, depends on secret values, as the standard permits. Everything else
// that touches secrets is branch-free and indexes no table by a secret value; the only
// other data-dependent loops are the standard's rejection samplers over hash output.
#include "crypto/core/keccak.h"
#include "crypto/core/mldsa_internal.h"
#include "crypto/core/mldsa_poly.h"
#include "crypto/core/quarn_internal.h"
#include "crypto/core/quarn_mldsa.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace ob::quarn::mldsa {
namespace {

struct Params44 {
    static constexpr int k = 4, l = 4, eta = 2, tau = 39, beta = 78, omega = 80;
    static constexpr int32_t gamma1 = 1 << 17, gamma2 = (kQ - 1) / 88;
    static constexpr int gamma1Bits = 18, etaBits = 3, w1Bits = 6, ctildeBytes = 32;
};

struct Params65 {
    static constexpr int k = 6, l = 5, eta = 4, tau = 49, beta = 196, omega = 55;
    static constexpr int32_t gamma1 = 1 << 19, gamma2 = (kQ - 1) / 32;
    static constexpr int gamma1Bits = 20, etaBits = 4, w1Bits = 4, ctildeBytes = 48;
};

struct Params87 {
    static constexpr int k = 8, l = 7, eta = 2, tau = 60, beta = 120, omega = 75;
    static constexpr int32_t gamma1 = 1 << 19, gamma2 = (kQ - 1) / 32;
    static constexpr int gamma1Bits = 20, etaBits = 3, w1Bits = 4, ctildeBytes = 64;
};

constexpr int kT1Bits = 10;  // bitlen(q - 1) - d
constexpr int32_t kT0Offset = 1 << (kD - 1);

template <class P>
struct Layout {
    static constexpr size_t t1Poly = 32 * kT1Bits;
    static constexpr size_t etaPoly = 32 * P::etaBits;
    static constexpr size_t t0Poly = 32 * kD;
    static constexpr size_t zPoly = 32 * P::gamma1Bits;
    static constexpr size_t w1Poly = 32 * P::w1Bits;
    static constexpr size_t publicKey = 32 + P::k * t1Poly;
    static constexpr size_t secretKey = 32 + 32 + 64 + (P::l + P::k) * etaPoly + P::k * t0Poly;
    static constexpr size_t signature = P::ctildeBytes + P::l * zPoly + P::omega + P::k;
    // Secret key offsets.
    static constexpr size_t s1At = 128;
    static constexpr size_t s2At = s1At + P::l * etaPoly;
    static constexpr size_t t0At = s2At + P::k * etaPoly;
};

static_assert(Layout<Params44>::publicKey == LIBQUARN_MLDSA44_PUBLIC_KEY_BYTES);
static_assert(Layout<Params44>::secretKey == LIBQUARN_MLDSA44_PRIVATE_KEY_BYTES);
static_assert(Layout<Params44>::signature == LIBQUARN_MLDSA44_SIGNATURE_BYTES);
static_assert(Layout<Params65>::publicKey == LIBQUARN_MLDSA65_PUBLIC_KEY_BYTES);
static_assert(Layout<Params65>::secretKey == LIBQUARN_MLDSA65_PRIVATE_KEY_BYTES);
static_assert(Layout<Params65>::signature == LIBQUARN_MLDSA65_SIGNATURE_BYTES);
static_assert(Layout<Params87>::publicKey == LIBQUARN_MLDSA87_PUBLIC_KEY_BYTES);
static_assert(Layout<Params87>::secretKey == LIBQUARN_MLDSA87_PRIVATE_KEY_BYTES);
static_assert(Layout<Params87>::signature == LIBQUARN_MLDSA87_SIGNATURE_BYTES);

constexpr size_t kMaxPublicKey = LIBQUARN_MLDSA87_PUBLIC_KEY_BYTES;
constexpr size_t kMaxSecretKey = LIBQUARN_MLDSA87_PRIVATE_KEY_BYTES;

template <class T>
void wipe(T& object) {
    OPENSSL_cleanse(&object, sizeof object);
}

// Wipes an object when the scope ends, on every return path.
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    ~WipeOnExit() { wipe(object_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& object_;
};

// One object on the heap, wiped and freed when the scope ends.
template <class T>
class WipedHeapObject {
public:
    WipedHeapObject() : object_(new (allocOrDie(sizeof(T))) T) {}
    ~WipedHeapObject() {
        object_->~T();
        wipeAndFree(object_, sizeof(T));
    }
    WipedHeapObject(const WipedHeapObject&) = delete;
    WipedHeapObject& operator=(const WipedHeapObject&) = delete;
    T& operator*() const { return *object_; }

private:
    T* object_;
};

void absorb(KeccakState* s, const uint8_t* data, size_t len) {
    if (len > 0) keccakAbsorb(s, data, len);
}

// ---- Sampling ---------------------------------------------------------------------------

// RejNTTPoly: entry (row, column) of the public matrix, sampled directly in the NTT domain.
void sampleMatrixEntry(Poly& a, const uint8_t rho[32], uint8_t column, uint8_t row) {
    KeccakState s;
    shake128Init(&s);
    const uint8_t indices[2] = {column, row};
    keccakAbsorb(&s, rho, 32);
    keccakAbsorb(&s, indices, 2);
    uint8_t buf[5 * kShake128Rate];  // enough for 256 coefficients almost always
    keccakSqueeze(&s, buf, sizeof buf);
    size_t available = sizeof buf;
    size_t pos = 0;
    int n = 0;
    while (n < kN) {
        if (pos + 3 > available) {
            keccakSqueeze(&s, buf, kShake128Rate);
            available = kShake128Rate;
            pos = 0;
        }
        const uint32_t v = buf[pos] | (uint32_t{buf[pos + 1]} << 8) |
                           (static_cast<uint32_t>(buf[pos + 2] & 0x7F) << 16);
        pos += 3;
        if (v < static_cast<uint32_t>(kQ)) a.c[n++] = static_cast<int32_t>(v);
    }
}

template <class P>
void expandMatrix(Poly (&a)[P::k][P::l], const uint8_t rho[32]) {
    for (int i = 0; i < P::k; ++i)
        for (int j = 0; j < P::l; ++j)
            sampleMatrixEntry(a[i][j], rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
}

// RejBoundedPoly: coefficients in [-eta, eta] from half-bytes of SHAKE256(rho' || nonce).
template <int Eta>
void sampleBounded(Poly& a, const uint8_t rhoPrime[64], uint16_t nonce) {
    KeccakState s;
    shake256Init(&s);
    const uint8_t nonceBytes[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
    keccakAbsorb(&s, rhoPrime, 64);
    keccakAbsorb(&s, nonceBytes, 2);
    uint8_t buf[kShake256Rate];
    int n = 0;
    while (n < kN) {
        keccakSqueeze(&s, buf, sizeof buf);
        for (size_t i = 0; i < sizeof buf && n < kN; ++i) {
            const uint32_t halves[2] = {buf[i] & 15u, uint32_t{buf[i]} >> 4};
            for (uint32_t b : halves) {
                if (n == kN) break;
                if constexpr (Eta == 2) {
                    if (b < 15) a.c[n++] = 2 - static_cast<int32_t>(b - 5 * ((b * 13) >> 6));
                } else {
                    if (b < 9) a.c[n++] = 4 - static_cast<int32_t>(b);
                }
            }
        }
    }
    wipe(buf);
    keccakWipe(&s);
}

// ExpandMask: one polynomial of y with coefficients in (-gamma1, gamma1].
template <class P>
void sampleMask(Poly& y, const uint8_t rhoSecond[64], uint16_t nonce) {
    KeccakState s;
    shake256Init(&s);
    const uint8_t nonceBytes[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
    keccakAbsorb(&s, rhoSecond, 64);
    keccakAbsorb(&s, nonceBytes, 2);
    uint8_t buf[32 * P::gamma1Bits];
    keccakSqueeze(&s, buf, sizeof buf);
    unpackOffset(y, buf, P::gamma1Bits, P::gamma1);
    wipe(buf);
    keccakWipe(&s);
}

// SampleInBall: tau coefficients of +-1. The swap positions come from the hash of the
// commitment, which stays secret for rejected attempts, so the writes scan every position
// up to i instead of indexing with j.
template <class P>
void sampleInBall(Poly& c, const uint8_t* ctilde) {
    KeccakState s;
    shake256Init(&s);
    keccakAbsorb(&s, ctilde, P::ctildeBytes);
    uint8_t buf[kShake256Rate];
    keccakSqueeze(&s, buf, sizeof buf);
    uint64_t signs = 0;
    for (int i = 0; i < 8; ++i) signs |= static_cast<uint64_t>(buf[i]) << (8 * i);
    size_t pos = 8;
    std::memset(c.c, 0, sizeof c.c);
    for (int i = kN - P::tau; i < kN; ++i) {
        uint32_t j;
        do {
            if (pos == sizeof buf) {
                keccakSqueeze(&s, buf, sizeof buf);
                pos = 0;
            }
            j = buf[pos++];
        } while (j > static_cast<uint32_t>(i));
        // Positions above i are still zero and never equal j, so scanning all of them is
        // harmless and gives the loops a fixed length.
        int32_t atJ = 0;
        for (int t = 0; t < kN; ++t) atJ |= c.c[t] & equalMask(static_cast<uint32_t>(t), j);
        c.c[i] = atJ;
        const int32_t sign = 1 - 2 * static_cast<int32_t>(signs & 1);
        signs >>= 1;
        for (int t = 0; t < kN; ++t) {
            const int32_t m = equalMask(static_cast<uint32_t>(t), j);
            c.c[t] = (c.c[t] & ~m) | (sign & m);
        }
    }
    wipe(buf);
    keccakWipe(&s);
}

// mu = H(tr || 0 || |ctx| || ctx || M, 64); the message is hashed where it lies.
void computeMu(uint8_t mu[kMuBytes], const uint8_t tr[64], const uint8_t* context,
               size_t contextLen, const uint8_t* message, size_t messageLen) {
    KeccakState s;
    shake256Init(&s);
    const uint8_t prefix[2] = {0, static_cast<uint8_t>(contextLen)};
    keccakAbsorb(&s, tr, 64);
    keccakAbsorb(&s, prefix, 2);
    absorb(&s, context, contextLen);
    absorb(&s, message, messageLen);
    keccakSqueeze(&s, mu, kMuBytes);
}

// ---- Key generation ---------------------------------------------------------------------

template <class P>
void keyGen(const uint8_t xi[kSeedBytes], uint8_t* publicKey, uint8_t* secretKey) {
    using L = Layout<P>;
    struct State {
        uint8_t seedInput[kSeedBytes + 2];
        uint8_t expanded[128];  // rho || rho' || K
        Poly s1[P::l], s2[P::k], s1Hat[P::l];
        Poly t, t1, t0, a;
    } st;
    WipeOnExit wiper(st);

    std::memcpy(st.seedInput, xi, kSeedBytes);
    st.seedInput[kSeedBytes] = P::k;
    st.seedInput[kSeedBytes + 1] = P::l;
    shake256(st.expanded, sizeof st.expanded, st.seedInput, sizeof st.seedInput);
    const uint8_t* rho = st.expanded;
    const uint8_t* rhoPrime = st.expanded + 32;
    const uint8_t* key = st.expanded + 96;

    for (int j = 0; j < P::l; ++j) sampleBounded<P::eta>(st.s1[j], rhoPrime, static_cast<uint16_t>(j));
    for (int i = 0; i < P::k; ++i)
        sampleBounded<P::eta>(st.s2[i], rhoPrime, static_cast<uint16_t>(P::l + i));
    for (int j = 0; j < P::l; ++j) {
        st.s1Hat[j] = st.s1[j];
        ntt(st.s1Hat[j]);
    }

    std::memcpy(publicKey, rho, 32);
    std::memcpy(secretKey, rho, 32);
    std::memcpy(secretKey + 32, key, 32);
    for (int i = 0; i < P::k; ++i) {
        std::memset(st.t.c, 0, sizeof st.t.c);
        for (int j = 0; j < P::l; ++j) {
            sampleMatrixEntry(st.a, rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
            pointwiseAccumulate(st.t, st.a, st.s1Hat[j]);
        }
        invNttFromMontgomery(st.t);
        for (int n = 0; n < kN; ++n) {
            const int32_t v = subQIfAbove(addQIfNegative(addQIfNegative(st.t.c[n]) + st.s2[i].c[n]));
            power2Round(v, st.t1.c[n], st.t0.c[n]);
        }
        packPlain(publicKey + 32 + i * L::t1Poly, st.t1, kT1Bits);
        packOffset(secretKey + L::t0At + i * L::t0Poly, st.t0, kD, kT0Offset);
    }
    shake256(secretKey + 64, 64, publicKey, L::publicKey);  // tr
    for (int j = 0; j < P::l; ++j) packOffset(secretKey + L::s1At + j * L::etaPoly, st.s1[j], P::etaBits, P::eta);
    for (int i = 0; i < P::k; ++i) packOffset(secretKey + L::s2At + i * L::etaPoly, st.s2[i], P::etaBits, P::eta);
}

// ---- Signing ----------------------------------------------------------------------------

template <class P>
struct SecretKey {
    uint8_t rho[32], key[32], tr[64];
    Poly s1[P::l], s2[P::k], t0[P::k];  // NTT domain
};

// skDecode followed by the transforms signing needs. Returns false when s1 or s2 carries a
// coefficient outside [-eta, eta]: such a key signs nothing that would ever verify.
template <class P>
bool decodeSecretKey(SecretKey<P>& sk, const uint8_t* in) {
    using L = Layout<P>;
    std::memcpy(sk.rho, in, 32);
    std::memcpy(sk.key, in + 32, 32);
    std::memcpy(sk.tr, in + 64, 64);
    int32_t outOfRange = 0;
    for (int j = 0; j < P::l; ++j) {
        unpackOffset(sk.s1[j], in + L::s1At + j * L::etaPoly, P::etaBits, P::eta);
        for (int n = 0; n < kN; ++n) outOfRange |= sk.s1[j].c[n] + P::eta;
        ntt(sk.s1[j]);
    }
    for (int i = 0; i < P::k; ++i) {
        unpackOffset(sk.s2[i], in + L::s2At + i * L::etaPoly, P::etaBits, P::eta);
        for (int n = 0; n < kN; ++n) outOfRange |= sk.s2[i].c[n] + P::eta;
        ntt(sk.s2[i]);
        unpackOffset(sk.t0[i], in + L::t0At + i * L::t0Poly, kD, kT0Offset);
        ntt(sk.t0[i]);
    }
    return (outOfRange >> 31) == 0;
}

template <class P>
struct SignState {
    SecretKey<P> sk;
    Poly a[P::k][P::l];
    uint8_t rhoSecond[64];
    Poly y[P::l], yHat[P::l], z[P::l], w[P::k], h[P::k];
    Poly c, tmp;
    uint8_t w1Encoded[P::k * Layout<P>::w1Poly];
    uint8_t ctilde[P::ctildeBytes];
};

template <class P>
void hintPack(uint8_t* out, const Poly (&h)[P::k]) {
    std::memset(out, 0, P::omega + P::k);
    int index = 0;
    for (int i = 0; i < P::k; ++i) {
        for (int n = 0; n < kN; ++n)
            if (h[i].c[n]) out[index++] = static_cast<uint8_t>(n);
        out[P::omega + i] = static_cast<uint8_t>(index);
    }
}

// ML-DSA.Sign_internal on a decoded key.
template <class P>
void signInternal(SignState<P>& st, const uint8_t mu[kMuBytes], const uint8_t rnd[kRndBytes],
                  uint8_t* signature) {
    using L = Layout<P>;
    using R = Rounding<P::gamma2>;
    expandMatrix<P>(st.a, st.sk.rho);
    {
        KeccakState s;
        shake256Init(&s);
        keccakAbsorb(&s, st.sk.key, 32);
        keccakAbsorb(&s, rnd, kRndBytes);
        keccakAbsorb(&s, mu, kMuBytes);
        keccakSqueeze(&s, st.rhoSecond, 64);
        keccakWipe(&s);
    }

    for (uint32_t kappa = 0;; kappa += P::l) {
        for (int j = 0; j < P::l; ++j) {
            sampleMask<P>(st.y[j], st.rhoSecond, static_cast<uint16_t>(kappa + j));
            st.yHat[j] = st.y[j];
            ntt(st.yHat[j]);
        }
        for (int i = 0; i < P::k; ++i) {
            Poly& w = st.w[i];
            std::memset(w.c, 0, sizeof w.c);
            for (int j = 0; j < P::l; ++j) pointwiseAccumulate(w, st.a[i][j], st.yHat[j]);
            invNttFromMontgomery(w);
            toCanonical(w);
            for (int n = 0; n < kN; ++n) st.tmp.c[n] = R::highBits(w.c[n]);
            packPlain(st.w1Encoded + i * L::w1Poly, st.tmp, P::w1Bits);
        }
        {
            KeccakState s;
            shake256Init(&s);
            keccakAbsorb(&s, mu, kMuBytes);
            keccakAbsorb(&s, st.w1Encoded, sizeof st.w1Encoded);
            keccakSqueeze(&s, st.ctilde, P::ctildeBytes);
            keccakWipe(&s);  // held the commitment of an attempt that may be rejected
        }
        sampleInBall<P>(st.c, st.ctilde);
        ntt(st.c);

        int32_t reject = 0;
        for (int j = 0; j < P::l; ++j) {
            pointwise(st.z[j], st.c, st.sk.s1[j]);
            invNttFromMontgomery(st.z[j]);
            toCentred(st.z[j]);
            for (int n = 0; n < kN; ++n) st.z[j].c[n] += st.y[j].c[n];
            reject |= exceedsNorm(st.z[j], P::gamma1 - P::beta);
        }
        if (reject) continue;

        for (int i = 0; i < P::k; ++i) {
            Poly& w = st.w[i];
            pointwise(st.tmp, st.c, st.sk.s2[i]);  // c*s2
            invNttFromMontgomery(st.tmp);
            toCentred(st.tmp);
            for (int n = 0; n < kN; ++n) {
                w.c[n] = subQIfAbove(addQIfNegative(w.c[n] - st.tmp.c[n]));  // w - c*s2
                int32_t r1, r0;
                R::decompose(w.c[n], r1, r0);
                reject |= (P::gamma2 - P::beta - 1 - absValue(r0)) >> 31;
            }
        }
        if (reject) continue;

        int32_t hints = 0;
        for (int i = 0; i < P::k; ++i) {
            const Poly& w = st.w[i];
            pointwise(st.tmp, st.c, st.sk.t0[i]);  // c*t0
            invNttFromMontgomery(st.tmp);
            toCentred(st.tmp);
            reject |= exceedsNorm(st.tmp, P::gamma2);
            for (int n = 0; n < kN; ++n) {
                // MakeHint(-c*t0, w - c*s2 + c*t0): do the high bits move when c*t0 is added?
                const int32_t moved = subQIfAbove(addQIfNegative(w.c[n] + st.tmp.c[n]));
                const uint32_t diff = static_cast<uint32_t>(R::highBits(w.c[n]) ^ R::highBits(moved));
                const int32_t hint = static_cast<int32_t>((diff | (0u - diff)) >> 31);
                st.h[i].c[n] = hint;
                hints += hint;
            }
        }
        reject |= (P::omega - hints) >> 31;
        if (reject) continue;

        std::memcpy(signature, st.ctilde, P::ctildeBytes);
        for (int j = 0; j < P::l; ++j)
            packOffset(signature + P::ctildeBytes + j * L::zPoly, st.z[j], P::gamma1Bits, P::gamma1);
        hintPack<P>(signature + P::ctildeBytes + P::l * L::zPoly, st.h);
        return;
    }
}

template <class P>
bool signMu(const uint8_t mu[kMuBytes], const uint8_t* secretKey, const uint8_t rnd[kRndBytes],
            uint8_t* signature) {
    WipedHeapObject<SignState<P>> state;
    SignState<P>& st = *state;
    if (!decodeSecretKey<P>(st.sk, secretKey)) return false;
    signInternal<P>(st, mu, rnd, signature);
    return true;
}

template <class P>
bool signMessage(const uint8_t* message, size_t messageLen, const uint8_t* context,
                 size_t contextLen, const uint8_t* secretKey, const uint8_t rnd[kRndBytes],
                 uint8_t* signature) {
    if (contextLen > 255) return false;
    uint8_t mu[kMuBytes];
    computeMu(mu, secretKey + 64, context, contextLen, message, messageLen);
    const bool ok = signMu<P>(mu, secretKey, rnd, signature);
    wipe(mu);
    return ok;
}

// ---- Verification (public data only) ----------------------------------------------------

template <class P>
bool hintUnpack(Poly (&h)[P::k], const uint8_t* in) {
    int index = 0;
    for (int i = 0; i < P::k; ++i) {
        std::memset(h[i].c, 0, sizeof h[i].c);
        const int limit = in[P::omega + i];
        if (limit < index || limit > P::omega) return false;
        const int first = index;
        for (; index < limit; ++index) {
            if (index > first && in[index - 1] >= in[index]) return false;
            h[i].c[in[index]] = 1;
        }
    }
    for (int i = index; i < P::omega; ++i)
        if (in[i] != 0) return false;
    return true;
}

template <class P>
bool verifyInternal(const uint8_t* publicKey, const uint8_t mu[kMuBytes], const uint8_t* signature) {
    using L = Layout<P>;
    using R = Rounding<P::gamma2>;
    struct State {
        Poly z[P::l], h[P::k];
        Poly c, a, t1, w;
        uint8_t w1Encoded[P::k * L::w1Poly];
        uint8_t ctilde[P::ctildeBytes];
    } st;

    for (int j = 0; j < P::l; ++j) {
        unpackOffset(st.z[j], signature + P::ctildeBytes + j * L::zPoly, P::gamma1Bits, P::gamma1);
        if (exceedsNorm(st.z[j], P::gamma1 - P::beta)) return false;
        ntt(st.z[j]);
    }
    if (!hintUnpack<P>(st.h, signature + P::ctildeBytes + P::l * L::zPoly)) return false;
    sampleInBall<P>(st.c, signature);
    ntt(st.c);

    for (int i = 0; i < P::k; ++i) {
        std::memset(st.w.c, 0, sizeof st.w.c);
        for (int j = 0; j < P::l; ++j) {
            sampleMatrixEntry(st.a, publicKey, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
            pointwiseAccumulate(st.w, st.a, st.z[j]);
        }
        unpackPlain(st.t1, publicKey + 32 + i * L::t1Poly, kT1Bits);
        for (int n = 0; n < kN; ++n) st.t1.c[n] <<= kD;
        ntt(st.t1);
        pointwise(st.a, st.c, st.t1);
        for (int n = 0; n < kN; ++n) st.w.c[n] -= st.a.c[n];
        invNttFromMontgomery(st.w);
        toCanonical(st.w);
        for (int n = 0; n < kN; ++n) st.w.c[n] = R::useHint(st.h[i].c[n], st.w.c[n]);
        packPlain(st.w1Encoded + i * L::w1Poly, st.w, P::w1Bits);
    }
    KeccakState s;
    shake256Init(&s);
    keccakAbsorb(&s, mu, kMuBytes);
    keccakAbsorb(&s, st.w1Encoded, sizeof st.w1Encoded);
    keccakSqueeze(&s, st.ctilde, P::ctildeBytes);
    return std::memcmp(st.ctilde, signature, P::ctildeBytes) == 0;
}

template <class P>
bool verifyMessage(const uint8_t* message, size_t messageLen, const uint8_t* context,
                   size_t contextLen, const uint8_t* signature, const uint8_t* publicKey) {
    if (contextLen > 255) return false;
    uint8_t tr[64], mu[kMuBytes];
    shake256(tr, sizeof tr, publicKey, Layout<P>::publicKey);
    computeMu(mu, tr, context, contextLen, message, messageLen);
    return verifyInternal<P>(publicKey, mu, signature);
}

// ---- Dispatch ---------------------------------------------------------------------------

template <class F>
decltype(auto) withParams(ParameterSet set, F&& f) {
    switch (set) {
    case ParameterSet::mlDsa44: return f(Params44{});
    case ParameterSet::mlDsa65: return f(Params65{});
    case ParameterSet::mlDsa87: break;
    }
    return f(Params87{});
}

}  // namespace

Sizes sizesOf(ParameterSet set) {
    return withParams(set, [](auto p) {
        using L = Layout<decltype(p)>;
        return Sizes{L::publicKey, L::secretKey, L::signature};
    });
}

bool systemEntropy(uint8_t* out, size_t len) {
    while (len > 0) {
        const size_t chunk = len < 256 ? len : 256;
        const ssize_t got = getrandom(out, chunk, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        len -= static_cast<size_t>(got);
    }
    return true;
}

void keyPairFromSeed(ParameterSet set, const uint8_t seed[kSeedBytes], uint8_t* publicKey,
                     uint8_t* secretKey) {
    withParams(set, [&](auto p) { keyGen<decltype(p)>(seed, publicKey, secretKey); });
}

bool signWithRandomness(ParameterSet set, const uint8_t* message, size_t messageLen,
                        const uint8_t* context, size_t contextLen, const uint8_t* secretKey,
                        const uint8_t rnd[kRndBytes], uint8_t* signature) {
    return withParams(set, [&](auto p) {
        return signMessage<decltype(p)>(message, messageLen, context, contextLen, secretKey, rnd,
                                        signature);
    });
}

bool signMuWithRandomness(ParameterSet set, const uint8_t mu[kMuBytes], const uint8_t* secretKey,
                          const uint8_t rnd[kRndBytes], uint8_t* signature) {
    return withParams(set,
                      [&](auto p) { return signMu<decltype(p)>(mu, secretKey, rnd, signature); });
}

bool verifyWithContext(ParameterSet set, const uint8_t* message, size_t messageLen,
                       const uint8_t* context, size_t contextLen, const uint8_t* signature,
                       size_t signatureLen, const uint8_t* publicKey, size_t publicKeyLen) {
    const Sizes sizes = sizesOf(set);
    if (signatureLen != sizes.signature || publicKeyLen != sizes.publicKey) return false;
    return withParams(set, [&](auto p) {
        return verifyMessage<decltype(p)>(message, messageLen, context, contextLen, signature,
                                          publicKey);
    });
}

bool verifyMu(ParameterSet set, const uint8_t mu[kMuBytes], const uint8_t* signature,
              size_t signatureLen, const uint8_t* publicKey, size_t publicKeyLen) {
    const Sizes sizes = sizesOf(set);
    if (signatureLen != sizes.signature || publicKeyLen != sizes.publicKey) return false;
    return withParams(set,
                      [&](auto p) { return verifyInternal<decltype(p)>(publicKey, mu, signature); });
}

int32_t generateKeyPair(ParameterSet set, EntropySource entropy, uint8_t* publicKey,
                        uint8_t* secretKey) {
    if (publicKey == nullptr || secretKey == nullptr) return LIBQUARN_ERR_NULL_POINTER;
    struct Working {
        uint8_t seed[kSeedBytes];
        uint8_t publicKey[kMaxPublicKey];
        uint8_t secretKey[kMaxSecretKey];
    } work;
    WipeOnExit wiper(work);
    if (!entropy(work.seed, sizeof work.seed)) return LIBQUARN_ERR_OPERATION_FAILED;
    keyPairFromSeed(set, work.seed, work.publicKey, work.secretKey);
    const Sizes sizes = sizesOf(set);
    std::memcpy(publicKey, work.publicKey, sizes.publicKey);
    std::memcpy(secretKey, work.secretKey, sizes.secretKey);
    return LIBQUARN_OK;
}

int32_t sign(ParameterSet set, EntropySource entropy, const uint8_t* message, size_t messageLen,
             const uint8_t* secretKey, uint8_t* signature, size_t* signatureLen) {
    if (message == nullptr || secretKey == nullptr || signature == nullptr || signatureLen == nullptr)
        return LIBQUARN_ERR_NULL_POINTER;
    return withParams(set, [&](auto p) -> int32_t {
        using P = decltype(p);
        WipedHeapObject<SignState<P>> state;
        SignState<P>& st = *state;
        if (!decodeSecretKey<P>(st.sk, secretKey)) return LIBQUARN_ERR_OPERATION_FAILED;
        uint8_t rnd[kRndBytes];
        WipeOnExit rndWiper(rnd);
        if (!entropy(rnd, sizeof rnd)) return LIBQUARN_ERR_OPERATION_FAILED;
        uint8_t mu[kMuBytes];
        WipeOnExit muWiper(mu);
        computeMu(mu, st.sk.tr, nullptr, 0, message, messageLen);
        signInternal<P>(st, mu, rnd, signature);
        *signatureLen = Layout<P>::signature;
        return LIBQUARN_OK;
    });
}

int32_t verify(ParameterSet set, const uint8_t* message, size_t messageLen,
               const uint8_t* signature, size_t signatureLen, const uint8_t* publicKey,
               int32_t* result) {
    if (message == nullptr || signature == nullptr || publicKey == nullptr || result == nullptr)
        return LIBQUARN_ERR_NULL_POINTER;
    const Sizes sizes = sizesOf(set);
    if (signatureLen > sizes.signature) return LIBQUARN_ERR_OPERATION_FAILED;
    // A shorter signature is refused outright: filling it up with zeros would let a
    // truncated signature whose tail was zero verify.
    const bool valid = signatureLen == sizes.signature &&
                       verifyWithContext(set, message, messageLen, nullptr, 0, signature,
                                         signatureLen, publicKey, sizes.publicKey);
    *result = valid ? 1 : 0;
    return LIBQUARN_OK;
}

}  // namespace ob::quarn::mldsa

using ob::quarn::mldsa::ParameterSet;
namespace mldsa = ob::quarn::mldsa;

extern "C" {

int32_t libquarn_mldsa44_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
    return mldsa::generateKeyPair(ParameterSet::mlDsa44, mldsa::systemEntropy, public_key, private_key);
}

int32_t libquarn_mldsa44_sign(const uint8_t* message, size_t message_len, const uint8_t* private_key,
                              uint8_t* signature, size_t* signature_len) {
    return mldsa::sign(ParameterSet::mlDsa44, mldsa::systemEntropy, message, message_len, private_key,
                       signature, signature_len);
}

int32_t libquarn_mldsa44_verify(const uint8_t* message, size_t message_len, const uint8_t* signature,
                                size_t signature_len, const uint8_t* public_key, int32_t* result) {
    return mldsa::verify(ParameterSet::mlDsa44, message, message_len, signature, signature_len,
                         public_key, result);
}

int32_t libquarn_mldsa65_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
    return mldsa::generateKeyPair(ParameterSet::mlDsa65, mldsa::systemEntropy, public_key, private_key);
}

int32_t libquarn_mldsa65_sign(const uint8_t* message, uint64_t message_len, const uint8_t* private_key,
                              uint8_t* signature, uint64_t* signature_len) {
    static_assert(sizeof(uint64_t) == sizeof(size_t));
    size_t written = 0;
    const int32_t status = mldsa::sign(ParameterSet::mlDsa65, mldsa::systemEntropy, message,
                                       static_cast<size_t>(message_len), private_key, signature,
                                       signature_len != nullptr ? &written : nullptr);
    if (status == LIBQUARN_OK) *signature_len = written;
    return status;
}

int32_t libquarn_mldsa65_verify(const uint8_t* message, uint64_t message_len, const uint8_t* signature,
                                uint64_t signature_len, const uint8_t* public_key, int32_t* result) {
    return mldsa::verify(ParameterSet::mlDsa65, message, static_cast<size_t>(message_len), signature,
                         static_cast<size_t>(signature_len), public_key, result);
}

int32_t libquarn_mldsa87_generate_keypair(uint8_t* public_key, uint8_t* private_key) {
    return mldsa::generateKeyPair(ParameterSet::mlDsa87, mldsa::systemEntropy, public_key, private_key);
}

int32_t libquarn_mldsa87_sign(const uint8_t* message, uint64_t message_len, const uint8_t* private_key,
                              uint8_t* signature, uint64_t* signature_len) {
    size_t written = 0;
    const int32_t status = mldsa::sign(ParameterSet::mlDsa87, mldsa::systemEntropy, message,
                                       static_cast<size_t>(message_len), private_key, signature,
                                       signature_len != nullptr ? &written : nullptr);
    if (status == LIBQUARN_OK) *signature_len = written;
    return status;
}

int32_t libquarn_mldsa87_verify(const uint8_t* message, uint64_t message_len, const uint8_t* signature,
                                uint64_t signature_len, const uint8_t* public_key, int32_t* result) {
    return mldsa::verify(ParameterSet::mlDsa87, message, static_cast<size_t>(message_len), signature,
                         static_cast<size_t>(signature_len), public_key, result);
}

}  // extern "C"
