#include "OBSecurity/VaultRecoveryKey.h"

#include <stdexcept>

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/SecurityLog.h"
#include "OBSecurity/Support/Encoding.h"

namespace ob::security {

namespace {

template <class B>
std::optional<ByteView> asView(const std::optional<B>& b) {
  if (!b) return std::nullopt;
  return ByteView(b->data(), b->size());
}

template <class B>
std::optional<B> bytesField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument("the recovery object has a field of the wrong type");
  auto decoded = base64Decode(it->get_ref<const std::string&>());
  if (!decoded) throw std::invalid_argument("the recovery object has a field that is not base64");
  return B(decoded->begin(), decoded->end());
}

std::optional<std::string> textField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument("the recovery object has a field of the wrong type");
  return it->get<std::string>();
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

std::string VaultRecoveryKey::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (type) j["type"] = *type;
  if (salt) j["salt"] = base64Encode(*salt);
  if (vaultSeed) j["vaultSeed"] = base64Encode(*vaultSeed);
  if (encapSeed) j["encapSeed"] = base64Encode(*encapSeed);
  if (slotID) j["slotID"] = *slotID;
  if (slotKey) j["slotKey"] = base64Encode(*slotKey);
  return j.dump();
}

VaultRecoveryKey VaultRecoveryKey::fromJson(ByteView utf8) {
  // Parsing without exceptions: a parse error would quote the decrypted input.
  auto j = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::invalid_argument("the recovery object is not a JSON object");
  return VaultRecoveryKey(textField(j, "type"), bytesField<Bytes>(j, "salt"), bytesField<SecureBytes>(j, "vaultSeed"),
                          bytesField<SecureBytes>(j, "encapSeed"), textField(j, "slotID"),
                          bytesField<SecureBytes>(j, "slotKey"));
}

bool VaultRecoveryKey::operator==(const VaultRecoveryKey& o) const {
  return type == o.type && salt == o.salt && vaultSeed == o.vaultSeed && encapSeed == o.encapSeed &&
         slotID == o.slotID && slotKey == o.slotKey;
}

}  // namespace ob::security
