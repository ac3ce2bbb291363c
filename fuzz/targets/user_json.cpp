// The account service's JSON answers the user layer decodes (user info, the token's claims,
// workspaces, settings, quota, key lookups, recovery requests, vault configurations). The
// first byte picks the decoder; the rest is JSON. A decoder returns a value or raises its
// own refusal (a JSON type or key error, or the layer's decoding errors).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBFeatures/User/Guideline.h"
#include "OBFeatures/User/Settings.h"
#include "OBFeatures/User/SmallRecords.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/UserInfo.h"
#include "OBFeatures/User/UserKeys.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBFeatures/User/Workspace.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  using namespace ob::features;
  if (size == 0) return 0;
  const uint8_t which = data[0];
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  auto run = [](auto&& f) {
    fuzz::tolerate<nlohmann::json::exception, DecodingError, std::invalid_argument, VaultConfigError, DatabaseError,
                   SQLCipherError>(f);
  };
  switch (which % 13) {
    case 0: run([&] { (void)UserInfoResponse::fromJSON(j); }); break;
    case 1:
      run([&] { (void)UserInfoJWTDTO::fromJSON(j); });
      (void)UserInfoJWTDTO::fromJSONData(bytes);
      break;
    case 2:
      run([&] { (void)WorkspaceDTO::fromJSON(j); });
      (void)WorkspaceDTO::fromJSONData(bytes);
      break;
    case 3: run([&] { (void)MySettingResponse::fromJSON(j); }); break;
    case 4: run([&] { (void)MyGuidelineCompleteResponse::fromJSON(j); }); break;
    case 5: run([&] { (void)QuotaInfo::fromJSON(j); }); break;
    case 6: run([&] { (void)UserKeyQueryResponse::fromJSON(j); }); break;
    case 7: run([&] { (void)UserKeySearchResponse::fromJSON(j); }); break;
    case 8: run([&] { (void)RecoveryKeyRequestResponse::fromJSON(j); }); break;
    case 9: run([&] { (void)VaultConfig::fromJSON(j).toJSON(); }); break;
    case 10: run([&] { (void)Workspace::fromJSON(j, false); }); break;
    case 11: run([&] { (void)Workspace::fromJSON(j, true); }); break;
    default:
      run([&] { (void)UserSetting::fromJSON(j).toJSON(); });
      run([&] { (void)WorkspaceSetting::fromJSON(j); });
  }
  return 0;
}
