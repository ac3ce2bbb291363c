// The sync server's chunk, content-hash, sync-status and request readers on arbitrary text: each either
// returns a record whose JSON form reads back equal, or raises `RecordDecodingError`.
#include <cstdint>
#include <string_view>

#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/SyncStatusRecords.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const ob::sync::RecordDecodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::sync;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  tolerate([&] {
    const auto r = ChunkByManifestResponseDTO::decode(body);
    // The "items" form is never read back, so compare through the envelope.
    ojson envelope = ojson::object();
    envelope["data"] = r.toJSON()["items"];
    OB_FUZZ_CHECK(ChunkByManifestResponseDTO::fromJSON(envelope) == r);
  });
  tolerate([&] {
    const auto r = ContentHashesResponseDTO::decode(body);
    OB_FUZZ_CHECK(ContentHashesResponseDTO::fromJSON(r.toJSON()) == r);
  });
  tolerate([&] {
    const auto r = SyncStatusByVaultResponseDTO::decode(body);
    OB_FUZZ_CHECK(SyncStatusByVaultResponseDTO::fromJSON(r.toJSON()) == r);
  });
  tolerate([&] {
    const auto j = parseBody(body);
    tolerate([&] {
      const auto r = ChunkByManifestRequestDTO::fromJSON(j);
      OB_FUZZ_CHECK(ChunkByManifestRequestDTO::fromJSON(r.toJSON()) == r);
    });
    tolerate([&] {
      const auto r = ContentHashesRequestDTO::fromJSON(j);
      OB_FUZZ_CHECK(ContentHashesRequestDTO::fromJSON(r.toJSON()) == r);
    });
  });
  return 0;
}
