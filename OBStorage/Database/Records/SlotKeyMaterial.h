#pragma once
// A slot's key material and signing key pair, base64 text, per public key version
// ("slot_key_material" in the slot's info database). Every column is required.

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
  std::string keyMaterial;
  std::string signingPublicKey;
  std::string signingPrivateKey;
  Timestamp createdTime;

  static SlotKeyMaterial create(std::string slotId, std::string publicKeyVersion, ByteView keyMaterial,
                                ByteView signingPublicKey, ByteView signingPrivateKey);
  static SlotKeyMaterial create(std::string slotId, std::string publicKeyVersion, std::string keyMaterial,
                                std::string signingPublicKey, std::string signingPrivateKey);
  /// The decoded key material, or nothing when the text is not base64.
  std::optional<Bytes> getKeyMaterial() const;

  static std::string tableName() { return "slot_key_material"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static SlotKeyMaterial fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const SlotKeyMaterial&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SlotKeyMaterial& m);
void from_json(const nlohmann::ordered_json& j, SlotKeyMaterial& m);

}  // namespace ob
