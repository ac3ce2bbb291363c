#pragma once
// States shared by several subsystems. Each case has a fixed upper-case raw text, the form
// stored in the databases and written by the coders: it must never change. Decoding any
// other text throws `DecodingError` (dataCorrupted).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ob {

enum class VaultSyncState { ok, syncing, offline, outOfQuota };
enum class VaultDisplayStatus { completed, processing, waitForSync, offline };
enum class FileManifestPullStatus { none, waiting, pulled, error, integrityFailed };
enum class FileDecorationState { none, encrypting, waitingSync, syncing, error };

std::string_view rawValue(VaultSyncState s);
std::string_view rawValue(VaultDisplayStatus s);
std::string_view rawValue(FileManifestPullStatus s);
std::string_view rawValue(FileDecorationState s);

template <class T>
std::optional<T> fromRawValue(std::string_view raw);
template <>
std::optional<VaultSyncState> fromRawValue<VaultSyncState>(std::string_view raw);
template <>
std::optional<VaultDisplayStatus> fromRawValue<VaultDisplayStatus>(std::string_view raw);
template <>
std::optional<FileManifestPullStatus> fromRawValue<FileManifestPullStatus>(std::string_view raw);
template <>
std::optional<FileDecorationState> fromRawValue<FileDecorationState>(std::string_view raw);

const std::vector<VaultSyncState>& allVaultSyncStates();
const std::vector<FileManifestPullStatus>& allFileManifestPullStatuses();
const std::vector<FileDecorationState>& allFileDecorationStates();

std::string_view iconName(VaultSyncState s);
/// Fixed English text (not looked up).
std::string_view status(VaultSyncState s);
std::string_view iconName(VaultDisplayStatus s);
std::string_view statusTextKey(VaultDisplayStatus s);
/// The localised text of the status, looked up on every call.
std::string statusText(VaultDisplayStatus s);

void to_json(nlohmann::json& j, VaultSyncState s);
void from_json(const nlohmann::json& j, VaultSyncState& s);
void to_json(nlohmann::json& j, FileManifestPullStatus s);
void from_json(const nlohmann::json& j, FileManifestPullStatus& s);
void to_json(nlohmann::json& j, FileDecorationState s);
void from_json(const nlohmann::json& j, FileDecorationState& s);

}  // namespace ob
