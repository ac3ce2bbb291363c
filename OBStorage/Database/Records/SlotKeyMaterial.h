#pragma once
// A slot's key material and signing key pair, base64 text, per public key version
// ("slot_key_material" in the slot's info database). Every column is required. The two
// secret fields keep their text in wiping buffers and decode into wiping buffers; the
// database and JSON layers hand out ordinary strings, so their copies are theirs to keep short.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

struct SlotKeyMaterial {
  std::string id;
  std::string slotId;
  std::string publicKeyVersion;
  SecureString keyMaterial;
  std::string signingPublicKey;
  SecureString signingPrivateKey;
  Timestamp createdTime;

  static SlotKeyMaterial create(std::string slotId, std::string publicKeyVersion, ByteView keyMaterial,
                                ByteView signingPublicKey, ByteView signingPrivateKey);
  static SlotKeyMaterial create(std::string slotId, std::string publicKeyVersion, SecureString keyMaterial,
                                std::string signingPublicKey, SecureString signingPrivateKey);
  /// The decoded key material, or nothing when the text is not base64.
  std::optional<SecureBytes> getKeyMaterial() const;

  static std::string tableName() { return "slot_key_material"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static SlotKeyMaterial fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const SlotKeyMaterial&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SlotKeyMaterial& m);
void from_json(const nlohmann::ordered_json& j, SlotKeyMaterial& m);

}  // namespace ob
