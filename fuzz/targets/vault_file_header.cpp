// The 32-byte vault file header read from arbitrary bytes: a VaultError or a header whose
// accessors all work and whose byte form, when valid, reads back the same.
#include <cstdint>

#include "OBSecurity/Format/VaultFileHeader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::security;
  try {
    const VaultFileHeader header = VaultFileHeader::from(ob::ByteView(data, size));
    (void)header.magicAsUInt32();
    (void)header.versionAsUInt16();
    (void)header.slotCountAsUInt16();
    (void)header.totalFileSize();
    (void)header.description();
    const bool intact = header.verifyIntegrity();
    if (header.isValid() && intact) {
      const ob::Bytes bytes = header.toData();
      OB_FUZZ_CHECK(bytes.size() == VaultFileHeader::headerSize);
      const VaultFileHeader again = VaultFileHeader::from(bytes);
      OB_FUZZ_CHECK(again.toData() == bytes);
    }
  } catch (const VaultError&) {
  }
  return 0;
}
