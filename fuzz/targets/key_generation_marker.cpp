// The rekey marker beside a database ("<database>-keylock"), which any process sharing the
// file may have written: only the exact layout reads, and a state that reads writes back to
// the same bytes.
#include <cstdint>

#include "OBStorage/Database/Connection/KeyGenerationMarker.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  const ByteView bytes(data, size);
  if (auto state = KeyGenerationMarker::parse(bytes)) {
    const Bytes written = KeyGenerationMarker::serialize(*state);
    OB_FUZZ_CHECK(written == Bytes(data, data + size));
  }
  return 0;
}
