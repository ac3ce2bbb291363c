// Names found in a slot's "Data" folder, which other processes and users may write: only a
// part name of the exact form reads, its chunk name parses back, and both write back to the
// same text.
#include <cstdint>
#include <string>

#include "OmbrixFileProvider/Core/ItemCreation.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  using namespace ob::fileprovider;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = parseChunkName(text)) {
    OB_FUZZ_CHECK(!parsed->first.empty() && parsed->first.find('/') == std::string::npos);
    OB_FUZZ_CHECK(parsed->second >= 0 && parsed->second <= 0xFFFFFFFFLL);
    OB_FUZZ_CHECK(chunkName(parsed->first, parsed->second) == text);
  }
  if (auto name = chunkNameOfPartFile(text)) {
    OB_FUZZ_CHECK(parseChunkName(*name).has_value());
    OB_FUZZ_CHECK(chunkPartFileName(*name) == text);
  }
  return 0;
}
