#include "OBSync/API/VaultType.h"

#include "OBSync/API/RecordCoding.h"

namespace ob::sync {

std::string_view rawValue(VaultType type) {
  switch (type) {
    case VaultType::myVault: return "my_vault";
    case VaultType::sharedVault: return "shared_vault";
    case VaultType::driveShare: return "drive_share";
  }
  return "my_vault";
}

std::optional<VaultType> vaultTypeFromRawValue(std::string_view raw) {
  for (auto t : {VaultType::myVault, VaultType::sharedVault, VaultType::driveShare}) {
    if (raw == rawValue(t)) return t;
  }
  return std::nullopt;
}

std::string_view urlPrefix(VaultType type) {
  switch (type) {
    case VaultType::myVault: return "";
    case VaultType::sharedVault: return "share-with-me/";
    case VaultType::driveShare: return "drive-share-with-me/";
  }
  return "";
}

void to_json(nlohmann::json& j, VaultType type) { j = std::string(rawValue(type)); }

void from_json(const nlohmann::json& j, VaultType& type) {
  if (!j.is_string()) throw RecordDecodingError("vault type is not a text");
  auto t = vaultTypeFromRawValue(j.get_ref<const std::string&>());
  if (!t) throw RecordDecodingError("unknown vault type");
  type = *t;
}

}  // namespace ob::sync
