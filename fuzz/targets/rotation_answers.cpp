// The rotation client's readers of server answers on arbitrary bytes: the rotation listing and
// rotation answer decoders either read a record or throw, and the error-code and quota-size
// readers never throw.
#include <cstdint>
#include <exception>

#include "OBSync/API/ServerHashVerification.h"
#include "OBSync/Rotation/DEKRotationAPIClient.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::sync;
  const ob::Bytes body(data, data + size);
  (void)quotaSizeFromResponseData(body);
  (void)errorCodeOf(ob::network::OBErrorDetail(ob::network::OBNetworkError::clientError(402), 402, body));
  const auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return 0;
  try {
    const auto r = j.get<RotationsQueryResponse>();
    nlohmann::json back = r;
    const auto again = back.get<RotationsQueryResponse>();
    OB_FUZZ_CHECK(again.data == r.data && again.total == r.total);
  } catch (const std::exception&) {
  }
  try {
    const auto r = j.get<RotationResponse>();
    nlohmann::json back = r;
    const auto again = back.get<RotationResponse>();
    OB_FUZZ_CHECK(again.data == r.data && again.status == r.status && again.message == r.message);
  } catch (const std::exception&) {
  }
  return 0;
}
