// The vault services' readers of outside input: the gen-id answer, the stored lock-out
// records, the vault record as JSON, as a response and as a database row, and a server
// rotation. The first byte picks the reader; a record that reads is written in a form that
// reads back to the same text.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBVault/IdPool/OBVaultOfflineIdsService.h"
#include "OBVault/Model/Vault.h"
#include "OBVault/Rotation/DEKRotationMessages.h"
#include "OBVault/Services/VaultUnlockService.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace ob;
using namespace ob::vault;

void vaultRow(FuzzedDataProvider& in) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const std::string& definition : Vault::tableSchema()) all.push_back(definition.substr(0, definition.find(' ')));
    return all;
  }();
  DatabaseRow row;
  while (in.remaining_bytes() > 0) {
    const std::string& column = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: row.erase(column); break;
      case 1: row[column] = in.ConsumeRandomLengthString(96); break;
      case 2: row[column] = in.ConsumeIntegral<std::int64_t>(); break;
      case 3: row[column] = in.ConsumeFloatingPoint<double>(); break;
      default: row[column] = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32)); break;
    }
  }
  fuzz::tolerate<RecordError, VaultDecodingError, SQLCipherError, DecodingError, nlohmann::json::exception,
                 std::invalid_argument>([&] {
    const Vault v = Vault::fromDatabaseRow(row);
    (void)v.toDatabaseValues();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  switch (data[0] % 6) {
    case 0:
      if (auto r = VaultIdGenerationResponse::decode(text)) (void)r->toDomainItems();
      break;
    case 1:
      if (json.is_discarded()) break;
      if (auto attempts = decodeSecurityAttempts(json)) {
        const auto again = decodeSecurityAttempts(encodeSecurityAttempts(*attempts));
        OB_FUZZ_CHECK(again && again->size() == attempts->size());
      }
      break;
    case 2:
      if (json.is_discarded()) break;
      fuzz::tolerate<VaultDecodingError, DecodingError, nlohmann::json::exception, std::invalid_argument>([&] {
        const nlohmann::json once = json.get<Vault>();
        const nlohmann::json twice = once.get<Vault>();
        OB_FUZZ_CHECK(once.dump() == twice.dump());
      });
      break;
    case 3:
      if (json.is_discarded()) break;
      fuzz::tolerate<VaultDecodingError, DecodingError, nlohmann::json::exception, std::invalid_argument>([&] {
        const nlohmann::json once = json.get<VaultResponse>();
        const nlohmann::json twice = once.get<VaultResponse>();
        OB_FUZZ_CHECK(once.dump() == twice.dump());
      });
      break;
    case 4:
      if (json.is_discarded()) break;
      fuzz::tolerate<DecodingError, nlohmann::json::exception, std::invalid_argument>([&] {
        const auto r = ServerVaultRotation::fromJson(json);
        (void)r.toJson().dump();
      });
      break;
    default: {
      FuzzedDataProvider in(data + 1, size - 1);
      vaultRow(in);
      break;
    }
  }
  return 0;
}
