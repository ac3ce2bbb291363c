// The constant-time rounding and the NTT checked against their plain definitions.
#include "crypto/core/mldsa_poly.h"

#include <gtest/gtest.h>

#include <random>

using namespace ob::quarn::mldsa;

namespace {

// Decompose written straight from its definition, with % and branches.
void referenceDecompose(int32_t r, int32_t gamma2, int32_t& r1, int32_t& r0) {
    const int32_t alpha = 2 * gamma2;
    r0 = r % alpha;
    if (r0 > alpha / 2) r0 -= alpha;
    if (r - r0 == kQ - 1) {
        r1 = 0;
        r0 -= 1;
    } else {
        r1 = (r - r0) / alpha;
    }
}

template <int32_t Gamma2>
void expectDecomposeMatchesDefinition() {
    for (int32_t r = 0; r < kQ; ++r) {
        int32_t r1, r0, e1, e0;
        Rounding<Gamma2>::decompose(r, r1, r0);
        referenceDecompose(r, Gamma2, e1, e0);
        if (r1 != e1 || r0 != e0) {
            FAIL() << "gamma2 " << Gamma2 << " r " << r << ": got (" << r1 << ", " << r0
                   << ") want (" << e1 << ", " << e0 << ")";
        }
    }
}

}  // namespace

TEST(MlDsaArithmetic, DecomposeMatchesDefinitionForEveryResidue) {
    expectDecomposeMatchesDefinition<(kQ - 1) / 88>();
    expectDecomposeMatchesDefinition<(kQ - 1) / 32>();
}

TEST(MlDsaArithmetic, Power2RoundMatchesDefinitionForEveryResidue) {
    for (int32_t r = 0; r < kQ; ++r) {
        int32_t r1, r0;
        power2Round(r, r1, r0);
        int32_t e0 = r % (1 << kD);
        if (e0 > (1 << (kD - 1))) e0 -= 1 << kD;
        if (r0 != e0 || r1 != (r - e0) >> kD) FAIL() << "r " << r;
    }
}

TEST(MlDsaArithmetic, UseHintRecoversHighBitsOfTheUnshiftedValue) {
    // For |z| <= gamma2, UseHint(MakeHint(z, r), r) == HighBits(r + z).
    using R = Rounding<(kQ - 1) / 32>;
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const int32_t r = static_cast<int32_t>(rng() % kQ);
        const int32_t z = static_cast<int32_t>(rng() % (2 * R::kAlpha / 2 + 1)) - R::kAlpha / 2;
        const int32_t shifted = subQIfAbove(addQIfNegative(r + z));
        const int32_t hint = R::highBits(r) != R::highBits(shifted);
        ASSERT_EQ(R::useHint(hint, r), R::highBits(shifted)) << r << " " << z;
    }
}

TEST(MlDsaArithmetic, NttProductEqualsNegacyclicSchoolbookProduct) {
    std::mt19937 rng(1);
    for (int round = 0; round < 4; ++round) {
        Poly a, b;
        for (int i = 0; i < kN; ++i) {
            a.c[i] = static_cast<int32_t>(rng() % kQ);
            b.c[i] = static_cast<int32_t>(rng() % (2 * (1 << 19))) - (1 << 19);
        }
        int64_t expected[kN] = {};
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < kN; ++j) {
                const int64_t prod = static_cast<int64_t>(a.c[i]) * b.c[j] % kQ;
                if (i + j < kN) expected[i + j] += prod;
                else expected[i + j - kN] -= prod;
            }
        Poly ah = a, bh = b, product;
        ntt(ah);
        ntt(bh);
        pointwise(product, ah, bh);
        invNttFromMontgomery(product);
        toCanonical(product);
        for (int i = 0; i < kN; ++i) {
            const int64_t want = ((expected[i] % kQ) + kQ) % kQ;
            ASSERT_EQ(product.c[i], want) << "coefficient " << i;
        }
    }
}
