// Manifest ids and chunk names from the service, as they become staging directories and
// chunk files: a sanitised name is always one safe path component, and the name checks never
// let a separator or NUL through.
#include <cstdint>
#include <string>
#include <string_view>

#include "OBSync/Staging/ChunkStagingArea.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ob::sync::ChunkStagingArea;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = ChunkStagingArea::sanitizePathComponent(text);
  OB_FUZZ_CHECK(ChunkStagingArea::isSafeChunkFileName(name));
  OB_FUZZ_CHECK(name.find_first_not_of('.') != std::string::npos);
  OB_FUZZ_CHECK(name.size() <= size + 1);
  // Sanitising is idempotent: a sanitised name is left as it is.
  OB_FUZZ_CHECK(ChunkStagingArea::sanitizePathComponent(name) == name);
  if (ChunkStagingArea::isSafeChunkFileName(text)) {
    OB_FUZZ_CHECK(text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos);
    OB_FUZZ_CHECK(text != "." && text != "..");
  }
  if (ChunkStagingArea::isSafePrefixName(text)) {
    OB_FUZZ_CHECK(text.size() <= 128 && ChunkStagingArea::isSafeChunkFileName(text));
  }
  return 0;
}
