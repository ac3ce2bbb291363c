#include "crypto/LibQuarn/AESStreamingCBindgen.h"

#include <algorithm>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

using Code = LibQuarnCBindgenError::Code;
using EncryptHandle = decltype(libquarn_aes_encrypt_init(nullptr, nullptr, nullptr, 0));
using DecryptHandle = decltype(libquarn_aes_decrypt_init(nullptr, nullptr, nullptr, 0));

constexpr std::size_t finalCapacity = 64;

void requireKeyAndNonce(ByteView key, ByteView nonce) {
  if (key.size() != AESCBindgen::keySize) throw LibQuarnCBindgenError(Code::invalidKey);
  if (nonce.size() != AESCBindgen::nonceSize) throw LibQuarnCBindgenError(Code::invalidInput);
}

Bytes drawNonce() {
  Bytes nonce(AESCBindgen::nonceSize, 0);
  checkStatus(libquarn_random_generate_bytes(nonce.size(), nonce.data()));
  return nonce;
}

struct SealedParts {
  ByteView nonce;
  ByteView ciphertext;
  ByteView tag;
};

SealedParts split(ByteView sealed) {
  if (sealed.size() < AESCBindgen::overhead) throw LibQuarnCBindgenError(Code::invalidInput);
  return {sealed.first(AESCBindgen::nonceSize),
          sealed.subspan(AESCBindgen::nonceSize, sealed.size() - AESCBindgen::overhead),
          sealed.last(AESCBindgen::tagSize)};
}

Bytes assemble(const Bytes& nonce, const Bytes& ciphertext, const AESStreamingFinal& last) {
  Bytes sealed;
  sealed.reserve(nonce.size() + ciphertext.size() + last.ciphertext.size() + last.tag.size());
  sealed.insert(sealed.end(), nonce.begin(), nonce.end());
  sealed.insert(sealed.end(), ciphertext.begin(), ciphertext.end());
  sealed.insert(sealed.end(), last.ciphertext.begin(), last.ciphertext.end());
  sealed.insert(sealed.end(), last.tag.begin(), last.tag.end());
  return sealed;
}

}  // namespace

// --- encryption context ---------------------------------------------------------------------

AESStreamingEncryptContext::AESStreamingEncryptContext(ByteView key, ByteView nonce, ByteView aad) {
  requireKeyAndNonce(key, nonce);
  EncryptHandle handle = libquarn_aes_encrypt_init(corecall::in(key), corecall::in(nonce), corecall::in(aad), aad.size());
  if (handle == nullptr) throw LibQuarnCBindgenError(Code::encryptionFailed);
  ctx_ = handle;
  nonce_.assign(nonce.begin(), nonce.end());
}

AESStreamingEncryptContext::~AESStreamingEncryptContext() {
  if (ctx_ != nullptr) libquarn_aes_encrypt_free(static_cast<EncryptHandle>(ctx_));
}

Bytes AESStreamingEncryptContext::update(ByteView segment) {
  if (ctx_ == nullptr) throw LibQuarnCBindgenError(Code::encryptionFailed);
  Bytes output(segment.size(), 0);
  std::size_t length = output.size();
  checkStatus(libquarn_aes_encrypt_update(static_cast<EncryptHandle>(ctx_), corecall::in(segment), segment.size(),
                                          corecall::out(output), &length));
  output.resize(length);
  return output;
}

AESStreamingFinal AESStreamingEncryptContext::finalize() {
  if (ctx_ == nullptr) throw LibQuarnCBindgenError(Code::encryptionFailed);
  auto handle = static_cast<EncryptHandle>(ctx_);
  ctx_ = nullptr;  // the core consumes the handle on every outcome
  AESStreamingFinal result{Bytes(finalCapacity, 0), Bytes(AESCBindgen::tagSize, 0)};
  std::size_t length = finalCapacity;
  checkStatus(libquarn_aes_encrypt_final(handle, result.tag.data(), result.ciphertext.data(), &length));
  result.ciphertext.resize(length);
  return result;
}

// --- decryption context ---------------------------------------------------------------------

AESStreamingDecryptContext::AESStreamingDecryptContext(ByteView key, ByteView nonce, ByteView aad) {
  requireKeyAndNonce(key, nonce);
  DecryptHandle handle = libquarn_aes_decrypt_init(corecall::in(key), corecall::in(nonce), corecall::in(aad), aad.size());
  if (handle == nullptr) throw LibQuarnCBindgenError(Code::decryptionFailed);
  ctx_ = handle;
}

AESStreamingDecryptContext::~AESStreamingDecryptContext() {
  if (ctx_ != nullptr) libquarn_aes_decrypt_free(static_cast<DecryptHandle>(ctx_));
}

SecureBytes AESStreamingDecryptContext::update(ByteView segment) {
  if (ctx_ == nullptr) throw LibQuarnCBindgenError(Code::decryptionFailed);
  SecureBytes output(segment.size(), 0);
  std::size_t length = output.size();
  checkStatus(libquarn_aes_decrypt_update(static_cast<DecryptHandle>(ctx_), corecall::in(segment), segment.size(),
                                          corecall::out(output), &length));
  output.resize(length);
  return output;
}

SecureBytes AESStreamingDecryptContext::finalize(ByteView tag) {
  if (ctx_ == nullptr) throw LibQuarnCBindgenError(Code::decryptionFailed);
  if (tag.size() != AESCBindgen::tagSize) throw LibQuarnCBindgenError(Code::invalidInput);
  auto handle = static_cast<DecryptHandle>(ctx_);
  ctx_ = nullptr;  // consumed by the core, tag mismatch included
  SecureBytes output(finalCapacity, 0);
  std::size_t length = finalCapacity;
  checkStatus(libquarn_aes_decrypt_final(handle, corecall::in(tag), output.data(), &length));
  output.resize(length);
  return output;
}

// --- whole values ---------------------------------------------------------------------------

SecureBytes AESStreamingCBindgen::generateKey() { return AESCBindgen::generateKey(); }

Bytes AESStreamingCBindgen::encrypt(ByteView plaintext, ByteView key, ByteView aad) {
  Bytes nonce = drawNonce();  // drawn before the key is examined
  AESStreamingEncryptContext context(key, nonce, aad);
  Bytes ciphertext = context.update(plaintext);
  return assemble(nonce, ciphertext, context.finalize());
}

Bytes AESStreamingCBindgen::encryptChunks(const std::vector<ByteView>& chunks, ByteView key, ByteView aad) {
  Bytes nonce = drawNonce();
  AESStreamingEncryptContext context(key, nonce, aad);
  std::size_t total = 0;
  for (ByteView chunk : chunks) total += chunk.size();
  Bytes ciphertext;
  ciphertext.reserve(total);
  for (ByteView chunk : chunks) {
    Bytes part = context.update(chunk);
    ciphertext.insert(ciphertext.end(), part.begin(), part.end());
  }
  return assemble(nonce, ciphertext, context.finalize());
}

SecureBytes AESStreamingCBindgen::decrypt(ByteView sealed, ByteView key, ByteView aad) {
  SealedParts parts = split(sealed);  // the length is checked before the key
  AESStreamingDecryptContext context(key, parts.nonce, aad);
  SecureBytes plaintext = context.update(parts.ciphertext);
  SecureBytes rest = context.finalize(parts.tag);
  plaintext.insert(plaintext.end(), rest.begin(), rest.end());
  return plaintext;
}

SecureBytes AESStreamingCBindgen::decryptChunked(ByteView sealed, ByteView key, ByteView aad, std::int64_t chunkSize) {
  SealedParts parts = split(sealed);
  // A slice of zero bytes would never advance through the ciphertext.
  if (chunkSize < 1) throw LibQuarnCBindgenError(Code::invalidInput);
  AESStreamingDecryptContext context(key, parts.nonce, aad);
  const auto step = static_cast<std::uint64_t>(chunkSize);
  SecureBytes plaintext;
  plaintext.reserve(parts.ciphertext.size());
  for (std::size_t offset = 0; offset < parts.ciphertext.size();) {
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(step, parts.ciphertext.size() - offset));
    SecureBytes segment = context.update(parts.ciphertext.subspan(offset, take));
    plaintext.insert(plaintext.end(), segment.begin(), segment.end());
    offset += take;
  }
  SecureBytes rest = context.finalize(parts.tag);
  plaintext.insert(plaintext.end(), rest.begin(), rest.end());
  return plaintext;
}

}  // namespace ob
