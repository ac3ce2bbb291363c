// The manifest write and query readers on arbitrary text: each tolerant answer either returns
// a record whose JSON form reads back equal or raises `RecordDecodingError`; the submit answer
// never fails once the text is JSON.
#include <cstdint>
#include <string_view>

#include "OBSync/API/ManifestQueryRecords.h"
#include "OBSync/API/ManifestWriteRecords.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const ob::sync::RecordDecodingError&) {
  }
}

template <class R>
void roundTrip(const ob::sync::ojson& j) {
  tolerate([&] {
    const auto r = R::fromJSON(j);
    OB_FUZZ_CHECK(R::fromJSON(r.toJSON()) == r);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::sync;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  tolerate([&] {
    const auto j = parseBody(body);
    const auto submit = ManifestSubmitResponseDTO::fromJSON(j);  // must not throw
    OB_FUZZ_CHECK(ManifestSubmitResponseDTO::fromJSON(submit.toJSON()) == submit);
    roundTrip<ManifestDraftCreateResponseDTO>(j);
    roundTrip<UploadGenerateURLResponseDTO>(j);
    roundTrip<ManifestQueryResponseDTO>(j);
    roundTrip<ManifestDraftCreateRequestDTO>(j);
    roundTrip<UploadGenerateURLRequestDTO>(j);
    roundTrip<ManifestSubmitRequestDTO>(j);
    roundTrip<AbortRequest>(j);
    roundTrip<ManifestByVersionChangeRequestDTO>(j);
    roundTrip<ManifestByIdRequestDTO>(j);
    roundTrip<ManifestByParentRequestDTO>(j);
  });
  return 0;
}
