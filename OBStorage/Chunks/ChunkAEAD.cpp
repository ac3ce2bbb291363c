#include "OBStorage/Chunks/ChunkAEAD.h"

#include "OBCore/Logging/AppLogger.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"

namespace ob {

Bytes ChunkAEAD::aad(std::string_view chunkName) { return toBytes(view(chunkName)); }

Bytes ChunkAEAD::encrypt(ByteView plaintext, ByteView key, std::string_view chunkName) {
  Bytes sealed(plaintext.size() + AESCBindgen::overhead, 0);
  sealed.resize(encryptInto(plaintext, key, chunkName, sealed));
  return sealed;
}

SecureBytes ChunkAEAD::decrypt(ByteView sealed, ByteView key, std::string_view chunkName) {
  // The same refusals as the opening itself, before a buffer is sized from the input.
  if (key.size() != AESCBindgen::keySize) throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::invalidKey);
  if (sealed.size() < AESCBindgen::overhead) throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::invalidInput);
  SecureBytes plain(sealed.size() - AESCBindgen::overhead, 0);
  plain.resize(decryptInto(sealed, key, chunkName, plain));
  return plain;
}

std::size_t ChunkAEAD::encryptInto(ByteView plaintext, ByteView key, std::string_view chunkName,
                                   std::span<std::uint8_t> out) {
  return AESCBindgen::encryptInto(plaintext, key, view(chunkName), out);
}

std::size_t ChunkAEAD::decryptInto(ByteView sealed, ByteView key, std::string_view chunkName,
                                   std::span<std::uint8_t> out) {
  try {
    return AESCBindgen::decryptInto(sealed, key, view(chunkName), out);
  } catch (const LibQuarnCBindgenError& e) {
    // The older form differs only in its tag; any other refusal would repeat itself.
    if (e.code() != LibQuarnCBindgenError::Code::decryptionFailed || chunkName.empty()) throw;
  }
  Log().debug("Chunk AAD path failed for " + std::string(chunkName) + "; trying legacy no-AAD fallback",
              CustomLogCategory("com.ombrix.storage", "ChunkAEAD"), "OBStorage/ChunkAEAD",
              "decrypt(_:key:chunkName:)", __LINE__);
  return AESCBindgen::decryptInto(sealed, key, out);
}

}  // namespace ob
