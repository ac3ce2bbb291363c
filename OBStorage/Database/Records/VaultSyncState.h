#pragma once
// A vault slot's sync state, stored and coded as its raw text. Defined here until the core
// module offers it; the raw texts are fixed.

#include <optional>
#include <string>
#include <string_view>

namespace ob {

enum class VaultSyncState { ok, syncing, offline, outOfQuota };

inline std::string rawValue(VaultSyncState s) {
  switch (s) {
    case VaultSyncState::ok: return "OK";
    case VaultSyncState::syncing: return "SYNCING";
    case VaultSyncState::offline: return "OFFLINE";
    case VaultSyncState::outOfQuota: return "OUT_OF_QUOTA";
  }
  return "OFFLINE";
}

inline std::optional<VaultSyncState> vaultSyncStateFromRaw(std::string_view raw) {
  if (raw == "OK") return VaultSyncState::ok;
  if (raw == "SYNCING") return VaultSyncState::syncing;
  if (raw == "OFFLINE") return VaultSyncState::offline;
  if (raw == "OUT_OF_QUOTA") return VaultSyncState::outOfQuota;
  return std::nullopt;
}

}  // namespace ob
