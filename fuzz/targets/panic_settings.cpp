// The panic settings update's answer and request bodies: strict on types, tolerant on
// presence. Whatever reads writes back to JSON that reads as the same value, and the derived
// values agree with what was read.
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "OBFeatures/Session/PanicSettingRecords.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::features;
  const nlohmann::json body = nlohmann::json::parse(data, data + size, nullptr, false);
  if (body.is_discarded()) return 0;

  std::optional<PanicSettingResponse> response;
  ob::fuzz::tolerate<nlohmann::json::exception, std::invalid_argument>(
      [&] { response = body.get<PanicSettingResponse>(); });
  if (response) {
    OB_FUZZ_CHECK(nlohmann::json(*response).get<PanicSettingResponse>() == *response);
    if (response->isSuccess()) OB_FUZZ_CHECK(response->status.has_value());
    if (response->userSetting()) OB_FUZZ_CHECK(response->data && !response->data->empty());
  }
  std::optional<PanicSettingRequest> request;
  ob::fuzz::tolerate<nlohmann::json::exception, std::invalid_argument>(
      [&] { request = body.get<PanicSettingRequest>(); });
  if (request) OB_FUZZ_CHECK(nlohmann::json(*request).get<PanicSettingRequest>() == *request);
  return 0;
}
