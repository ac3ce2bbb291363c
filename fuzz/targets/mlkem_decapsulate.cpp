// ML-KEM decapsulation on arbitrary keys and ciphertexts, all three parameter sets: never a
// crash or a sanitizer report; a refused key writes nothing; an accepted one gives the same
// secret twice.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/core/mlkem_internal.h"
#include "crypto/core/quarn_mlkem.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::quarn;
  FuzzedDataProvider in(data, size);
  const int set = in.ConsumeIntegralInRange<int>(0, 2);
  const MlKemLevel level = set == 0 ? MlKemLevel::mlkem512 : set == 1 ? MlKemLevel::mlkem768 : MlKemLevel::mlkem1024;
  const auto decaps = set == 0 ? libquarn_mlkem512_decapsulate
                      : set == 1 ? libquarn_mlkem768_decapsulate
                                 : libquarn_mlkem1024_decapsulate;
  const auto sz = mlkemSizes(level);
  std::vector<uint8_t> dk = in.ConsumeBytes<uint8_t>(sz.privateKey);
  dk.resize(sz.privateKey);
  std::vector<uint8_t> ct = in.ConsumeRemainingBytes<uint8_t>();
  ct.resize(sz.ciphertext);

  uint8_t ss[32], again[32];
  std::memset(ss, 0xA5, sizeof ss);
  const int32_t status = decaps(ct.data(), dk.data(), ss);
  OB_FUZZ_CHECK(status == LIBQUARN_OK || status == LIBQUARN_ERR_INVALID_INPUT);
  if (status != LIBQUARN_OK) {
    for (uint8_t b : ss) OB_FUZZ_CHECK(b == 0xA5);
    return 0;
  }
  OB_FUZZ_CHECK(decaps(ct.data(), dk.data(), again) == LIBQUARN_OK);
  OB_FUZZ_CHECK(std::memcmp(ss, again, sizeof ss) == 0);
  return 0;
}
