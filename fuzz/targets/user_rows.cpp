// The user layer's row readers on an arbitrary row: the columns of the user, workspace,
// setting and vault-configuration tables, each absent or holding text (often JSON: the
// workspaces list, the setting lists, the editable panic actions), an integer, a real, a
// Boolean or a blob. A reader returns a record or raises its own refusal.
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBFeatures/User/Settings.h"
#include "OBFeatures/User/User.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBFeatures/User/Workspace.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace ob;
using namespace ob::features;

template <class T>
void addColumns(std::set<std::string>& names) {
  for (const std::string& definition : T::tableSchema()) names.insert(definition.substr(0, definition.find(' ')));
}

const std::vector<std::string>& columnNames() {
  static const std::vector<std::string> names = [] {
    std::set<std::string> all;
    addColumns<User>(all);
    addColumns<Workspace>(all);
    addColumns<UserSetting>(all);
    addColumns<WorkspaceSetting>(all);
    addColumns<MySettingData>(all);
    addColumns<VaultConfig>(all);
    return std::vector<std::string>(all.begin(), all.end());
  }();
  return names;
}

// JSON-looking texts make the list and object columns reach their readers more often.
const char* const kFragments[] = {"[]", "{}", "[\"a\",\"b\"]", "{\"a\":1}", "[{\"id\":\"w\"}]", "null", "\"x\"", "1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto& names = columnNames();
  DatabaseRow row;
  while (in.remaining_bytes() > 0) {
    const std::string& column = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: row.erase(column); break;
      case 1: row[column] = in.ConsumeRandomLengthString(96); break;
      case 2: row[column] = in.ConsumeIntegral<std::int64_t>(); break;
      case 3: row[column] = in.ConsumeFloatingPoint<double>(); break;
      case 4: row[column] = in.ConsumeBool(); break;
      case 5: {
        const std::string b = in.ConsumeRandomLengthString(32);
        row[column] = Bytes(b.begin(), b.end());
        break;
      }
      default: row[column] = std::string(kFragments[in.ConsumeIntegralInRange<size_t>(0, 7)]);
    }
  }
  auto run = [](auto&& f) {
    fuzz::tolerate<nlohmann::json::exception, DecodingError, std::invalid_argument, VaultConfigError, DatabaseError,
                   SQLCipherError>(f);
  };
  run([&] { (void)User::fromDatabaseRow(row); });
  run([&] { (void)Workspace::fromDatabaseRow(row); });
  run([&] { (void)UserSetting::fromDatabaseRow(row).toDatabaseValues(); });
  run([&] { (void)WorkspaceSetting::fromDatabaseRow(row).toDatabaseValues(); });
  run([&] { (void)MySettingData::fromDatabaseRow(row); });
  run([&] { (void)VaultConfig::fromDatabaseRow(row).toDatabaseValues(); });
  return 0;
}
