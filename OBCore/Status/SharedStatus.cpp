#include "OBCore/Status/SharedStatus.h"

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Localization/Localized.h"

namespace ob {

namespace {
constexpr std::string_view kSync[] = {"OK", "SYNCING", "OFFLINE", "OUT_OF_QUOTA"};
constexpr std::string_view kSyncIcon[] = {"ic_sync_state_success", "ic_sync_state_inprogress", "ic_sync_state_offline",
                                          "ic_sync_state_offline"};
constexpr std::string_view kSyncStatus[] = {"Completed", "Waiting", "Offline", "Quota exceeded"};
constexpr std::string_view kDisplay[] = {"COMPLETED", "PROCESSING", "WAIT_FOR_SYNC", "OFFLINE"};
constexpr std::string_view kDisplayKey[] = {"dashboard.vault.sync.status.completed", "dashboard.vault.sync.status.processing",
                                            "dashboard.vault.sync.status.wait_for_sync", "dashboard.vault.sync.status.offline"};
constexpr std::string_view kDisplayIcon[] = {"ic_sync_state_success", "ic_sync_state_inprogress",
                                             "ic_sync_state_inprogress", "ic_sync_state_offline"};
constexpr std::string_view kPull[] = {"NONE", "WAITING", "PULLED", "ERROR", "INTEGRITY_FAILED"};
constexpr std::string_view kDecoration[] = {"NONE", "ENCRYPTING", "WAITING_SYNC", "SYNCING", "ERROR"};

template <class T, std::size_t N>
std::optional<T> lookup(const std::string_view (&table)[N], std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == raw) return static_cast<T>(i);
  return std::nullopt;
}

template <class T, std::size_t N>
const std::vector<T>& all() {
  static const std::vector<T> v = [] {
    std::vector<T> out;
    for (std::size_t i = 0; i < N; ++i) out.push_back(static_cast<T>(i));
    return out;
  }();
  return v;
}

template <class T, std::size_t N>
T decode(const std::string_view (&table)[N], const nlohmann::json& j, const char* type) {
  if (!j.is_string()) throw DecodingError(DecodingError::Code::typeMismatch, std::string(type) + ": expected a text");
  auto v = lookup<T>(table, j.get<std::string>());
  if (!v) throw DecodingError(DecodingError::Code::dataCorrupted,
                              std::string("Cannot initialize ") + type + " from invalid String value " + j.get<std::string>());
  return *v;
}
}  // namespace

std::string_view rawValue(VaultSyncState s) { return kSync[static_cast<int>(s)]; }
std::string_view rawValue(VaultDisplayStatus s) { return kDisplay[static_cast<int>(s)]; }
std::string_view rawValue(FileManifestPullStatus s) { return kPull[static_cast<int>(s)]; }
std::string_view rawValue(FileDecorationState s) { return kDecoration[static_cast<int>(s)]; }

template <>
std::optional<VaultSyncState> fromRawValue<VaultSyncState>(std::string_view raw) { return lookup<VaultSyncState>(kSync, raw); }
template <>
std::optional<VaultDisplayStatus> fromRawValue<VaultDisplayStatus>(std::string_view raw) {
  return lookup<VaultDisplayStatus>(kDisplay, raw);
}
template <>
std::optional<FileManifestPullStatus> fromRawValue<FileManifestPullStatus>(std::string_view raw) {
  return lookup<FileManifestPullStatus>(kPull, raw);
}
template <>
std::optional<FileDecorationState> fromRawValue<FileDecorationState>(std::string_view raw) {
  return lookup<FileDecorationState>(kDecoration, raw);
}

const std::vector<VaultSyncState>& allVaultSyncStates() { return all<VaultSyncState, std::size(kSync)>(); }
const std::vector<FileManifestPullStatus>& allFileManifestPullStatuses() { return all<FileManifestPullStatus, std::size(kPull)>(); }
const std::vector<FileDecorationState>& allFileDecorationStates() { return all<FileDecorationState, std::size(kDecoration)>(); }

std::string_view iconName(VaultSyncState s) { return kSyncIcon[static_cast<int>(s)]; }
std::string_view status(VaultSyncState s) { return kSyncStatus[static_cast<int>(s)]; }
std::string_view iconName(VaultDisplayStatus s) { return kDisplayIcon[static_cast<int>(s)]; }
std::string_view statusTextKey(VaultDisplayStatus s) { return kDisplayKey[static_cast<int>(s)]; }
std::string statusText(VaultDisplayStatus s) { return localized(std::string(statusTextKey(s))); }

void to_json(nlohmann::json& j, VaultSyncState s) { j = std::string(rawValue(s)); }
void from_json(const nlohmann::json& j, VaultSyncState& s) { s = decode<VaultSyncState>(kSync, j, "VaultSyncState"); }
void to_json(nlohmann::json& j, FileManifestPullStatus s) { j = std::string(rawValue(s)); }
void from_json(const nlohmann::json& j, FileManifestPullStatus& s) {
  s = decode<FileManifestPullStatus>(kPull, j, "FileManifestPullStatus");
}
void to_json(nlohmann::json& j, FileDecorationState s) { j = std::string(rawValue(s)); }
void from_json(const nlohmann::json& j, FileDecorationState& s) {
  s = decode<FileDecorationState>(kDecoration, j, "FileDecorationState");
}

}  // namespace ob
