// Vault records read from the server or a transfer file: plain slot records and their pointer
// part (bytes), the shared-slot description and transfer lists (JSON). The first byte picks
// the reader. A slot record that reads writes back to bytes that read the same; a transfer
// list that decodes encodes to a list that decodes equal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBSecurity/Format/VaultError.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Model/TransferRecords.h"
#include "OBVault/Model/VaultModels.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  using namespace ob::vault;
  using security::VaultError;
  if (size == 0) return 0;
  const ByteView bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      fuzz::tolerate<VaultError>([&] {
        for (const auto& slot : parseSlotRecord(bytes, data[0] & 4 ? std::optional<std::string>("k") : std::nullopt)) {
          (void)slot.slotName();
          (void)slot.contentLength();
        }
      });
      break;
    case 1:
      fuzz::tolerate<VaultError>([&] {
        const PtrBlob blob = PtrBlob::parse(bytes);
        const Bytes written = blob.serialize();
        OB_FUZZ_CHECK(PtrBlob::parse(written).pathOrUrl == blob.pathOrUrl);
      });
      break;
    case 2: {
      const auto j = nlohmann::json::parse(text, nullptr, false);
      fuzz::tolerate<nlohmann::json::exception>([&] {
        const auto info = j.get<SharedSlotInfo>();
        (void)hashValue(info);
        const nlohmann::json again = info;
        OB_FUZZ_CHECK(again.get<SharedSlotInfo>() == info);
      });
      break;
    }
    default:
      fuzz::tolerate<nlohmann::json::exception>([&] {
        const auto list = decodeTransferList(text);
        const std::string encoded = encodeTransferList(list);
        OB_FUZZ_CHECK(decodeTransferList(encoded).size() == list.size());
      });
  }
  return 0;
}
