#include "OBStorage/Database/Records/SlotKeyMaterial.h"

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

SlotKeyMaterial SlotKeyMaterial::create(std::string slotId, std::string version, ByteView keyMaterial,
                                        ByteView signingPublicKey, ByteView signingPrivateKey) {
  return create(std::move(slotId), std::move(version), base64EncodeSecure(keyMaterial), base64Encode(signingPublicKey),
                base64EncodeSecure(signingPrivateKey));
}

SlotKeyMaterial SlotKeyMaterial::create(std::string slotId, std::string version, SecureString keyMaterial,
                                        std::string signingPublicKey, SecureString signingPrivateKey) {
  return SlotKeyMaterial{makeUUIDString(),        std::move(slotId),           std::move(version),
                         std::move(keyMaterial),  std::move(signingPublicKey), std::move(signingPrivateKey),
                         currentTime()};
}

std::optional<SecureBytes> SlotKeyMaterial::getKeyMaterial() const { return base64DecodeSecure(keyMaterial); }

namespace {
std::string plainText(const SecureString& s) { return std::string(s.begin(), s.end()); }
SecureString secureText(const std::string& s) { return SecureString(s.begin(), s.end()); }
// A JSON member read without an ordinary copy; other types fail as `get<std::string>` does.
SecureString secureMember(const nlohmann::ordered_json& j, const char* key) {
  const auto& v = j.at(key);
  if (!v.is_string()) return secureText(v.get<std::string>());
  return secureText(v.get_ref<const std::string&>());
}
}  // namespace

std::vector<std::string> SlotKeyMaterial::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "slot_id TEXT NOT NULL",
          "key_version TEXT NOT NULL",
          "key_material TEXT NOT NULL",
          "signing_public_key TEXT NOT NULL",
          "signing_private_key TEXT NOT NULL",
          "created_time TEXT NOT NULL",
          "FOREIGN KEY(slot_id) REFERENCES slot_config(id) ON DELETE CASCADE",
          "UNIQUE(slot_id, key_version)"};
}

DatabaseValues SlotKeyMaterial::toDatabaseValues() const {
  return {{"id", id},
          {"slot_id", slotId},
          {"key_version", publicKeyVersion},
          {"signing_public_key", signingPublicKey},
          {"signing_private_key", plainText(signingPrivateKey)},
          {"key_material", plainText(keyMaterial)},
          {"created_time", iso8601String(createdTime)}};
}

SlotKeyMaterial SlotKeyMaterial::fromDatabaseRow(const DatabaseRow& row) {
  auto required = [&](const char* column) -> const std::string& {
    const std::string* v = rowText(row, column);
    if (!v) throw SQLCipherError(SQLCipherError::Code::invalidData);
    return *v;
  };
  SlotKeyMaterial m;
  m.id = required("id");
  m.slotId = required("slot_id");
  m.publicKeyVersion = required("key_version");
  m.keyMaterial = secureText(required("key_material"));
  m.signingPublicKey = required("signing_public_key");
  m.signingPrivateKey = secureText(required("signing_private_key"));
  auto created = parseISO8601(required("created_time"));
  if (!created) throw SQLCipherError(SQLCipherError::Code::invalidData);
  m.createdTime = *created;
  return m;
}

void to_json(nlohmann::ordered_json& j, const SlotKeyMaterial& m) {
  j = nlohmann::ordered_json{{"id", m.id},
                     {"slotId", m.slotId},
                     {"publicKeyVersion", m.publicKeyVersion},
                     {"keyMaterial", plainText(m.keyMaterial)},
                     {"signingPublicKey", m.signingPublicKey},
                     {"signingPrivateKey", plainText(m.signingPrivateKey)},
                     {"createdTime", timestampJSON(m.createdTime)}};
}

void from_json(const nlohmann::ordered_json& j, SlotKeyMaterial& m) {
  m.id = j.at("id").get<std::string>();
  m.slotId = j.at("slotId").get<std::string>();
  m.publicKeyVersion = j.at("publicKeyVersion").get<std::string>();
  m.keyMaterial = secureMember(j, "keyMaterial");
  m.signingPublicKey = j.at("signingPublicKey").get<std::string>();
  m.signingPrivateKey = secureMember(j, "signingPrivateKey");
  m.createdTime = timestampFromJSON(j.at("createdTime"));
}

}  // namespace ob
