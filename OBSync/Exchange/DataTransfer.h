#pragma once
// The payload of one vault in a device-to-device transfer: its name, the data of its slots
// and its seed. The seed is key material: it lives in wiping buffers, is never logged or
// described, and its only text form is the JSON text that is encrypted at once into a
// data-exchange package (`toJSONText`, built in a wiping buffer). Names compare by Unicode
// canonical equivalence, case-sensitively. Values; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"

namespace ob::sync {

struct DataTransfer {
  std::string vaultName;
  std::vector<Bytes> slotData;
  SecureBytes vaultSeed;

  /// {"vault_name", "slot_data" (base64 texts), "vault_seed" (base64)}, in that order.
  SecureString toJSONText() const;
  /// The dictionary form: all three keys with the right types, every text strict base64 (one
  /// bad slot rejects the payload). The seed text in `dictionary` is left as it was given.
  static std::optional<DataTransfer> from(const nlohmann::json& dictionary);
  /// Parses `toJSONText`'s form; the parsed seed text is wiped before it is released.
  static std::optional<DataTransfer> fromJSONText(std::string_view text);

  bool isValid() const { return !vaultName.empty() && !slotData.empty() && !vaultSeed.empty(); }
  std::int64_t totalDataSize() const;

  static std::vector<DataTransfer> findDataTransfers(const std::vector<DataTransfer>& from, const std::string& vaultName);
  static std::vector<Bytes> getSlotDataList(const std::vector<DataTransfer>& from, const std::string& vaultName);
  /// Distinct names in ascending order of their NFC scalar values (upper case first).
  static std::vector<std::string> getUniqueVaultNames(const std::vector<DataTransfer>& from);
  /// Keyed by the NFC form of the name; each group in list order.
  static std::map<std::string, std::vector<DataTransfer>> groupByVaultName(const std::vector<DataTransfer>& transfers);
  static std::vector<Bytes> filterSlotData(const std::vector<Bytes>& from, const std::string& vaultName);
};

}  // namespace ob::sync
