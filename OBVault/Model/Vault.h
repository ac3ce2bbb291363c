#pragma once
// The vault record of the "vault" table, its settings records, their JSON form, the row codec
// and the table definition.
//
// JSON: keys as in the table columns, optional fields left out when absent; decoding needs
// every required key with its JSON type (`VaultDecodingError`) and reads a missing or null
// optional as absent. Dates are ISO-8601 text in UTC, in JSON and in rows alike.
//
// Rows: `toDatabaseValues` writes 19 columns (the database assigns "id"); an encoding failure
// throws rather than storing "{}" that could never be read back. `fromDatabaseRow` needs the
// twelve required columns with the right kind (`SQLCipherError::invalidData`), and throws the
// decoder's error for unreadable settings JSON.
//
// Plain values; any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::vault {

class VaultDecodingError : public std::exception {
 public:
  enum class Code { keyNotFound, typeMismatch, dataCorrupted };
  VaultDecodingError(Code code, std::string key);
  Code code() const noexcept { return code_; }
  const std::string& key() const noexcept { return key_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Code code_;
  std::string key_, text_;
};

struct KeyDerivation {
  std::string algorithm;
  std::int64_t iterations = 0;
  std::int64_t keyLength = 0;
  std::string digest;
  std::optional<std::int64_t> memoryCost;
  bool operator==(const KeyDerivation&) const = default;
};

struct KeyExchange {
  std::string algorithm;
  std::string publicKeyFormat;
  bool operator==(const KeyExchange&) const = default;
};

struct EncryptionSettings {
  std::string algorithm;
  KeyDerivation keyDerivation;
  KeyExchange keyExchange;
  bool operator==(const EncryptionSettings&) const = default;
};

struct VaultSlotSettings {
  EncryptionSettings encryption;
  bool compression = false;
  bool autoSync = false;
  std::int64_t autoLockTimeout = 0;
  bool backupEnabled = false;
  bool deduplicationEnabled = false;
  bool operator==(const VaultSlotSettings&) const = default;
};

struct StorageConfig {
  std::string dataDir;
  std::string keysDir;
  std::string metadataDir;
  std::string tempDir;
  std::optional<std::string> backupDir;
  std::int64_t maxFileSize = 0;
  std::optional<std::int64_t> storageQuota;
  bool operator==(const StorageConfig&) const = default;
};

struct MountConfig {
  std::int64_t webdavPort = 0;
  std::string mountPoint;
  bool autoMount = false;
  bool readOnly = false;
  bool showHiddenFiles = false;
  bool cacheEnabled = false;
  std::int64_t maxCacheSize = 0;
  bool syncOnUnmount = false;
  bool sslEnabled = false;
  bool operator==(const MountConfig&) const = default;
};

struct Vault {
  enum class VaultStatus { mounted, locked, hidden, closed };
  enum class SynchronizationState { synced, syncing, local, error };

  std::optional<std::int64_t> databaseId;
  std::string vaultId;
  std::string name;
  std::optional<std::string> description;
  std::string publicKey;
  std::string passwordHash;
  std::string ownerUserId;
  std::string encryptedMasterKey;
  std::string salt;
  std::optional<VaultStatus> status;
  std::optional<std::string> version;
  VaultSlotSettings settings;
  StorageConfig storage;
  MountConfig mountConfig;
  std::optional<std::int64_t> size;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;
  std::optional<std::int64_t> createdBySystem;
  std::optional<SynchronizationState> synchronization;

  const std::string& id() const { return vaultId; }
  static std::string tableName() { return "vault"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static Vault fromDatabaseRow(const DatabaseRow& row);
  bool operator==(const Vault&) const = default;
};

std::string rawValue(Vault::VaultStatus s);
std::string rawValue(Vault::SynchronizationState s);
std::optional<Vault::VaultStatus> vaultStatusFromRaw(std::string_view raw);
std::optional<Vault::SynchronizationState> synchronizationStateFromRaw(std::string_view raw);

void to_json(nlohmann::json& j, const KeyDerivation& v);
void from_json(const nlohmann::json& j, KeyDerivation& v);
void to_json(nlohmann::json& j, const KeyExchange& v);
void from_json(const nlohmann::json& j, KeyExchange& v);
void to_json(nlohmann::json& j, const EncryptionSettings& v);
void from_json(const nlohmann::json& j, EncryptionSettings& v);
void to_json(nlohmann::json& j, const VaultSlotSettings& v);
void from_json(const nlohmann::json& j, VaultSlotSettings& v);
void to_json(nlohmann::json& j, const StorageConfig& v);
void from_json(const nlohmann::json& j, StorageConfig& v);
void to_json(nlohmann::json& j, const MountConfig& v);
void from_json(const nlohmann::json& j, MountConfig& v);
void to_json(nlohmann::json& j, const Vault& v);
void from_json(const nlohmann::json& j, Vault& v);

/// A vault as a response carries it, with its passphrase when the response has one.
struct VaultResponse {
  Vault vault;
  std::optional<std::string> passphrase;
  bool operator==(const VaultResponse&) const = default;
};
void to_json(nlohmann::json& j, const VaultResponse& r);
/// "vault" required (the vault's own form), "passphrase" optional; throws on another shape.
void from_json(const nlohmann::json& j, VaultResponse& r);

struct VaultJSON {
  static std::string encodeSettings(const VaultSlotSettings& v);
  static std::string encodeStorage(const StorageConfig& v);
  static std::string encodeMount(const MountConfig& v);
  static VaultSlotSettings decodeSettings(const std::string& text);
  static StorageConfig decodeStorage(const std::string& text);
  static MountConfig decodeMount(const std::string& text);
};

struct VaultRow {
  static DatabaseValues toBindings(const Vault& v);
  static Vault make(std::optional<std::int64_t> id, std::string vault_id, std::string name,
                    std::optional<std::string> description, std::string public_key, std::string password_hash,
                    std::string owner_user_id, std::string encrypted_master_key, std::string salt,
                    std::optional<std::string> status, std::optional<std::string> version,
                    const std::string& settingsJSON, const std::string& storageJSON, const std::string& mountJSON,
                    std::optional<std::int64_t> size, Timestamp created_time, Timestamp last_updated_time,
                    std::optional<std::int64_t> created_by_account_id, std::optional<std::int64_t> created_by_system,
                    std::optional<std::string> synchronization);
};

struct VaultSQL {
  static const std::string& createTable();
};

}  // namespace ob::vault
