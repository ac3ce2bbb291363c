#include "OBVault/Model/Vault.h"

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob::vault {

namespace {
using json = nlohmann::json;

const json& required(const json& j, const char* key) {
  if (!j.is_object()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, key);
  auto it = j.find(key);
  if (it == j.end()) throw VaultDecodingError(VaultDecodingError::Code::keyNotFound, key);
  return *it;
}
const json* optionalValue(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
std::string textOf(const json& v, const char* key) {
  if (!v.is_string()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, key);
  return v.get<std::string>();
}
std::int64_t integerOf(const json& v, const char* key) {
  if (!v.is_number_integer()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, key);
  return v.get<std::int64_t>();
}
bool boolOf(const json& v, const char* key) {
  if (!v.is_boolean()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, key);
  return v.get<bool>();
}
std::string reqText(const json& j, const char* key) { return textOf(required(j, key), key); }
std::int64_t reqInt(const json& j, const char* key) { return integerOf(required(j, key), key); }
bool reqBool(const json& j, const char* key) { return boolOf(required(j, key), key); }
std::optional<std::string> optText(const json& j, const char* key) {
  auto v = optionalValue(j, key);
  return v ? std::optional(textOf(*v, key)) : std::nullopt;
}
std::optional<std::int64_t> optInt(const json& j, const char* key) {
  auto v = optionalValue(j, key);
  return v ? std::optional(integerOf(*v, key)) : std::nullopt;
}
template <class T>
T reqRecord(const json& j, const char* key) {
  const json& v = required(j, key);
  if (!v.is_object()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, key);
  return v.get<T>();
}
Timestamp dateOf(const json& v, const char* key) {
  auto t = parseISO8601Fractional(textOf(v, key));
  if (!t) t = parseISO8601(v.get<std::string>());
  if (!t) throw VaultDecodingError(VaultDecodingError::Code::dataCorrupted, key);
  return *t;
}
template <class T>
void putOpt(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

std::string encode(const json& j) {
  // dump throws on text that is not UTF-8: the record cannot be encoded.
  return j.dump();
}
json parse(const std::string& text, const char* what) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    throw VaultDecodingError(VaultDecodingError::Code::dataCorrupted, what);
  }
}

[[noreturn]] void invalidRow() { throw SQLCipherError(SQLCipherError::Code::invalidData); }
const std::string& rowTextOrThrow(const DatabaseRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->second.text()) invalidRow();
  return *it->second.text();
}
Timestamp rowDateOrThrow(const DatabaseRow& row, const char* column) {
  const auto& text = rowTextOrThrow(row, column);
  auto t = parseISO8601Fractional(text);
  if (!t) t = parseISO8601(text);
  if (!t) invalidRow();
  return *t;
}
std::optional<std::string> rowOptText(const DatabaseRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->second.text()) return std::nullopt;
  return *it->second.text();
}
std::optional<std::int64_t> rowOptInt(const DatabaseRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->second.integer()) return std::nullopt;
  return *it->second.integer();
}
}  // namespace

VaultDecodingError::VaultDecodingError(Code code, std::string key) : code_(code), key_(std::move(key)) {
  switch (code_) {
    case Code::keyNotFound: text_ = "No value associated with key \"" + key_ + "\""; break;
    case Code::typeMismatch: text_ = "Value of key \"" + key_ + "\" has the wrong type"; break;
    case Code::dataCorrupted: text_ = "Value of key \"" + key_ + "\" is not valid"; break;
  }
}

std::string rawValue(Vault::VaultStatus s) {
  switch (s) {
    case Vault::VaultStatus::mounted: return "mounted";
    case Vault::VaultStatus::locked: return "locked";
    case Vault::VaultStatus::hidden: return "hidden";
    case Vault::VaultStatus::closed: return "closed";
  }
  return "closed";
}

std::string rawValue(Vault::SynchronizationState s) {
  switch (s) {
    case Vault::SynchronizationState::synced: return "synced";
    case Vault::SynchronizationState::syncing: return "syncing";
    case Vault::SynchronizationState::local: return "local";
    case Vault::SynchronizationState::error: return "error";
  }
  return "local";
}

std::optional<Vault::VaultStatus> vaultStatusFromRaw(std::string_view raw) {
  for (auto s : {Vault::VaultStatus::mounted, Vault::VaultStatus::locked, Vault::VaultStatus::hidden,
                 Vault::VaultStatus::closed})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::optional<Vault::SynchronizationState> synchronizationStateFromRaw(std::string_view raw) {
  for (auto s : {Vault::SynchronizationState::synced, Vault::SynchronizationState::syncing,
                 Vault::SynchronizationState::local, Vault::SynchronizationState::error})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

void to_json(json& j, const KeyDerivation& v) {
  j = {{"algorithm", v.algorithm}, {"iterations", v.iterations}, {"key_length", v.keyLength}, {"digest", v.digest}};
  putOpt(j, "memory_cost", v.memoryCost);
}
void from_json(const json& j, KeyDerivation& v) {
  v.algorithm = reqText(j, "algorithm");
  v.iterations = reqInt(j, "iterations");
  v.keyLength = reqInt(j, "key_length");
  v.digest = reqText(j, "digest");
  v.memoryCost = optInt(j, "memory_cost");
}
void to_json(json& j, const KeyExchange& v) {
  j = {{"algorithm", v.algorithm}, {"public_key_format", v.publicKeyFormat}};
}
void from_json(const json& j, KeyExchange& v) {
  v.algorithm = reqText(j, "algorithm");
  v.publicKeyFormat = reqText(j, "public_key_format");
}
void to_json(json& j, const EncryptionSettings& v) {
  j = {{"algorithm", v.algorithm}, {"key_derivation", v.keyDerivation}, {"key_exchange", v.keyExchange}};
}
void from_json(const json& j, EncryptionSettings& v) {
  v.algorithm = reqText(j, "algorithm");
  v.keyDerivation = reqRecord<KeyDerivation>(j, "key_derivation");
  v.keyExchange = reqRecord<KeyExchange>(j, "key_exchange");
}
void to_json(json& j, const VaultSlotSettings& v) {
  j = {{"encryption", v.encryption},         {"compression", v.compression},
       {"auto_sync", v.autoSync},            {"auto_lock_timeout", v.autoLockTimeout},
       {"backup_enabled", v.backupEnabled}, {"deduplication_enabled", v.deduplicationEnabled}};
}
void from_json(const json& j, VaultSlotSettings& v) {
  v.encryption = reqRecord<EncryptionSettings>(j, "encryption");
  v.compression = reqBool(j, "compression");
  v.autoSync = reqBool(j, "auto_sync");
  v.autoLockTimeout = reqInt(j, "auto_lock_timeout");
  v.backupEnabled = reqBool(j, "backup_enabled");
  v.deduplicationEnabled = reqBool(j, "deduplication_enabled");
}
void to_json(json& j, const StorageConfig& v) {
  j = {{"data_dir", v.dataDir},
       {"keys_dir", v.keysDir},
       {"metadata_dir", v.metadataDir},
       {"temp_dir", v.tempDir},
       {"max_file_size", v.maxFileSize}};
  putOpt(j, "backup_dir", v.backupDir);
  putOpt(j, "storage_quota", v.storageQuota);
}
void from_json(const json& j, StorageConfig& v) {
  v.dataDir = reqText(j, "data_dir");
  v.keysDir = reqText(j, "keys_dir");
  v.metadataDir = reqText(j, "metadata_dir");
  v.tempDir = reqText(j, "temp_dir");
  v.backupDir = optText(j, "backup_dir");
  v.maxFileSize = reqInt(j, "max_file_size");
  v.storageQuota = optInt(j, "storage_quota");
}
void to_json(json& j, const MountConfig& v) {
  j = {{"webdav_port", v.webdavPort},        {"mount_point", v.mountPoint},   {"auto_mount", v.autoMount},
       {"read_only", v.readOnly},            {"show_hidden_files", v.showHiddenFiles},
       {"cache_enabled", v.cacheEnabled},    {"max_cache_size", v.maxCacheSize},
       {"sync_on_unmount", v.syncOnUnmount}, {"ssl_enabled", v.sslEnabled}};
}
void from_json(const json& j, MountConfig& v) {
  v.webdavPort = reqInt(j, "webdav_port");
  v.mountPoint = reqText(j, "mount_point");
  v.autoMount = reqBool(j, "auto_mount");
  v.readOnly = reqBool(j, "read_only");
  v.showHiddenFiles = reqBool(j, "show_hidden_files");
  v.cacheEnabled = reqBool(j, "cache_enabled");
  v.maxCacheSize = reqInt(j, "max_cache_size");
  v.syncOnUnmount = reqBool(j, "sync_on_unmount");
  v.sslEnabled = reqBool(j, "ssl_enabled");
}

void to_json(json& j, const Vault& v) {
  j = json::object();
  putOpt(j, "id", v.databaseId);
  j["vault_id"] = v.vaultId;
  j["name"] = v.name;
  putOpt(j, "description", v.description);
  j["public_key"] = v.publicKey;
  j["password_hash"] = v.passwordHash;
  j["owner_user_id"] = v.ownerUserId;
  j["encrypted_master_key"] = v.encryptedMasterKey;
  j["salt"] = v.salt;
  if (v.status) j["status"] = rawValue(*v.status);
  putOpt(j, "version", v.version);
  j["settings"] = v.settings;
  j["storage"] = v.storage;
  j["mount_config"] = v.mountConfig;
  putOpt(j, "size", v.size);
  j["created_time"] = iso8601FractionalString(v.createdTime);
  j["last_updated_time"] = iso8601FractionalString(v.lastUpdatedTime);
  putOpt(j, "created_by_account_id", v.createdByAccountId);
  putOpt(j, "created_by_system", v.createdBySystem);
  if (v.synchronization) j["synchronization"] = rawValue(*v.synchronization);
}

void from_json(const json& j, Vault& v) {
  v.databaseId = optInt(j, "id");
  v.vaultId = reqText(j, "vault_id");
  v.name = reqText(j, "name");
  v.description = optText(j, "description");
  v.publicKey = reqText(j, "public_key");
  v.passwordHash = reqText(j, "password_hash");
  v.ownerUserId = reqText(j, "owner_user_id");
  v.encryptedMasterKey = reqText(j, "encrypted_master_key");
  v.salt = reqText(j, "salt");
  v.status.reset();
  if (auto s = optText(j, "status")) {
    v.status = vaultStatusFromRaw(*s);
    if (!v.status) throw VaultDecodingError(VaultDecodingError::Code::dataCorrupted, "status");
  }
  v.version = optText(j, "version");
  v.settings = reqRecord<VaultSlotSettings>(j, "settings");
  v.storage = reqRecord<StorageConfig>(j, "storage");
  v.mountConfig = reqRecord<MountConfig>(j, "mount_config");
  v.size = optInt(j, "size");
  v.createdTime = dateOf(required(j, "created_time"), "created_time");
  v.lastUpdatedTime = dateOf(required(j, "last_updated_time"), "last_updated_time");
  v.createdByAccountId = optInt(j, "created_by_account_id");
  v.createdBySystem = optInt(j, "created_by_system");
  v.synchronization.reset();
  if (auto s = optText(j, "synchronization")) {
    v.synchronization = synchronizationStateFromRaw(*s);
    if (!v.synchronization) throw VaultDecodingError(VaultDecodingError::Code::dataCorrupted, "synchronization");
  }
}

std::string VaultJSON::encodeSettings(const VaultSlotSettings& v) { return encode(v); }
std::string VaultJSON::encodeStorage(const StorageConfig& v) { return encode(v); }
std::string VaultJSON::encodeMount(const MountConfig& v) { return encode(v); }
VaultSlotSettings VaultJSON::decodeSettings(const std::string& text) {
  auto j = parse(text, "settings");
  if (!j.is_object()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, "settings");
  return j.get<VaultSlotSettings>();
}
StorageConfig VaultJSON::decodeStorage(const std::string& text) {
  auto j = parse(text, "storage");
  if (!j.is_object()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, "storage");
  return j.get<StorageConfig>();
}
MountConfig VaultJSON::decodeMount(const std::string& text) {
  auto j = parse(text, "mount_config");
  if (!j.is_object()) throw VaultDecodingError(VaultDecodingError::Code::typeMismatch, "mount_config");
  return j.get<MountConfig>();
}

std::vector<std::string> Vault::tableSchema() {
  return {"id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL",
          "vault_id TEXT NOT NULL UNIQUE",
          "name TEXT NOT NULL",
          "description TEXT",
          "public_key TEXT NOT NULL",
          "password_hash TEXT NOT NULL",
          "owner_user_id TEXT NOT NULL",
          "encrypted_master_key TEXT NOT NULL DEFAULT ''",
          "salt TEXT NOT NULL DEFAULT ''",
          "status TEXT DEFAULT 'closed'",
          "version TEXT",
          "settings TEXT NOT NULL",
          "storage TEXT NOT NULL",
          "mount_config TEXT NOT NULL",
          "size INTEGER",
          "created_time DATETIME NOT NULL",
          "last_updated_time DATETIME NOT NULL",
          "created_by_account_id INTEGER",
          "created_by_system INTEGER DEFAULT 0",
          "synchronization TEXT DEFAULT 'local'"};
}

DatabaseValues VaultRow::toBindings(const Vault& v) {
  DatabaseValues d;
  d["vault_id"] = v.vaultId;
  d["name"] = v.name;
  d["public_key"] = v.publicKey;
  d["password_hash"] = v.passwordHash;
  d["owner_user_id"] = v.ownerUserId;
  d["encrypted_master_key"] = v.encryptedMasterKey;
  d["salt"] = v.salt;
  d["description"] = DatabaseValue(v.description);
  d["version"] = DatabaseValue(v.version);
  d["status"] = v.status ? DatabaseValue(rawValue(*v.status)) : DatabaseValue();
  d["synchronization"] = v.synchronization ? DatabaseValue(rawValue(*v.synchronization)) : DatabaseValue();
  d["settings"] = VaultJSON::encodeSettings(v.settings);
  d["storage"] = VaultJSON::encodeStorage(v.storage);
  d["mount_config"] = VaultJSON::encodeMount(v.mountConfig);
  d["size"] = DatabaseValue(v.size);
  d["created_by_account_id"] = DatabaseValue(v.createdByAccountId);
  d["created_by_system"] = DatabaseValue(v.createdBySystem);
  d["created_time"] = iso8601FractionalString(v.createdTime);
  d["last_updated_time"] = iso8601FractionalString(v.lastUpdatedTime);
  return d;
}

DatabaseValues Vault::toDatabaseValues() const { return VaultRow::toBindings(*this); }

Vault VaultRow::make(std::optional<std::int64_t> id, std::string vault_id, std::string name,
                     std::optional<std::string> description, std::string public_key, std::string password_hash,
                     std::string owner_user_id, std::string encrypted_master_key, std::string salt,
                     std::optional<std::string> status, std::optional<std::string> version,
                     const std::string& settingsJSON, const std::string& storageJSON, const std::string& mountJSON,
                     std::optional<std::int64_t> size, Timestamp created_time, Timestamp last_updated_time,
                     std::optional<std::int64_t> created_by_account_id, std::optional<std::int64_t> created_by_system,
                     std::optional<std::string> synchronization) {
  Vault v;
  v.databaseId = id;
  v.vaultId = std::move(vault_id);
  v.name = std::move(name);
  v.description = std::move(description);
  v.publicKey = std::move(public_key);
  v.passwordHash = std::move(password_hash);
  v.ownerUserId = std::move(owner_user_id);
  v.encryptedMasterKey = std::move(encrypted_master_key);
  v.salt = std::move(salt);
  v.status = status ? vaultStatusFromRaw(*status) : std::nullopt;
  v.version = std::move(version);
  v.settings = VaultJSON::decodeSettings(settingsJSON);
  v.storage = VaultJSON::decodeStorage(storageJSON);
  v.mountConfig = VaultJSON::decodeMount(mountJSON);
  v.size = size;
  v.createdTime = created_time;
  v.lastUpdatedTime = last_updated_time;
  v.createdByAccountId = created_by_account_id;
  v.createdBySystem = created_by_system;
  v.synchronization = synchronization ? synchronizationStateFromRaw(*synchronization) : std::nullopt;
  return v;
}

Vault Vault::fromDatabaseRow(const DatabaseRow& row) {
  const auto& vaultId = rowTextOrThrow(row, "vault_id");
  const auto& name = rowTextOrThrow(row, "name");
  const auto& publicKey = rowTextOrThrow(row, "public_key");
  const auto& passwordHash = rowTextOrThrow(row, "password_hash");
  const auto& owner = rowTextOrThrow(row, "owner_user_id");
  const auto& master = rowTextOrThrow(row, "encrypted_master_key");
  const auto& salt = rowTextOrThrow(row, "salt");
  const auto& settings = rowTextOrThrow(row, "settings");
  const auto& storage = rowTextOrThrow(row, "storage");
  const auto& mount = rowTextOrThrow(row, "mount_config");
  const Timestamp created = rowDateOrThrow(row, "created_time");
  const Timestamp updated = rowDateOrThrow(row, "last_updated_time");
  return VaultRow::make(rowOptInt(row, "id"), vaultId, name, rowOptText(row, "description"), publicKey, passwordHash,
                        owner, master, salt, rowOptText(row, "status"), rowOptText(row, "version"), settings, storage,
                        mount, rowOptInt(row, "size"), created, updated, rowOptInt(row, "created_by_account_id"),
                        rowOptInt(row, "created_by_system"), rowOptText(row, "synchronization"));
}

const std::string& VaultSQL::createTable() {
  static const std::string text = [] {
    std::string out = "CREATE TABLE IF NOT EXISTS vault (\n";
    const auto columns = Vault::tableSchema();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string line = "    " + columns[i] + (i + 1 < columns.size() ? "," : "");
      const std::string column = columns[i].substr(0, columns[i].find(' '));
      const char* comment = column == "settings" ? "-- JSON (encrypted at app layer if desired)"
                            : column == "storage" || column == "mount_config" ? "-- JSON"
                                                                                : nullptr;
      if (comment) {
        line.resize(34, ' ');  // comments start at the 35th character
        line += comment;
      }
      out += line + "\n";
    }
    out +=
        ");\n"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_vault_id ON vault(vault_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_vault_owner ON vault(owner_user_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_vault_name ON vault(name);\n"
        "CREATE INDEX IF NOT EXISTS idx_vault_public_key ON vault(public_key);";
    return out;
  }();
  return text;
}

void to_json(nlohmann::json& j, const VaultResponse& r) {
  j = nlohmann::json{{"vault", r.vault}};
  if (r.passphrase) j["passphrase"] = *r.passphrase;
}

void from_json(const nlohmann::json& j, VaultResponse& r) {
  if (!j.is_object() || !j.contains("vault")) throw std::invalid_argument("VaultResponse: missing \"vault\"");
  r.vault = j.at("vault").get<Vault>();
  r.passphrase.reset();
  if (auto it = j.find("passphrase"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("VaultResponse: \"passphrase\" is not text");
    r.passphrase = it->get<std::string>();
  }
}

}  // namespace ob::vault
