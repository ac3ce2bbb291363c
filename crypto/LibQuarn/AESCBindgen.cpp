#include "crypto/LibQuarn/AESCBindgen.h"

#include <optional>

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

using Code = LibQuarnCBindgenError::Code;

void requireKey(ByteView key) {
  if (key.size() != AESCBindgen::keySize) throw LibQuarnCBindgenError(Code::invalidKey);
}

void requireSealed(ByteView sealed) {
  if (sealed.size() < AESCBindgen::overhead) throw LibQuarnCBindgenError(Code::invalidInput);
}

void requireRoom(std::span<std::uint8_t> out, std::size_t needed) {
  if (out.size() < needed) throw LibQuarnCBindgenError(Code::bufferTooSmall);
}

/// Without additional data the core's plain entry points run; empty and absent data seal alike.
std::size_t seal(ByteView plaintext, ByteView key, std::optional<ByteView> aad, std::span<std::uint8_t> out) {
  requireKey(key);
  const std::size_t needed = plaintext.size() + AESCBindgen::overhead;
  requireRoom(out, needed);
  std::size_t length = needed;
  const std::int32_t status =
      aad ? libquarn_aes_encrypt_with_aad(corecall::in(plaintext), plaintext.size(), key.data(), corecall::in(*aad),
                                          aad->size(), out.data(), &length)
          : libquarn_aes_encrypt(corecall::in(plaintext), plaintext.size(), key.data(), out.data(), &length);
  checkStatus(status);
  return length;
}

std::size_t open(ByteView sealed, ByteView key, std::optional<ByteView> aad, std::span<std::uint8_t> out) {
  requireKey(key);
  requireSealed(sealed);
  const std::size_t needed = sealed.size() - AESCBindgen::overhead;
  requireRoom(out, needed);
  std::size_t length = needed;
  // An empty plaintext may come with an empty buffer, whose data() the core would refuse.
  std::uint8_t sink = 0;
  std::uint8_t* target = needed == 0 ? &sink : out.data();
  const std::int32_t status =
      aad ? libquarn_aes_decrypt_with_aad(sealed.data(), sealed.size(), key.data(), corecall::in(*aad), aad->size(),
                                          target, &length)
          : libquarn_aes_decrypt(sealed.data(), sealed.size(), key.data(), target, &length);
  if (status != 0) {
    // The core wipes what it wrote; this holds the promise whatever it did. A buffer over the
    // input itself was never written (the core opens such a call in a private buffer), and
    // the input stays for a caller's second try.
    const auto o = reinterpret_cast<std::uintptr_t>(target);
    const auto s = reinterpret_cast<std::uintptr_t>(sealed.data());
    if (needed != 0 && !(o < s + sealed.size() && s < o + needed)) secureWipe(target, needed);
    checkStatus(status);
  }
  return length;
}

template <class Out>
Out sealed(ByteView plaintext, ByteView key, std::optional<ByteView> aad) {
  requireKey(key);
  Out output(plaintext.size() + AESCBindgen::overhead, 0);
  output.resize(seal(plaintext, key, aad, output));
  return output;
}

SecureBytes opened(ByteView sealedBytes, ByteView key, std::optional<ByteView> aad) {
  requireKey(key);
  requireSealed(sealedBytes);
  SecureBytes output(sealedBytes.size() - AESCBindgen::overhead, 0);
  output.resize(open(sealedBytes, key, aad, output));
  return output;
}

}  // namespace

SecureBytes AESCBindgen::generateKey() {
  SecureBytes key(keySize, 0);
  checkStatus(libquarn_aes_generate_key(key.data()));
  return key;
}

Bytes AESCBindgen::encrypt(ByteView plaintext, ByteView key) { return sealed<Bytes>(plaintext, key, std::nullopt); }

Bytes AESCBindgen::encrypt(ByteView plaintext, ByteView key, ByteView aad) {
  return sealed<Bytes>(plaintext, key, aad);
}

SecureBytes AESCBindgen::decrypt(ByteView sealedBytes, ByteView key) { return opened(sealedBytes, key, std::nullopt); }

SecureBytes AESCBindgen::decrypt(ByteView sealedBytes, ByteView key, ByteView aad) {
  return opened(sealedBytes, key, aad);
}

std::size_t AESCBindgen::encryptInto(ByteView plaintext, ByteView key, std::span<std::uint8_t> out) {
  return seal(plaintext, key, std::nullopt, out);
}

std::size_t AESCBindgen::encryptInto(ByteView plaintext, ByteView key, ByteView aad, std::span<std::uint8_t> out) {
  return seal(plaintext, key, aad, out);
}

std::size_t AESCBindgen::decryptInto(ByteView sealedBytes, ByteView key, std::span<std::uint8_t> out) {
  return open(sealedBytes, key, std::nullopt, out);
}

std::size_t AESCBindgen::decryptInto(ByteView sealedBytes, ByteView key, ByteView aad, std::span<std::uint8_t> out) {
  return open(sealedBytes, key, aad, out);
}

}  // namespace ob
