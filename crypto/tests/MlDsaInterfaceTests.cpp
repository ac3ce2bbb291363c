// The flat ML-DSA functions: sizes, statuses, what is written on failure, hedging, and the
// refusal of truncated signatures.
#include "crypto/core/keccak.h"
#include "crypto/core/mldsa_internal.h"
#include "crypto/core/mldsa_poly.h"
#include "crypto/core/quarn_mldsa.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace ob::quarn;
using mldsa::ParameterSet;

namespace {

using Bytes = std::vector<uint8_t>;

using KeyGenFn = int32_t (*)(uint8_t*, uint8_t*);
using SignFn = int32_t (*)(const uint8_t*, size_t, const uint8_t*, uint8_t*, size_t*);
using VerifyFn = int32_t (*)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, int32_t*);

struct Api {
    const char* name;
    ParameterSet set;
    size_t publicKey, secretKey, signature;
    int eta, etaBits, omega, k, l;
    KeyGenFn keyGen;
    SignFn sign;
    VerifyFn verify;
};

// The 65/87 functions take 64-bit lengths; adapt them to one shape for the table.
template <int32_t (*F)(const uint8_t*, uint64_t, const uint8_t*, uint8_t*, uint64_t*)>
int32_t signAdapter(const uint8_t* m, size_t ml, const uint8_t* sk, uint8_t* sig, size_t* sl) {
    uint64_t len = sl ? *sl : 0;
    const int32_t status = F(m, ml, sk, sig, sl ? &len : nullptr);
    if (sl) *sl = static_cast<size_t>(len);
    return status;
}
template <int32_t (*F)(const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, int32_t*)>
int32_t verifyAdapter(const uint8_t* m, size_t ml, const uint8_t* s, size_t sl, const uint8_t* pk, int32_t* r) {
    return F(m, ml, s, sl, pk, r);
}

const Api kApis[] = {
    {"44", ParameterSet::mlDsa44, 1312, 2560, 2420, 2, 3, 80, 4, 4, libquarn_mldsa44_generate_keypair,
     libquarn_mldsa44_sign, libquarn_mldsa44_verify},
    {"65", ParameterSet::mlDsa65, 1952, 4032, 3309, 4, 4, 55, 6, 5, libquarn_mldsa65_generate_keypair,
     signAdapter<libquarn_mldsa65_sign>, verifyAdapter<libquarn_mldsa65_verify>},
    {"87", ParameterSet::mlDsa87, 2592, 4896, 4627, 2, 3, 75, 8, 7, libquarn_mldsa87_generate_keypair,
     signAdapter<libquarn_mldsa87_sign>, verifyAdapter<libquarn_mldsa87_verify>},
};

// Readable test names in CTest instead of the bytes of the parameter.
void PrintTo(const Api& api, std::ostream* os) { *os << "ML-DSA-" << api.name; }

bool failingEntropy(uint8_t*, size_t) { return false; }

class MlDsaInterface : public ::testing::TestWithParam<Api> {
protected:
    void SetUp() override {
        const Api& api = GetParam();
        pk.assign(api.publicKey, 0);
        sk.assign(api.secretKey, 0);
        ASSERT_EQ(api.keyGen(pk.data(), sk.data()), LIBQUARN_OK);
    }

    Bytes signOnce(const Bytes& msg) {
        const Api& api = GetParam();
        Bytes sig(api.signature, 0);
        size_t len = 12345;
        const uint8_t empty = 0;
        EXPECT_EQ(api.sign(msg.empty() ? &empty : msg.data(), msg.size(), sk.data(), sig.data(), &len), LIBQUARN_OK);
        EXPECT_EQ(len, api.signature);
        return sig;
    }

    int32_t verdictFor(const Bytes& msg, const uint8_t* sig, size_t sigLen, const Bytes& key) {
        int32_t verdict = -1;
        const uint8_t empty = 0;
        EXPECT_EQ(GetParam().verify(msg.empty() ? &empty : msg.data(), msg.size(), sig, sigLen, key.data(), &verdict),
                  LIBQUARN_OK);
        return verdict;
    }

    Bytes pk, sk;
};

TEST_P(MlDsaInterface, HedgedSignaturesVerifyAndAnyFlippedBitFails) {
    const Api& api = GetParam();
    const Bytes msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Bytes sig1 = signOnce(msg);
    const Bytes sig2 = signOnce(msg);
    EXPECT_NE(sig1, sig2);
    EXPECT_EQ(verdictFor(msg, sig1.data(), sig1.size(), pk), 1);
    EXPECT_EQ(verdictFor(msg, sig2.data(), sig2.size(), pk), 1);

    Bytes badMsg = msg;
    badMsg[3] ^= 0x01;
    EXPECT_EQ(verdictFor(badMsg, sig1.data(), sig1.size(), pk), 0);
    for (size_t at : {size_t{0}, api.signature / 2, api.signature - 1}) {
        Bytes badSig = sig1;
        badSig[at] ^= 0x10;
        EXPECT_EQ(verdictFor(msg, badSig.data(), badSig.size(), pk), 0) << "signature byte " << at;
    }
    for (size_t at : {size_t{5}, api.publicKey - 1}) {
        Bytes badPk = pk;
        badPk[at] ^= 0x01;
        EXPECT_EQ(verdictFor(msg, sig1.data(), sig1.size(), badPk), 0) << "public key byte " << at;
    }
}

// The flat functions sign and verify the pure form with an empty context only: a signature
// under a context, or over the bare message without the two prefix bytes, does not verify.
TEST_P(MlDsaInterface, OtherMessageFormsDoNotVerify) {
    const Api& api = GetParam();
    const Bytes msg = {'f', 'o', 'r', 'm'};
    const uint8_t rnd[mldsa::kRndBytes] = {};
    const uint8_t context[3] = {'c', 't', 'x'};
    Bytes sig(api.signature);
    ASSERT_TRUE(mldsa::signWithRandomness(api.set, msg.data(), msg.size(), context, sizeof context, sk.data(), rnd,
                                          sig.data()));
    EXPECT_EQ(verdictFor(msg, sig.data(), sig.size(), pk), 0);

    uint8_t mu[mldsa::kMuBytes];
    KeccakState h;
    shake256Init(&h);
    keccakAbsorb(&h, sk.data() + 64, 64);  // tr
    keccakAbsorb(&h, msg.data(), msg.size());
    keccakSqueeze(&h, mu, sizeof mu);
    ASSERT_TRUE(mldsa::signMuWithRandomness(api.set, mu, sk.data(), rnd, sig.data()));
    EXPECT_TRUE(mldsa::verifyMu(api.set, mu, sig.data(), sig.size(), pk.data(), pk.size()));
    EXPECT_EQ(verdictFor(msg, sig.data(), sig.size(), pk), 0);

    ASSERT_TRUE(mldsa::signWithRandomness(api.set, msg.data(), msg.size(), nullptr, 0, sk.data(), rnd, sig.data()));
    EXPECT_EQ(verdictFor(msg, sig.data(), sig.size(), pk), 1);
}

TEST_P(MlDsaInterface, EmptyMessageSignsAndVerifies) {
    const Bytes sig = signOnce({});
    EXPECT_EQ(verdictFor({}, sig.data(), sig.size(), pk), 1);
    EXPECT_EQ(verdictFor({'x'}, sig.data(), sig.size(), pk), 0);
}

TEST_P(MlDsaInterface, StatusConditions) {
    const Api& api = GetParam();
    const Bytes msg = {1, 2, 3};
    const Bytes sig = signOnce(msg);
    Bytes outPk(api.publicKey, 0x5A), outSk(api.secretKey, 0x5A), outSig(api.signature, 0x5A);
    size_t outLen = 77;
    int32_t verdict = 77;
    const uint8_t* m = msg.data();
    const uint8_t* s = sig.data();

    struct Row {
        std::string what;
        std::function<int32_t()> call;
        int32_t status;
    };
    const std::vector<Row> rows = {
        {"keygen null public key", [&] { return api.keyGen(nullptr, outSk.data()); }, LIBQUARN_ERR_NULL_POINTER},
        {"keygen null private key", [&] { return api.keyGen(outPk.data(), nullptr); }, LIBQUARN_ERR_NULL_POINTER},
        {"sign null message, length 0", [&] { return api.sign(nullptr, 0, sk.data(), outSig.data(), &outLen); },
         LIBQUARN_ERR_NULL_POINTER},
        {"sign null key", [&] { return api.sign(m, 3, nullptr, outSig.data(), &outLen); }, LIBQUARN_ERR_NULL_POINTER},
        {"sign null signature", [&] { return api.sign(m, 3, sk.data(), nullptr, &outLen); }, LIBQUARN_ERR_NULL_POINTER},
        {"sign null length", [&] { return api.sign(m, 3, sk.data(), outSig.data(), nullptr); },
         LIBQUARN_ERR_NULL_POINTER},
        {"verify null message, length 0", [&] { return api.verify(nullptr, 0, s, sig.size(), pk.data(), &verdict); },
         LIBQUARN_ERR_NULL_POINTER},
        {"verify null signature", [&] { return api.verify(m, 3, nullptr, sig.size(), pk.data(), &verdict); },
         LIBQUARN_ERR_NULL_POINTER},
        {"verify null key", [&] { return api.verify(m, 3, s, sig.size(), nullptr, &verdict); },
         LIBQUARN_ERR_NULL_POINTER},
        {"verify null verdict", [&] { return api.verify(m, 3, s, sig.size(), pk.data(), nullptr); },
         LIBQUARN_ERR_NULL_POINTER},
        {"verify signature one byte too long", [&] { return api.verify(m, 3, s, sig.size() + 1, pk.data(), &verdict); },
         LIBQUARN_ERR_OPERATION_FAILED},
        {"verify huge signature length", [&] { return api.verify(m, 3, s, SIZE_MAX, pk.data(), &verdict); },
         LIBQUARN_ERR_OPERATION_FAILED},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.status) << row.what;
    }
    // None of the refused calls wrote anything.
    EXPECT_EQ(outPk, Bytes(api.publicKey, 0x5A));
    EXPECT_EQ(outSk, Bytes(api.secretKey, 0x5A));
    EXPECT_EQ(outSig, Bytes(api.signature, 0x5A));
    EXPECT_EQ(outLen, 77u);
    EXPECT_EQ(verdict, 77);

    // Shorter signatures are status 0 with verdict 0, down to length 0.
    for (size_t len : {size_t{0}, size_t{2000}, api.signature - 1}) {
        EXPECT_EQ(verdictFor(msg, s, len, pk), 0) << "length " << len;
    }
}

TEST_P(MlDsaInterface, FailingEntropySourceIsReportedAndWritesNothing) {
    const Api& api = GetParam();
    Bytes outPk(api.publicKey, 0x5A), outSk(api.secretKey, 0x5A), outSig(api.signature, 0x5A);
    size_t outLen = 77;
    EXPECT_EQ(mldsa::generateKeyPair(api.set, failingEntropy, outPk.data(), outSk.data()),
              LIBQUARN_ERR_OPERATION_FAILED);
    const uint8_t msg[1] = {9};
    EXPECT_EQ(mldsa::sign(api.set, failingEntropy, msg, 1, sk.data(), outSig.data(), &outLen),
              LIBQUARN_ERR_OPERATION_FAILED);
    EXPECT_EQ(outPk, Bytes(api.publicKey, 0x5A));
    EXPECT_EQ(outSk, Bytes(api.secretKey, 0x5A));
    EXPECT_EQ(outSig, Bytes(api.signature, 0x5A));
    EXPECT_EQ(outLen, 77u);
}

// A key with s1 = s2 = t0 = 0 and t1 = 0 is consistent (t = A*0 + 0) and its signatures carry
// no hints, so their last omega + k bytes are zero. Cutting those bytes off must not verify,
// although filling the cut signature up with zeros would restore a valid one.
TEST_P(MlDsaInterface, TruncatedSignatureWithZeroTailNeverVerifies) {
    const Api& api = GetParam();
    Bytes zeroPk(api.publicKey, 0), zeroSk(api.secretKey, 0);
    for (int i = 0; i < 32; ++i) zeroPk[i] = zeroSk[i] = static_cast<uint8_t>(i + 1);  // rho
    for (int i = 32; i < 64; ++i) zeroSk[i] = static_cast<uint8_t>(3 * i);            // K
    shake256(zeroSk.data() + 64, 64, zeroPk.data(), zeroPk.size());                    // tr
    mldsa::Poly zero{};
    uint8_t* at = zeroSk.data() + 128;
    for (int i = 0; i < api.l + api.k; ++i, at += 32 * api.etaBits) mldsa::packOffset(at, zero, api.etaBits, api.eta);
    for (int i = 0; i < api.k; ++i, at += 32 * mldsa::kD) mldsa::packOffset(at, zero, mldsa::kD, 1 << (mldsa::kD - 1));
    ASSERT_EQ(static_cast<size_t>(at - zeroSk.data()), api.secretKey);

    const Bytes msg = {'t', 'a', 'i', 'l'};
    Bytes sig(api.signature, 0);
    size_t len = 0;
    ASSERT_EQ(api.sign(msg.data(), msg.size(), zeroSk.data(), sig.data(), &len), LIBQUARN_OK);
    const size_t tail = static_cast<size_t>(api.omega + api.k);
    ASSERT_EQ(Bytes(sig.end() - static_cast<long>(tail), sig.end()), Bytes(tail, 0));
    EXPECT_EQ(verdictFor(msg, sig.data(), sig.size(), zeroPk), 1);
    for (size_t cut : {size_t{1}, tail / 2, tail}) {
        EXPECT_EQ(verdictFor(msg, sig.data(), sig.size() - cut, zeroPk), 0) << "cut " << cut;
    }
}

TEST_P(MlDsaInterface, SecretKeyWithOutOfRangeCoefficients) {
    // No signature such a key makes would ever verify: every set refuses it, writing nothing.
    const Api& api = GetParam();
    const size_t s1At = 128, s2At = s1At + static_cast<size_t>(api.l) * 32 * api.etaBits;
    const uint8_t msg[1] = {1};
    for (size_t at : {s1At, s2At, s2At + static_cast<size_t>(api.k) * 32 * api.etaBits - 1}) {
        Bytes bad = sk;
        // Every field of this byte set to all ones: eta - (2^bits - 1) < -eta.
        bad[at] = 0xFF;
        Bytes sig(api.signature, 0x5A);
        size_t len = 77;
        EXPECT_EQ(api.sign(msg, 1, bad.data(), sig.data(), &len), LIBQUARN_ERR_OPERATION_FAILED) << "byte " << at;
        EXPECT_EQ(sig, Bytes(api.signature, 0x5A));
        EXPECT_EQ(len, 77u);
    }
}

// Signing keeps its large working state off the stack: a thread with a 64 KiB stack signs.
TEST_P(MlDsaInterface, SignsOnASmallStack) {
    const Api& api = GetParam();
    struct Job {
        const Api* api;
        const Bytes* sk;
        Bytes sig;
        size_t len = 0;
        int32_t status = -100;
    } job{&api, &sk, Bytes(api.signature, 0)};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      const uint8_t msg[3] = {'s', 't', 'k'};
                      j->status = j->api->sign(msg, sizeof msg, j->sk->data(), j->sig.data(), &j->len);
                      return nullptr;
                  },
                  &job),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(job.status, LIBQUARN_OK);
    EXPECT_EQ(verdictFor({'s', 't', 'k'}, job.sig.data(), job.len, pk), 1);
}

INSTANTIATE_TEST_SUITE_P(AllSets, MlDsaInterface, ::testing::ValuesIn(kApis),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
