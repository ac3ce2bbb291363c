// The vector paths against the portable ones on arbitrary input: BLAKE3 in every backend this
// processor runs (all three modes, extendable output), and ML-KEM key generation,
// encapsulation and decapsulation with the AVX2 transforms on and off.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/core/blake3_impl.h"
#include "crypto/core/mlkem_internal.h"
#include "crypto/core/mlkem_poly.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace ob::quarn;

Bytes blake3With(blake3::Backend backend, int mode, const uint8_t key[32], const Bytes& input, size_t outLen) {
  blake3::Hasher h = mode == 0   ? blake3::Hasher(backend)
                     : mode == 1 ? blake3::Hasher::keyed(key, backend)
                                 : blake3::Hasher::deriveKey("ombrix fuzz context", 19, backend);
  h.update(input.data(), input.size());
  Bytes out(outLen);
  h.finalize(out.data(), out.size());
  return out;
}

struct KemRun {
  Bytes ek, dk, ct, ss, ssForeign;
  int32_t encapsStatus;
};

KemRun kemRun(MlKemLevel level, const uint8_t seed[64], const uint8_t m[32], const Bytes& foreignCt) {
  const auto sz = mlkemSizes(level);
  KemRun r{Bytes(sz.publicKey), Bytes(sz.privateKey), Bytes(sz.ciphertext), Bytes(32), Bytes(32), 0};
  mlkemKeyGenFromSeed(level, seed, r.ek.data(), r.dk.data());
  r.encapsStatus = mlkemEncapsulateWithMessage(level, r.ek.data(), m, r.ct.data(), r.ss.data());
  Bytes ct = foreignCt;
  ct.resize(sz.ciphertext);
  mlkemDecapsulate(level, ct.data(), r.dk.data(), r.ssForeign.data());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool kem = in.ConsumeBool();
  if (!kem) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    const size_t outLen = in.ConsumeIntegralInRange<size_t>(1, 300);
    Bytes key = in.ConsumeBytes<uint8_t>(32);
    key.resize(32);
    // Long inputs matter most here (the kernels hash many chunks at once): repeat the tail.
    const size_t repeat = in.ConsumeIntegralInRange<size_t>(1, 64);
    const Bytes tail = in.ConsumeRemainingBytes<uint8_t>();
    Bytes input;
    for (size_t i = 0; i < repeat; ++i) input.insert(input.end(), tail.begin(), tail.end());
    const Bytes reference = blake3With(blake3::Backend::portable, mode, key.data(), input, outLen);
    for (auto b : {blake3::Backend::sse41, blake3::Backend::avx2, blake3::Backend::avx512}) {
      if (!blake3::backendAvailable(b)) continue;
      OB_FUZZ_CHECK(blake3With(b, mode, key.data(), input, outLen) == reference);
    }
    return 0;
  }

  const int set = in.ConsumeIntegralInRange<int>(0, 2);
  const MlKemLevel level = set == 0 ? MlKemLevel::mlkem512 : set == 1 ? MlKemLevel::mlkem768 : MlKemLevel::mlkem1024;
  Bytes seed = in.ConsumeBytes<uint8_t>(64);
  seed.resize(64);
  Bytes m = in.ConsumeBytes<uint8_t>(32);
  m.resize(32);
  const Bytes foreignCt = in.ConsumeRemainingBytes<uint8_t>();
  if (!mlkem::vectorPathAvailable()) return 0;
  mlkem::setVectorPathAllowed(true);
  const KemRun fast = kemRun(level, seed.data(), m.data(), foreignCt);
  mlkem::setVectorPathAllowed(false);
  const KemRun portable = kemRun(level, seed.data(), m.data(), foreignCt);
  mlkem::setVectorPathAllowed(true);
  OB_FUZZ_CHECK(fast.ek == portable.ek && fast.dk == portable.dk);
  OB_FUZZ_CHECK(fast.encapsStatus == portable.encapsStatus);
  OB_FUZZ_CHECK(fast.ct == portable.ct && fast.ss == portable.ss);
  OB_FUZZ_CHECK(fast.ssForeign == portable.ssForeign);
  return 0;
}
