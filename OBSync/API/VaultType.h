#pragma once
// The kinds of vault a manifest client can serve; each selects the path prefix of its endpoints.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ob::sync {

enum class VaultType { myVault, sharedVault, driveShare };

/// "my_vault", "shared_vault" or "drive_share".
std::string_view rawValue(VaultType type);
/// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<VaultType> vaultTypeFromRawValue(std::string_view raw);
/// "", "share-with-me/" or "drive-share-with-me/".
std::string_view urlPrefix(VaultType type);

void to_json(nlohmann::json& j, VaultType type);
void from_json(const nlohmann::json& j, VaultType& type);

}  // namespace ob::sync
