#pragma once
// Sealing and opening of one chunk of a file's content.
//
// AES-256-GCM under the file's 32-byte data-encryption key, a fresh random nonce per sealing,
// and the chunk's name (its UTF-8 bytes, unchanged) as additional authenticated data. The
// sealed form is nonce (12) || ciphertext || tag (16), with no header. Chunks sealed by
// earlier versions bound no name: when the tag does not verify under the name, opening tries
// once more without additional data. Only a tag mismatch leads to that second attempt; a bad
// key or a too-short input is reported at once. Stateless, any thread; errors are the crypto
// library's `LibQuarnCBindgenError`.

#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct ChunkAEAD {
  ChunkAEAD() = delete;

  static Bytes aad(std::string_view chunkName);
  static Bytes encrypt(ByteView plaintext, ByteView key, std::string_view chunkName);
  static SecureBytes decrypt(ByteView sealed, ByteView key, std::string_view chunkName);
};

}  // namespace ob
