// The service's JSON envelope around every answer, decoded and taken apart by `fromWrapped`
// under an arbitrary HTTP status. Input: two status bytes, then the body.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Response/GenericAPIResponse.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace ob::network;

template <class T>
void takeApart(const nlohmann::json& body, std::int64_t status) {
  std::optional<GenericAPIResponse<T>> envelope;
  ob::fuzz::tolerate<nlohmann::json::exception>([&] { envelope = body.get<GenericAPIResponse<T>>(); });
  if (envelope) {
    (void)unwrap(*envelope);
    nlohmann::json again = *envelope;
    OB_FUZZ_CHECK(again.at("status") == envelope->status);
  }
  OBResponseMetadata metadata(status, {}, 0, std::string("https://x/y"), std::string("GET"), std::nullopt);
  const OBNetworkResponse<GenericAPIResponse<T>> wrapped(envelope, metadata, std::nullopt);
  const auto out = fromWrapped(wrapped, "https://x/y", "GET");
  if (out.isSuccess()) OB_FUZZ_CHECK(out.data.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::int64_t status = (data[0] << 8 | data[1]) % 700;
  const nlohmann::json body = nlohmann::json::parse(data + 2, data + size, nullptr, false);
  if (body.is_discarded()) return 0;
  takeApart<nlohmann::json>(body, status);
  takeApart<std::vector<std::string>>(body, status);
  takeApart<std::map<std::string, std::int64_t>>(body, status);
  return 0;
}
