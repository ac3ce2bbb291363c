// ML-DSA known-answer tests: every case of the Wycheproof ML-DSA files and the accumulated
// tests over 100 seeds per parameter set.
#include "crypto/core/keccak.h"
#include "crypto/core/mldsa_internal.h"
#include "crypto/core/quarn_mldsa.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace ob::quarn;
using mldsa::ParameterSet;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const nlohmann::json& value) {
    Bytes out;
    if (!value.is_string()) return out;
    const std::string s = value.get<std::string>();
    out.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

nlohmann::json loadVectors(const std::string& name) {
    std::ifstream in(std::string(OB_TESTVECTORS_DIR) + "/wycheproof/" + name);
    EXPECT_TRUE(in.good()) << "missing vector file " << name;
    nlohmann::json j;
    if (in.good()) in >> j;
    return j;
}

// The flat interface's verification at each set, for the cases it can express.
int32_t publicVerify(ParameterSet set, const Bytes& msg, const Bytes& sig, const Bytes& pk,
                     int32_t* verdict) {
    const uint8_t empty = 0;
    const uint8_t* m = msg.empty() ? &empty : msg.data();
    const uint8_t* s = sig.empty() ? &empty : sig.data();
    switch (set) {
    case ParameterSet::mlDsa44: return libquarn_mldsa44_verify(m, msg.size(), s, sig.size(), pk.data(), verdict);
    case ParameterSet::mlDsa65: return libquarn_mldsa65_verify(m, msg.size(), s, sig.size(), pk.data(), verdict);
    case ParameterSet::mlDsa87: break;
    }
    return libquarn_mldsa87_verify(m, msg.size(), s, sig.size(), pk.data(), verdict);
}

struct SignFile {
    const char* name;
    ParameterSet set;
};

void PrintTo(const SignFile& f, std::ostream* os) { *os << f.name; }

class MlDsaWycheproofSign : public ::testing::TestWithParam<SignFile> {};

TEST_P(MlDsaWycheproofSign, EveryCase) {
    const auto [file, set] = GetParam();
    const mldsa::Sizes sizes = mldsa::sizesOf(set);
    const nlohmann::json doc = loadVectors(file);
    size_t cases = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes seed = fromHex(group["privateSeed"]);
        const Bytes expectedPk = fromHex(group["publicKey"]);
        Bytes pk(sizes.publicKey), sk(sizes.secretKey);
        const bool keyUsable = seed.size() == mldsa::kSeedBytes;
        if (keyUsable) {
            mldsa::keyPairFromSeed(set, seed.data(), pk.data(), sk.data());
            if (!expectedPk.empty()) {
                EXPECT_EQ(toHex(pk.data(), pk.size()), toHex(expectedPk.data(), expectedPk.size()));
            }
        }
        for (const auto& t : group["tests"]) {
            ++cases;
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + ": " + t["comment"].get<std::string>());
            const std::string result = t["result"];
            if (!keyUsable) {
                // A seed of any other length cannot form a key.
                EXPECT_EQ(result, "invalid");
                continue;
            }
            const Bytes msg = fromHex(t.value("msg", nlohmann::json()));
            const Bytes ctx = fromHex(t.value("ctx", nlohmann::json()));
            const Bytes expectedSig = fromHex(t["sig"]);
            Bytes rnd = fromHex(t.value("rnd", nlohmann::json()));
            if (rnd.empty()) rnd.assign(mldsa::kRndBytes, 0);
            ASSERT_EQ(rnd.size(), mldsa::kRndBytes);
            Bytes sig(sizes.signature, 0xAA);
            bool signedOk;
            if (t.contains("msg")) {
                signedOk = mldsa::signWithRandomness(set, msg.data(), msg.size(), ctx.data(), ctx.size(),
                                                     sk.data(), rnd.data(), sig.data());
            } else {
                const Bytes mu = fromHex(t["mu"]);
                ASSERT_EQ(mu.size(), mldsa::kMuBytes);
                signedOk = mldsa::signMuWithRandomness(set, mu.data(), sk.data(), rnd.data(), sig.data());
            }
            if (result == "invalid") {
                EXPECT_FALSE(signedOk);
                continue;
            }
            ASSERT_TRUE(signedOk);
            if (result == "valid") {
                EXPECT_EQ(toHex(sig.data(), sig.size()), toHex(expectedSig.data(), expectedSig.size()));
            }
            if (t.contains("mu")) {
                const Bytes mu = fromHex(t["mu"]);
                EXPECT_TRUE(mldsa::verifyMu(set, mu.data(), sig.data(), sig.size(), pk.data(), pk.size()));
            }
            if (t.contains("msg")) {
                EXPECT_TRUE(mldsa::verifyWithContext(set, msg.data(), msg.size(), ctx.data(), ctx.size(),
                                                     sig.data(), sig.size(), pk.data(), pk.size()));
                if (ctx.empty()) {
                    int32_t verdict = -1;
                    EXPECT_EQ(publicVerify(set, msg, sig, pk, &verdict), LIBQUARN_OK);
                    EXPECT_EQ(verdict, 1);
                }
            }
        }
    }
    EXPECT_EQ(cases, doc["numberOfTests"].get<size_t>());
}

INSTANTIATE_TEST_SUITE_P(AllSets, MlDsaWycheproofSign,
                         ::testing::Values(SignFile{"mldsa_44_sign_seed_test.json", ParameterSet::mlDsa44},
                                           SignFile{"mldsa_65_sign_seed_test.json", ParameterSet::mlDsa65},
                                           SignFile{"mldsa_87_sign_seed_test.json", ParameterSet::mlDsa87}),
                         [](const auto& info) { return std::string(info.param.name).substr(6, 2); });

class MlDsaWycheproofVerify : public ::testing::TestWithParam<SignFile> {};

TEST_P(MlDsaWycheproofVerify, EveryCase) {
    const auto [file, set] = GetParam();
    const mldsa::Sizes sizes = mldsa::sizesOf(set);
    const nlohmann::json doc = loadVectors(file);
    size_t cases = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes pk = fromHex(group["publicKey"]);
        for (const auto& t : group["tests"]) {
            ++cases;
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + ": " + t["comment"].get<std::string>());
            const std::string result = t["result"];
            const Bytes msg = fromHex(t["msg"]);
            const Bytes ctx = fromHex(t.value("ctx", nlohmann::json()));
            const Bytes sig = fromHex(t["sig"]);
            const bool ok = mldsa::verifyWithContext(set, msg.data(), msg.size(), ctx.data(), ctx.size(),
                                                     sig.data(), sig.size(), pk.data(), pk.size());
            if (result == "valid") {
                EXPECT_TRUE(ok);
            } else if (result == "invalid") {
                EXPECT_FALSE(ok);
            }

            // The flat interface: empty context and a key of the exact size only (its callers
            // check key sizes before calling).
            if (!ctx.empty() || pk.size() != sizes.publicKey) continue;
            int32_t verdict = 7;
            const int32_t status = publicVerify(set, msg, sig, pk, &verdict);
            if (sig.size() > sizes.signature) {
                EXPECT_EQ(status, LIBQUARN_ERR_OPERATION_FAILED);
                EXPECT_EQ(verdict, 7);
            } else {
                EXPECT_EQ(status, LIBQUARN_OK);
                EXPECT_EQ(verdict, ok ? 1 : 0);
            }
        }
    }
    EXPECT_EQ(cases, doc["numberOfTests"].get<size_t>());
}

INSTANTIATE_TEST_SUITE_P(AllSets, MlDsaWycheproofVerify,
                         ::testing::Values(SignFile{"mldsa_65_verify_test.json", ParameterSet::mlDsa65},
                                           SignFile{"mldsa_87_verify_test.json", ParameterSet::mlDsa87}),
                         [](const auto& info) { return std::string(info.param.name).substr(6, 2); });

struct AccumulatedCase {
    ParameterSet set;
    const char* name;
    const char* expected;
};

void PrintTo(const AccumulatedCase& c, std::ostream* os) { *os << "ML-DSA-" << c.name; }

class MlDsaAccumulated : public ::testing::TestWithParam<AccumulatedCase> {};

// Seeds come from SHAKE128 of the empty string; public keys and signatures of the empty
// message (empty context, rnd all zero) feed a second SHAKE128 whose first 32 bytes are
// compared.
TEST_P(MlDsaAccumulated, HundredSeeds) {
    const AccumulatedCase& param = GetParam();
    const mldsa::Sizes sizes = mldsa::sizesOf(param.set);
    KeccakState source, sink;
    shake128Init(&source);
    shake128Init(&sink);
    uint8_t first[16];
    keccakSqueeze(&source, first, sizeof first);
    ASSERT_EQ(toHex(first, sizeof first), "7f9c2ba4e88f827d616045507605853e");
    shake128Init(&source);

    Bytes pk(sizes.publicKey), sk(sizes.secretKey), sig(sizes.signature);
    const uint8_t rnd[mldsa::kRndBytes] = {};
    const uint8_t emptyMessage = 0;
    for (int i = 0; i < 100; ++i) {
        uint8_t seed[mldsa::kSeedBytes];
        keccakSqueeze(&source, seed, sizeof seed);
        mldsa::keyPairFromSeed(param.set, seed, pk.data(), sk.data());
        keccakAbsorb(&sink, pk.data(), pk.size());
        ASSERT_TRUE(mldsa::signWithRandomness(param.set, &emptyMessage, 0, nullptr, 0, sk.data(), rnd, sig.data()));
        keccakAbsorb(&sink, sig.data(), sig.size());
        int32_t verdict = 0;
        ASSERT_EQ(publicVerify(param.set, {}, sig, pk, &verdict), LIBQUARN_OK);
        ASSERT_EQ(verdict, 1) << "case " << i;
    }
    uint8_t digest[32];
    keccakSqueeze(&sink, digest, sizeof digest);
    EXPECT_EQ(toHex(digest, sizeof digest), param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    AllSets, MlDsaAccumulated,
    ::testing::Values(
        AccumulatedCase{ParameterSet::mlDsa44, "44", "d51148e1f9f4fa1a723a6cf42e25f2a99eb5c1b378b3d2dbbd561b1203beeae4"},
        AccumulatedCase{ParameterSet::mlDsa65, "65", "8358a1843220194417cadbc2651295cd8fc65125b5a5c1a239a16dc8b57ca199"},
        AccumulatedCase{ParameterSet::mlDsa87, "87", "8c3ad714777622b8f21ce31bb35f71394f23bc0fcf3c78ace5d608990f3b061b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
