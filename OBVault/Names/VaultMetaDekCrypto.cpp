#include "OBVault/Names/VaultMetaDekCrypto.h"

#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/OBSecurity.h"

namespace ob::vault {

namespace {
constexpr const char* kAlgorithm = "ml-kem-768";
constexpr std::size_t kMaxNameBytes = 65535;

std::string describe(VaultMetaDekCryptoError::Code code, const std::string& userId) {
  using C = VaultMetaDekCryptoError::Code;
  switch (code) {
    case C::userPublicKeyNotFound: return "No public key found in OBSecurity for user " + userId;
    case C::invalidLengthPrefix: return "Decrypted padded buffer has an invalid or out-of-range length prefix";
    case C::nameTooLongForPrefix: return "Vault name UTF-8 byte count exceeds the 2-byte length prefix capacity";
    case C::utf8DecodeFailed: return "Failed to decode extracted name bytes as UTF-8";
    case C::invalidBase64: return "Provided string is not valid base64";
  }
  return {};
}

bool isValidUtf8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    const std::uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool usable(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a != "-" && *b != "-";
}

Bytes decodeOrThrow(const std::string& text) {
  auto d = base64Decode(text);
  if (!d) throw VaultMetaDekCryptoError(VaultMetaDekCryptoError::Code::invalidBase64);
  return *d;
}
}  // namespace

VaultMetaDekCryptoError::VaultMetaDekCryptoError(Code code, std::string userId)
    : code_(code), text_(describe(code, userId)) {}

VaultNameResolveError::VaultNameResolveError(Code code, std::string vaultId)
    : code_(code), vaultId_(std::move(vaultId)) {
  text_ = code == Code::missingNameAndWrapFields
              ? "Vault " + vaultId_ + " has no usable wrap fields and no plaintext name to fall back to"
              : "Vault " + vaultId_ + " has wrap fields but `name` is not valid base64 ciphertext";
}

SecureBytes VaultMetaDekCrypto::generateMetaDek() { return AESCBindgen::generateKey(); }

Bytes VaultMetaDekCrypto::paddedName(const std::string& fullName) {
  const std::size_t l = fullName.size();
  if (l > kMaxNameBytes) throw VaultMetaDekCryptoError(VaultMetaDekCryptoError::Code::nameTooLongForPrefix);
  Bytes buffer;
  buffer.reserve(l + 34);
  buffer.push_back(static_cast<std::uint8_t>(l >> 8));
  buffer.push_back(static_cast<std::uint8_t>(l & 0xFF));
  buffer.insert(buffer.end(), fullName.begin(), fullName.end());
  if (const std::size_t r = buffer.size() % 32; r != 0) buffer.resize(buffer.size() + (32 - r), 0);
  return buffer;
}

Bytes VaultMetaDekCrypto::encryptName(const std::string& fullName, ByteView metaDek) {
  return AESCBindgen::encrypt(paddedName(fullName), metaDek);
}

std::string VaultMetaDekCrypto::decryptName(ByteView cipher, ByteView metaDek) {
  const SecureBytes plain = AESCBindgen::decrypt(cipher, metaDek);
  const std::uint8_t* p = plain.data();
  if (plain.size() < 2) throw VaultMetaDekCryptoError(VaultMetaDekCryptoError::Code::invalidLengthPrefix);
  const std::size_t l = static_cast<std::size_t>(p[0]) * 256 + p[1];
  if (plain.size() < l + 2) throw VaultMetaDekCryptoError(VaultMetaDekCryptoError::Code::invalidLengthPrefix);
  if (!isValidUtf8(p + 2, l)) throw VaultMetaDekCryptoError(VaultMetaDekCryptoError::Code::utf8DecodeFailed);
  return std::string(reinterpret_cast<const char*>(p + 2), l);
}

WrappedMetaDek VaultMetaDekCrypto::wrapMetaDek(ByteView metaDek, ByteView publicKey) {
  auto encap = Crypto::encapsulate(publicKey, kAlgorithm);
  Bytes wrapped = AESCBindgen::encrypt(metaDek, encap.sharedSecret);
  return {base64Encode(wrapped), base64Encode(encap.ciphertext)};
}

WrappedMetaDek VaultMetaDekCrypto::wrapMetaDekForUser(ByteView metaDek, const std::string& userId) {
  auto text = security::OBSecurity::shared().getUserPublicKey(userId);
  std::optional<Bytes> key = text ? base64Decode(*text) : std::nullopt;
  if (!key) throw VaultMetaDekCryptoError(VaultMetaDekCryptoError::Code::userPublicKeyNotFound, userId);
  return wrapMetaDek(metaDek, *key);
}

SecureBytes VaultMetaDekCrypto::unwrapMetaDek(const std::string& encapMetaDek, const std::string& encapCipherText,
                                              ByteView privateKey) {
  const Bytes wrapped = decodeOrThrow(encapMetaDek);
  const Bytes ciphertext = decodeOrThrow(encapCipherText);
  const SecureBytes shared = Crypto::decapsulate(ciphertext, privateKey, kAlgorithm);
  return AESCBindgen::decrypt(wrapped, shared);
}

std::string VaultNameResolver::resolve(const VaultNameResolveInput& input, ByteView privateKey) {
  const std::optional<std::string>* dek = nullptr;
  const std::optional<std::string>* ct = nullptr;
  if (usable(input.encapMetaDekByUser, input.encapMetaCipherTextByUser)) {
    dek = &input.encapMetaDekByUser, ct = &input.encapMetaCipherTextByUser;
  } else if (usable(input.encapMetaDekByReceiver, input.encapMetaCipherTextByReceiver)) {
    dek = &input.encapMetaDekByReceiver, ct = &input.encapMetaCipherTextByReceiver;
  }
  if (!dek) {
    if (!input.serverName.empty()) return input.serverName;
    throw VaultNameResolveError(VaultNameResolveError::Code::missingNameAndWrapFields, input.vaultId);
  }
  auto cipher = base64Decode(input.serverName);
  if (!cipher) throw VaultNameResolveError(VaultNameResolveError::Code::corruptCiphertext, input.vaultId);
  const SecureBytes metaDek = VaultMetaDekCrypto::unwrapMetaDek(**dek, **ct, privateKey);
  return VaultMetaDekCrypto::decryptName(*cipher, metaDek);
}

}  // namespace ob::vault
