#pragma once
// AES-256-GCM incrementally: two stream contexts and whole-value operations built on them.
//
// The values made and read here have exactly the layout of `AESCBindgen` (nonce, ciphertext,
// tag), so either side opens the other's values, and the slice size used to open a value is
// the reader's free choice. A context owns its core handle alone: it hands it to the core's
// final function (which consumes it) or frees it on destruction, exactly once. A context is
// used by one thread at a time; the static operations may run anywhere at once.

#include <memory>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct AESStreamingFinal {
  Bytes ciphertext;  // always empty: GCM writes nothing at finalisation
  Bytes tag;         // 16 bytes
};

class AESStreamingEncryptContext {
 public:
  /// Key 32 bytes (`invalidKey`), nonce 12 bytes (`invalidInput`); AAD may be empty.
  AESStreamingEncryptContext(ByteView key, ByteView nonce, ByteView aad);
  ~AESStreamingEncryptContext();
  AESStreamingEncryptContext(const AESStreamingEncryptContext&) = delete;
  AESStreamingEncryptContext& operator=(const AESStreamingEncryptContext&) = delete;

  /// The ciphertext of the segment, of the same length. `encryptionFailed` once finished.
  Bytes update(ByteView segment);
  /// Finishes the stream whatever the outcome. `encryptionFailed` once finished.
  AESStreamingFinal finalize();

  const Bytes& nonce() const noexcept { return nonce_; }
  bool isOpen() const noexcept { return ctx_ != nullptr; }

 private:
  void* ctx_ = nullptr;
  Bytes nonce_;
};

class AESStreamingDecryptContext {
 public:
  AESStreamingDecryptContext(ByteView key, ByteView nonce, ByteView aad);
  ~AESStreamingDecryptContext();
  AESStreamingDecryptContext(const AESStreamingDecryptContext&) = delete;
  AESStreamingDecryptContext& operator=(const AESStreamingDecryptContext&) = delete;

  /// The plaintext of the segment, not yet authenticated. `decryptionFailed` once finished.
  SecureBytes update(ByteView segment);
  /// A tag of the wrong length raises `invalidInput` and leaves the context open; any other
  /// outcome finishes it. A tag that does not verify raises `decryptionFailed`.
  SecureBytes finalize(ByteView tag);

  bool isOpen() const noexcept { return ctx_ != nullptr; }

 private:
  void* ctx_ = nullptr;
};

struct AESStreamingCBindgen {
  AESStreamingCBindgen() = delete;

  static SecureBytes generateKey();
  static Bytes encrypt(ByteView plaintext, ByteView key, ByteView aad);
  static SecureBytes decrypt(ByteView sealed, ByteView key, ByteView aad);
  static Bytes encryptChunks(const std::vector<ByteView>& chunks, ByteView key, ByteView aad);
  /// Opens in slices of `chunkSize` bytes; a chunk size below 1 is refused (`invalidInput`).
  static SecureBytes decryptChunked(ByteView sealed, ByteView key, ByteView aad, std::int64_t chunkSize);
};

}  // namespace ob
