// Wrapping of the data-export archive's key.
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/Encoding.h"

namespace ob::security {

namespace p = primitives;

namespace {

void checkSeed(ByteView userSeed) {
  if (userSeed.size() != 64)
    throw OBSecurityExportError(1, "userSeed must be 64 bytes, got " + std::to_string(userSeed.size()));
}

SecureBytes exportKeySeed(ByteView userSeed, ByteView salt, const std::string& password) {
  return deriveExportKeySeed(userSeed, salt, password);
}

Bytes bytesField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) throw std::invalid_argument(std::string("WrappedDEK: missing ") + key);
  auto b = base64Decode(it->get_ref<const std::string&>());
  if (!b) throw std::invalid_argument(std::string("WrappedDEK: ") + key + " is not base64");
  return *b;
}

}  // namespace

SecureBytes deriveExportKeySeed(ByteView userSeed, ByteView salt, const std::string& password) {
  const auto hash = p::argon2id(view(password), salt, 64);
  SecureBytes ikm(userSeed.begin(), userSeed.end());
  ikm.insert(ikm.end(), hash.begin(), hash.end());
  return p::hkdfSha512(ikm, salt, view("ob-export-v1"), 64);
}

void to_json(nlohmann::json& j, const WrappedDEK& w) {
  j = nlohmann::json{{"version", w.version}, {"encapCt", base64Encode(w.encapCt)}, {"wrappedDek", base64Encode(w.wrappedDek)}};
  if (w.salt) j["salt"] = base64Encode(*w.salt);
}

void from_json(const nlohmann::json& j, WrappedDEK& w) {
  if (!j.is_object()) throw std::invalid_argument("WrappedDEK: not an object");
  auto v = j.find("version");
  if (v == j.end() || !v->is_number_integer()) throw std::invalid_argument("WrappedDEK: missing version");
  w.version = v->get<std::int64_t>();
  w.encapCt = bytesField(j, "encapCt");
  w.wrappedDek = bytesField(j, "wrappedDek");
  w.salt.reset();
  if (auto s = j.find("salt"); s != j.end() && !s->is_null()) w.salt = bytesField(j, "salt");
}

WrappedDEKResult OBSecurity::wrapDataExportDEK(ByteView userSeed, const std::string& password) const {
  checkSeed(userSeed);
  SecureBytes dek, salt;
  try {
    dek = p::randomBytes(32);
    salt = p::randomBytes(32);
  } catch (const std::exception&) {
    throw OBSecurityExportError(2, "Failed to generate random DEK/salt");
  }
  const auto seed = exportKeySeed(userSeed, salt, password);
  const auto pair = p::mlKem768KeyPairFromSeed(seed);
  auto enc = p::mlKem768Encapsulate(pair.publicKey);
  WrappedDEKResult out;
  out.wrapped.version = 1;
  out.wrapped.encapCt = std::move(enc.ciphertext);
  out.wrapped.wrappedDek = p::aesGcmEncrypt(dek, enc.sharedSecret);
  out.wrapped.salt = Bytes(salt.begin(), salt.end());
  out.dek = std::move(dek);
  return out;
}

SecureBytes OBSecurity::unwrapDataExportDEK(const WrappedDEK& wrapped, ByteView userSeed, const std::string& password,
                                            bool allowUnsaltedLegacy) const {
  checkSeed(userSeed);
  SecureBytes seed;
  if (wrapped.salt) {
    seed = exportKeySeed(userSeed, *wrapped.salt, password);
  } else {
    // Without salt the key pair is that of the bare user seed, whose public key is published:
    // anyone could make such a record. Only an explicit legacy import accepts it.
    if (!allowUnsaltedLegacy)
      throw OBSecurityExportError(3, "The export key record has no salt; refusing the unprotected legacy form");
    seed = toSecureBytes(userSeed);
  }
  const auto pair = p::mlKem768KeyPairFromSeed(seed);
  const auto secret = p::mlKem768Decapsulate(wrapped.encapCt, pair.privateKey);
  return p::aesGcmDecrypt(wrapped.wrappedDek, secret);
}

}  // namespace ob::security
