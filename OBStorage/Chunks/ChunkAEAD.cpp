#include "OBStorage/Chunks/ChunkAEAD.h"

#include "OBCore/Logging/AppLogger.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"

namespace ob {

Bytes ChunkAEAD::aad(std::string_view chunkName) { return toBytes(view(chunkName)); }

Bytes ChunkAEAD::encrypt(ByteView plaintext, ByteView key, std::string_view chunkName) {
  return AESCBindgen::encrypt(plaintext, key, aad(chunkName));
}

SecureBytes ChunkAEAD::decrypt(ByteView sealed, ByteView key, std::string_view chunkName) {
  try {
    return AESCBindgen::decrypt(sealed, key, aad(chunkName));
  } catch (const LibQuarnCBindgenError& e) {
    // The older form differs only in its tag; any other refusal would repeat itself.
    if (e.code() != LibQuarnCBindgenError::Code::decryptionFailed || chunkName.empty()) throw;
  }
  Log().debug("Chunk AAD path failed for " + std::string(chunkName) + "; trying legacy no-AAD fallback",
              CustomLogCategory("com.ombrix.storage", "ChunkAEAD"), "OBStorage/ChunkAEAD",
              "decrypt(_:key:chunkName:)", __LINE__);
  return AESCBindgen::decrypt(sealed, key);
}

}  // namespace ob
