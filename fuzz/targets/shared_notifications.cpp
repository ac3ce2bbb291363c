// The shared-notification records another process writes into the shared folder, and the
// file-name filter of a scan. The first byte picks the reader; a record that decodes encodes
// again (or refuses, as for text that is not UTF-8) and, with a finite time, reads back equal.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace ob;

template <class Record>
void roundTrip(std::string_view text) {
  fuzz::tolerate<OBSharedNotificationError>([&] {
    const Record record = Record::decode(text);
    const std::string encoded = record.encode();
    if (std::isfinite(record.timestamp)) OB_FUZZ_CHECK(Record::decode(encoded) == record);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: roundTrip<VaultStateNotification>(text); break;
    case 1: roundTrip<FileChangeNotification>(text); break;
    case 2: roundTrip<FinderContextMenuNotification>(text); break;
    case 3: roundTrip<ForceSyncNotification>(text); break;
    default: {
      // "<own component>\n<file name>"
      const auto cut = text.find('\n');
      const std::string_view own = cut == std::string_view::npos ? std::string_view("host_app") : text.substr(0, cut);
      const std::string_view name = cut == std::string_view::npos ? text : text.substr(cut + 1);
      if (auto kind = SharedNotificationFiles::selectKind(own, name)) OB_FUZZ_CHECK(name.size() > own.size());
      (void)SharedNotificationFiles::escapedForLog(name);
    }
  }
  return 0;
}
