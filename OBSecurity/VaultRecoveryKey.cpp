#include "OBSecurity/VaultRecoveryKey.h"

#include <stdexcept>

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/SecurityLog.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/SecureJson.h"

namespace ob::security {

namespace {

template <class B>
std::optional<ByteView> asView(const std::optional<B>& b) {
  if (!b) return std::nullopt;
  return ByteView(b->data(), b->size());
}

using Members = std::map<std::string, SecureJsonValue>;

const SecureJsonValue* field(const Members& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->second.kind == SecureJsonValue::Kind::null) return nullptr;
  if (it->second.kind != SecureJsonValue::Kind::string)
    throw std::invalid_argument("the recovery object has a field of the wrong type");
  return &it->second;
}

template <class B>
std::optional<B> bytesField(const Members& j, const char* key) {
  const auto* v = field(j, key);
  if (!v) return std::nullopt;
  auto decoded = base64DecodeSecure(v->text);
  if (!decoded) throw std::invalid_argument("the recovery object has a field that is not base64");
  return B(decoded->begin(), decoded->end());
}

std::optional<std::string> textField(const Members& j, const char* key) {
  const auto* v = field(j, key);
  if (!v) return std::nullopt;
  return std::string(v->text.begin(), v->text.end());
}

}  // namespace

VaultRecoveryKey::VaultRecoveryKey(std::optional<std::string> type_, std::optional<Bytes> salt_,
                                   std::optional<SecureBytes> vaultSeed_, std::optional<SecureBytes> encapSeed_,
                                   std::optional<std::string> slotID_, std::optional<SecureBytes> slotKey_)
    : type(std::move(type_)),
      salt(std::move(salt_)),
      vaultSeed(std::move(vaultSeed_)),
      encapSeed(std::move(encapSeed_)),
      slotID(std::move(slotID_)),
      slotKey(std::move(slotKey_)) {
  OB_LOG_INFO(securityCategory(), "VaultRecoveryKey.init: " + redactedSummary());
}

std::string VaultRecoveryKey::redactedSummary() const {
  return "slotID=" + (slotID ? "Optional(\"" + *slotID + "\")" : std::string("nil")) + ", " +
         LogRedaction::redacted(asView(salt), "salt") + ", " + LogRedaction::redacted(asView(vaultSeed), "vaultSeed") +
         ", " + LogRedaction::redacted(asView(encapSeed), "encapSeed") + ", " +
         LogRedaction::redacted(asView(slotKey), "slotKey");
}

SecureString VaultRecoveryKey::toJson() const {
  SecureJsonWriter j;
  if (type) j.string("type", *type);
  if (salt) j.string("salt", base64Encode(*salt));
  if (vaultSeed) j.string("vaultSeed", base64EncodeSecure(*vaultSeed));
  if (encapSeed) j.string("encapSeed", base64EncodeSecure(*encapSeed));
  if (slotID) j.string("slotID", *slotID);
  if (slotKey) j.string("slotKey", base64EncodeSecure(*slotKey));
  return j.finish();
}

VaultRecoveryKey VaultRecoveryKey::fromJson(ByteView utf8) {
  // Read in wiping buffers; error texts are fixed and never quote the decrypted input.
  auto parsed = parseSecureJsonObject(utf8);
  if (!parsed) throw std::invalid_argument("the recovery object is not a JSON object");
  const auto& j = *parsed;
  return VaultRecoveryKey(textField(j, "type"), bytesField<Bytes>(j, "salt"), bytesField<SecureBytes>(j, "vaultSeed"),
                          bytesField<SecureBytes>(j, "encapSeed"), textField(j, "slotID"),
                          bytesField<SecureBytes>(j, "slotKey"));
}

bool VaultRecoveryKey::operator==(const VaultRecoveryKey& o) const {
  return type == o.type && salt == o.salt && vaultSeed == o.vaultSeed && encapSeed == o.encapSeed &&
         slotID == o.slotID && slotKey == o.slotKey;
}

}  // namespace ob::security
