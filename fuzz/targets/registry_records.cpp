// The vault registry's answer readers on arbitrary text: each either gives a record whose JSON
// form reads back equal, or refuses with `RecordDecodingError`.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBSync/API/RecordCoding.h"
#include "OBSync/Registry/OBSyncNetworkService.h"
#include "OBSync/Registry/RegistryRecords.h"
#include "OBSync/Registry/VaultListRecords.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class T>
void roundTrip(const nlohmann::json& j) {
  ob::fuzz::tolerate<ob::sync::RecordDecodingError>([&] {
    const auto r = j.get<T>();
    OB_FUZZ_CHECK(nlohmann::json(r).get<T>() == r);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::sync;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return 0;
  roundTrip<VaultCreationResponse>(j);
  roundTrip<RenameVaultResponse>(j);
  roundTrip<VaultListResponse>(j);
  roundTrip<VaultDeletionResponse>(j);
  roundTrip<ServerStatusResponse>(j);
  roundTrip<VaultUpdateResponse>(j);
  roundTrip<VaultSettings>(j);
  roundTrip<VaultInfo>(j);
  ob::fuzz::tolerate<RecordDecodingError>([&] {
    const auto r = VaultsResponseDTO::fromJSON(j);
    OB_FUZZ_CHECK(VaultsResponseDTO::fromJSON(nlohmann::json::parse(r.toJSON().dump())) == r);
    if (r.data && !r.data->empty()) (void)r.data->front().withUpdatedSettings("nothing", 5, false, std::nullopt);
  });
  ob::fuzz::tolerate<RecordDecodingError>([&] {
    (void)j.get<VaultListResponse>().vaultInfoList();
  });
  return 0;
}
