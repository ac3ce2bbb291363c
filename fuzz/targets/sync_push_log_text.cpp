// What the push cycle makes of a server answer before logging it. Properties: nothing throws;
// the text stays within 4 KiB plus its truncation note; the address filter only removes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "OBSync/Engine/SyncEnginePushText.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ob::sync::detail;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string body = loggableBody(ob::ByteView(data, size));
  OB_FUZZ_CHECK(body.size() <= kLoggedBodyLimit + 64);
  OB_FUZZ_CHECK(withoutAddressSecrets(text).size() <= text.size());
  return 0;
}
