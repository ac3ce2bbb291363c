#include "crypto/core/keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ob::quarn;

namespace {

std::string hex(const std::vector<uint8_t>& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::vector<uint8_t> patterned(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

std::vector<uint8_t> evpDigest(const EVP_MD* md, const std::vector<uint8_t>& in, size_t outLen) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<uint8_t> out(outLen);
    EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), in.data(), in.size()), 1);
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
        EXPECT_EQ(EVP_DigestFinalXOF(ctx.get(), out.data(), outLen), 1);
    } else {
        unsigned n = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), &n), 1);
        EXPECT_EQ(n, outLen);
    }
    return out;
}

struct Instance {
    const char* name;
    unsigned rate;
    uint8_t suffix;
    const EVP_MD* (*md)();
    size_t fixedOut;  // 0 for an extendable output
};

const Instance kInstances[] = {
    {"SHAKE128", kShake128Rate, kShakeSuffix, EVP_shake128, 0},
    {"SHAKE256", kShake256Rate, kShakeSuffix, EVP_shake256, 0},
    {"SHA3-256", kSha3_256Rate, kSha3Suffix, EVP_sha3_256, 32},
    {"SHA3-512", kSha3_512Rate, kSha3Suffix, EVP_sha3_512, 64},
};

}  // namespace

TEST(Keccak, KnownAnswers) {
    std::vector<uint8_t> out(16);
    shake128(out.data(), out.size(), nullptr, 0);
    EXPECT_EQ(hex(out), "7f9c2ba4e88f827d616045507605853e");

    out.resize(32);
    sha3_256(out.data(), nullptr, 0);
    EXPECT_EQ(hex(out), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");

    out.resize(64);
    const uint8_t abc[] = {'a', 'b', 'c'};
    sha3_512(out.data(), abc, 3);
    EXPECT_EQ(hex(out),
              "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
              "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");

    out.resize(32);
    shake256(out.data(), out.size(), nullptr, 0);
    EXPECT_EQ(hex(out), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
}

// Lengths around the rate boundaries, absorbed and squeezed in uneven pieces, against OpenSSL.
TEST(Keccak, MatchesOpenSslAcrossBlockBoundaries) {
    const size_t inLens[] = {0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 335, 336, 337, 1000};
    const size_t pieces[] = {1, 3, 7, 64, 200};
    for (const auto& inst : kInstances) {
        for (size_t inLen : inLens) {
            const auto in = patterned(inLen);
            const size_t outLen = inst.fixedOut ? inst.fixedOut : 500;
            const auto expected = evpDigest(inst.md(), in, outLen);
            for (size_t piece : pieces) {
                KeccakState s;
                keccakInit(&s, inst.rate, inst.suffix);
                for (size_t off = 0; off < inLen; off += piece)
                    keccakAbsorb(&s, in.data() + off, std::min(piece, inLen - off));
                std::vector<uint8_t> got(outLen);
                for (size_t off = 0; off < outLen; off += piece + 2)
                    keccakSqueeze(&s, got.data() + off, std::min(piece + 2, outLen - off));
                ASSERT_EQ(hex(got), hex(expected)) << inst.name << " in=" << inLen << " piece=" << piece;
            }
        }
    }
}

TEST(Keccak, SqueezeInOneCallEqualsManyCalls) {
    KeccakState a, b;
    shake128Init(&a);
    shake128Init(&b);
    std::vector<uint8_t> whole(3 * kShake128Rate + 5), split(whole.size());
    keccakSqueeze(&a, whole.data(), whole.size());
    keccakSqueeze(&b, split.data(), kShake128Rate);
    keccakSqueeze(&b, split.data() + kShake128Rate, 1);
    keccakSqueeze(&b, split.data() + kShake128Rate + 1, split.size() - kShake128Rate - 1);
    EXPECT_EQ(whole, split);
}
