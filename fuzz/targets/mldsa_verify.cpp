// ML-DSA verification of arbitrary signatures, keys and messages, all three parameter sets,
// with signature lengths around the exact size: never a crash; the verdict is 0 or 1 and a
// signature of another length never verifies.
#include <cstdint>
#include <vector>

#include "crypto/core/quarn_mldsa.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int set = in.ConsumeIntegralInRange<int>(0, 2);
  const size_t pkLen = set == 0   ? LIBQUARN_MLDSA44_PUBLIC_KEY_BYTES
                       : set == 1 ? LIBQUARN_MLDSA65_PUBLIC_KEY_BYTES
                                  : LIBQUARN_MLDSA87_PUBLIC_KEY_BYTES;
  const size_t sigSize = set == 0   ? LIBQUARN_MLDSA44_SIGNATURE_BYTES
                         : set == 1 ? LIBQUARN_MLDSA65_SIGNATURE_BYTES
                                    : LIBQUARN_MLDSA87_SIGNATURE_BYTES;
  // Mostly the exact size, sometimes a little off either way.
  const int lengthDelta = in.ConsumeIntegralInRange<int>(-4, 4);
  const size_t sigLen = in.ConsumeBool() ? sigSize : sigSize + static_cast<size_t>(lengthDelta);
  std::vector<uint8_t> pk = in.ConsumeBytes<uint8_t>(pkLen);
  pk.resize(pkLen);
  std::vector<uint8_t> sig = in.ConsumeBytes<uint8_t>(sigLen);
  sig.resize(sigSize + 8);
  std::vector<uint8_t> msg = in.ConsumeRemainingBytes<uint8_t>();
  msg.push_back(0);  // never a null pointer, also for an empty message

  int32_t verdict = -1;
  int32_t status;
  if (set == 0)
    status = libquarn_mldsa44_verify(msg.data(), msg.size() - 1, sig.data(), sigLen, pk.data(), &verdict);
  else if (set == 1)
    status = libquarn_mldsa65_verify(msg.data(), msg.size() - 1, sig.data(), sigLen, pk.data(), &verdict);
  else
    status = libquarn_mldsa87_verify(msg.data(), msg.size() - 1, sig.data(), sigLen, pk.data(), &verdict);
  if (sigLen > sigSize) {
    OB_FUZZ_CHECK(status == LIBQUARN_ERR_OPERATION_FAILED);
    return 0;
  }
  OB_FUZZ_CHECK(status == LIBQUARN_OK);
  OB_FUZZ_CHECK(verdict == 0 || verdict == 1);
  if (sigLen != sigSize) OB_FUZZ_CHECK(verdict == 0);
  return 0;
}
