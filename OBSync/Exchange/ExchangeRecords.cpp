#include "OBSync/Exchange/ExchangeRecords.h"

#include <array>

#include "OBCore/Logging/AppLogger.h"
#include "OBSync/API/RecordCoding.h"

namespace ob::sync {

using nlohmann::json;

namespace {

constexpr std::array<const char*, 5> kKeyExchangeStatus{"NEW", "PROCESSING", "KEY_EXCHANGING", "COMPLETED",
                                                        "CANCELLED"};
constexpr std::array<const char*, 4> kDataExchangeStatus{"NEW", "PROCESSING", "COMPLETED", "FAILED"};
constexpr std::array<const char*, 3> kExchangeType{"MY_VAULT_LIST", "DATA_TRANSFER", "KEY_EXCHANGE"};
constexpr std::array<const char*, 2> kDataExchangeType{"MY_VAULT_LIST", "VAULT_DATA"};

template <class E, std::size_t N>
std::optional<E> fromTable(const std::array<const char*, N>& table, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i)
    if (raw == table[i]) return static_cast<E>(i);
  return std::nullopt;
}

template <class E, std::size_t N>
E decodeEnum(const json& j, const std::array<const char*, N>& table, const char* what) {
  if (!j.is_string()) throw RecordDecodingError(std::string(what) + " is not a text");
  auto v = fromTable<E>(table, j.get_ref<const std::string&>());
  if (!v) throw RecordDecodingError(std::string("unknown ") + what);
  return *v;
}

using coding::optionalText;
using coding::requiredInteger;
using coding::requiredText;

std::optional<std::int64_t> optionalInteger(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return coding::integer(*it, key);
}

template <class T>
std::vector<T> requiredList(const json& j, const char* key) {
  const auto& v = coding::required(j, key);
  if (!v.is_array()) throw RecordDecodingError(std::string("\"") + key + "\" is not an array");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.get<T>());
  return out;
}

template <class T>
json list(const std::vector<T>& items) {
  json a = json::array();
  for (const auto& e : items) a.push_back(e);
  return a;
}

void logInvalid(const std::string& line) { OB_LOG_INFO(AppLogCategory::sync, line); }

}  // namespace

std::string rawValue(KeyExchangeStatus s) { return kKeyExchangeStatus[static_cast<std::size_t>(s)]; }
std::string rawValue(DataExchangeStatus s) { return kDataExchangeStatus[static_cast<std::size_t>(s)]; }
std::string rawValue(ExchangeType t) { return kExchangeType[static_cast<std::size_t>(t)]; }
std::string rawValue(DataExchangeType t) { return kDataExchangeType[static_cast<std::size_t>(t)]; }
std::optional<KeyExchangeStatus> keyExchangeStatusFrom(std::string_view raw) {
  return fromTable<KeyExchangeStatus>(kKeyExchangeStatus, raw);
}
std::optional<DataExchangeStatus> dataExchangeStatusFrom(std::string_view raw) {
  return fromTable<DataExchangeStatus>(kDataExchangeStatus, raw);
}
std::optional<ExchangeType> exchangeTypeFrom(std::string_view raw) { return fromTable<ExchangeType>(kExchangeType, raw); }
std::optional<DataExchangeType> dataExchangeTypeFrom(std::string_view raw) {
  return fromTable<DataExchangeType>(kDataExchangeType, raw);
}

void to_json(json& j, ExchangeType t) { j = rawValue(t); }
void from_json(const json& j, ExchangeType& t) { t = decodeEnum<ExchangeType>(j, kExchangeType, "exchange type"); }
void to_json(json& j, DataExchangeType t) { j = rawValue(t); }
void from_json(const json& j, DataExchangeType& t) {
  t = decodeEnum<DataExchangeType>(j, kDataExchangeType, "data exchange type");
}
void to_json(json& j, KeyExchangeStatus s) { j = rawValue(s); }
void from_json(const json& j, KeyExchangeStatus& s) {
  s = decodeEnum<KeyExchangeStatus>(j, kKeyExchangeStatus, "key exchange status");
}
void to_json(json& j, DataExchangeStatus s) { j = rawValue(s); }
void from_json(const json& j, DataExchangeStatus& s) {
  s = decodeEnum<DataExchangeStatus>(j, kDataExchangeStatus, "data exchange status");
}

// MARK: Key exchange

KeyExchangeCreateRequest::KeyExchangeCreateRequest(std::string receiverDeviceId, std::string userId,
                                                   KeyExchangeStatus status, ExchangeDate expireAt)
    : receiverDeviceId(std::move(receiverDeviceId)),
      userId(std::move(userId)),
      status(rawValue(status)),
      expireAt(formatExchangeTime(expireAt)) {}

KeyExchangeQueryRequest KeyExchangeQueryRequest::withStatus(std::string status) {
  KeyExchangeQueryRequest r;
  r.filter.status = std::move(status);
  return r;
}
KeyExchangeQueryRequest KeyExchangeQueryRequest::withId(std::string id, std::optional<std::string> workspaceId) {
  KeyExchangeQueryRequest r;
  r.filter.id = std::move(id);
  r.filter.workspaceId = std::move(workspaceId);
  return r;
}

void to_json(json& j, const KeyExchangeCreateRequest& v) {
  j = json{{"receiver_device_id", v.receiverDeviceId}, {"user_id", v.userId}, {"status", v.status},
           {"expire_at", v.expireAt}};
}
void from_json(const json& in, KeyExchangeCreateRequest& v) {
  const auto& j = coding::object(in, "key exchange request");
  v.receiverDeviceId = requiredText(j, "receiver_device_id");
  v.userId = requiredText(j, "user_id");
  v.status = requiredText(j, "status");
  v.expireAt = requiredText(j, "expire_at");
}

void to_json(json& j, const KeyExchangeUpdateRequest& v) { j = json{{"id", v.id}, {"status", v.status}}; }
void from_json(const json& in, KeyExchangeUpdateRequest& v) {
  const auto& j = coding::object(in, "key exchange update");
  v.id = requiredText(j, "id");
  v.status = requiredText(j, "status");
}

void to_json(json& j, const KeyExchangeFilter& v) {
  j = json::object();
  coding::putOptional(j, "status", v.status);
  coding::putOptional(j, "id", v.id);
  coding::putOptional(j, "workspace_id", v.workspaceId);
}
void from_json(const json& in, KeyExchangeFilter& v) {
  const auto& j = coding::object(in, "key exchange filter");
  v.status = optionalText(j, "status");
  v.id = optionalText(j, "id");
  v.workspaceId = optionalText(j, "workspace_id");
}

void to_json(json& j, const KeyExchangeQueryRequest& v) { j = json{{"filter", v.filter}}; }
void from_json(const json& in, KeyExchangeQueryRequest& v) {
  v.filter = coding::required(coding::object(in, "key exchange query"), "filter").get<KeyExchangeFilter>();
}

void to_json(json& j, const KeyExchangeDataDTO& v) {
  j = json{{"id", v.id},
           {"organization_id", v.organizationId},
           {"workspace_id", v.workspaceId},
           {"user_id", v.userId},
           {"receiver_device_id", v.receiverDeviceId}};
  coding::putOptional(j, "receiver_public_key", v.receiverPublicKey);
  j["status"] = v.status;
  j["expire_at"] = v.expireAt;
  j["created_time"] = v.createdTime;
  coding::putOptional(j, "last_updated_time", v.lastUpdatedTime);
  coding::putOptional(j, "dek_encap", v.dekEncap);
  coding::putOptional(j, "cipher_text", v.cipherText);
}
void from_json(const json& in, KeyExchangeDataDTO& v) {
  const auto& j = coding::object(in, "key exchange session");
  KeyExchangeDataDTO r;
  r.id = requiredText(j, "id");
  r.organizationId = requiredText(j, "organization_id");
  r.workspaceId = requiredText(j, "workspace_id");
  r.userId = requiredText(j, "user_id");
  r.receiverDeviceId = requiredText(j, "receiver_device_id");
  r.receiverPublicKey = optionalText(j, "receiver_public_key");
  r.status = requiredText(j, "status");
  r.expireAt = requiredText(j, "expire_at");
  r.createdTime = requiredText(j, "created_time");
  r.lastUpdatedTime = optionalText(j, "last_updated_time");
  r.dekEncap = optionalText(j, "dek_encap");
  r.cipherText = optionalText(j, "cipher_text");
  v = std::move(r);
}

namespace {
void writeEnvelope(json& j, const KeyExchangeResponseDTO& v) {
  j = json{{"status", v.status}, {"data", list(v.data)}, {"message", v.message}};
}
void readEnvelope(const json& in, KeyExchangeResponseDTO& v) {
  const auto& j = coding::object(in, "key exchange answer");
  v.status = requiredText(j, "status");
  v.data = requiredList<KeyExchangeDataDTO>(j, "data");
  v.message = requiredText(j, "message");
}
}  // namespace

void to_json(json& j, const KeyExchangeCreateResponseDTO& v) { writeEnvelope(j, v); }
void from_json(const json& j, KeyExchangeCreateResponseDTO& v) { readEnvelope(j, v); }
void to_json(json& j, const KeyExchangeQueryResponseDTO& v) { writeEnvelope(j, v); }
void from_json(const json& j, KeyExchangeQueryResponseDTO& v) { readEnvelope(j, v); }
void to_json(json& j, const KeyExchangeUpdateResponseDTO& v) { writeEnvelope(j, v); }
void from_json(const json& j, KeyExchangeUpdateResponseDTO& v) { readEnvelope(j, v); }

std::optional<KeyExchangeCreateResponseDomain> KeyExchangeCreateResponseDomain::from(const KeyExchangeDataDTO& d) {
  const auto expireAt = parseExchangeTime(d.expireAt);
  const auto createdTime = parseExchangeTime(d.createdTime);
  if (!expireAt || !createdTime) return std::nullopt;
  KeyExchangeCreateResponseDomain r;
  r.id = d.id;
  r.organizationId = d.organizationId;
  r.workspaceId = d.workspaceId;
  r.userId = d.userId;
  r.receiverDeviceId = d.receiverDeviceId;
  r.receiverPublicKey = d.receiverPublicKey;
  r.status = keyExchangeStatusFrom(d.status).value_or(KeyExchangeStatus::new_);
  r.expireAt = *expireAt;
  r.createdTime = *createdTime;
  if (d.lastUpdatedTime) r.lastUpdatedTime = parseExchangeTime(*d.lastUpdatedTime);
  r.dekEncap = d.dekEncap;
  r.cipherText = d.cipherText;
  return r;
}

std::optional<KeyExchangeCreateResponseDomain> KeyExchangeCreateResponseDomain::from(const KeyExchangeResponseDTO& dto) {
  if (dto.data.empty()) return std::nullopt;
  const KeyExchangeDataDTO* chosen = &dto.data.front();
  for (std::size_t i = 1; i < dto.data.size(); ++i) {
    const auto current = parseExchangeTime(chosen->createdTime);
    const auto candidate = parseExchangeTime(dto.data[i].createdTime);
    if (current && candidate && *current < *candidate) chosen = &dto.data[i];
  }
  return from(*chosen);
}

// MARK: Data exchange

void to_json(json& j, const DataExchangeFilter& v) {
  j = json{{"key_exchange_id", v.keyExchangeId}, {"status", v.status}};
}
void from_json(const json& in, DataExchangeFilter& v) {
  const auto& j = coding::object(in, "data exchange filter");
  v.keyExchangeId = requiredText(j, "key_exchange_id");
  v.status = requiredText(j, "status");
}

void to_json(json& j, const DataExchangeQueryRequest& v) {
  j = json{{"filter", v.filter}};
  coding::putOptional(j, "offset", v.offset);
}
void from_json(const json& in, DataExchangeQueryRequest& v) {
  const auto& j = coding::object(in, "data exchange query");
  v.filter = coding::required(j, "filter").get<DataExchangeFilter>();
  v.offset = optionalInteger(j, "offset");
}

void to_json(json& j, const DataExchangeUpdateRequest& v) {
  j = json{{"id", v.id}, {"status", v.status}, {"key_exchange_id", v.keyExchangeId}};
}
void from_json(const json& in, DataExchangeUpdateRequest& v) {
  const auto& j = coding::object(in, "data exchange update");
  v.id = requiredText(j, "id");
  v.status = requiredText(j, "status");
  v.keyExchangeId = requiredText(j, "key_exchange_id");
}

void to_json(json& j, const DataExchangeDataDTO& v) {
  j = json{{"id", v.id},
           {"key_exchange_id", v.keyExchangeId},
           {"organization_id", v.organizationId},
           {"workspace_id", v.workspaceId},
           {"user_id", v.userId},
           {"receiver_device_id", v.receiverDeviceId},
           {"exchange_type", v.exchangeType},
           {"data_encrypted", v.dataEncrypted},
           {"salt", v.salt},
           {"checksum", v.checksum},
           {"package_index", v.packageIndex},
           {"total_packages", v.totalPackages},
           {"status", v.status},
           {"expire_at", v.expireAt},
           {"created_time", v.createdTime}};
}
void from_json(const json& in, DataExchangeDataDTO& v) {
  const auto& j = coding::object(in, "data exchange package");
  DataExchangeDataDTO r;
  r.id = requiredText(j, "id");
  r.keyExchangeId = requiredText(j, "key_exchange_id");
  r.organizationId = requiredText(j, "organization_id");
  r.workspaceId = requiredText(j, "workspace_id");
  r.userId = requiredText(j, "user_id");
  r.receiverDeviceId = requiredText(j, "receiver_device_id");
  r.exchangeType = requiredText(j, "exchange_type");
  r.dataEncrypted = requiredText(j, "data_encrypted");
  r.salt = requiredText(j, "salt");
  r.checksum = requiredText(j, "checksum");
  r.packageIndex = requiredInteger(j, "package_index");
  r.totalPackages = requiredInteger(j, "total_packages");
  r.status = requiredText(j, "status");
  r.expireAt = requiredText(j, "expire_at");
  r.createdTime = requiredText(j, "created_time");
  v = std::move(r);
}

void to_json(json& j, const DataExchangeQueryResponseDTO& v) {
  j = json{{"status", v.status}, {"data", list(v.data)}, {"message", v.message}, {"total", v.total}};
}
void from_json(const json& in, DataExchangeQueryResponseDTO& v) {
  const auto& j = coding::object(in, "data exchange listing");
  v.status = requiredText(j, "status");
  v.data = requiredList<DataExchangeDataDTO>(j, "data");
  v.message = requiredText(j, "message");
  v.total = requiredInteger(j, "total");
}

void to_json(json& j, const DataExchangeUpdateResponseDTO& v) {
  j = json{{"status", v.status}, {"data", list(v.data)}, {"message", v.message}};
}
void from_json(const json& in, DataExchangeUpdateResponseDTO& v) {
  const auto& j = coding::object(in, "data exchange update answer");
  v.status = requiredText(j, "status");
  v.data = requiredList<DataExchangeDataDTO>(j, "data");
  v.message = requiredText(j, "message");
}

std::optional<DataExchangeDataDomain> DataExchangeDataDomain::from(const DataExchangeDataDTO& d) {
  const auto status = dataExchangeStatusFrom(d.status);
  if (!status) {
    logInvalid("\u274C Invalid data exchange status: " + d.status);
    return std::nullopt;
  }
  const auto type = dataExchangeTypeFrom(d.exchangeType);
  if (!type) {
    logInvalid("\u274C Invalid exchange type: " + d.exchangeType);
    return std::nullopt;
  }
  const auto created = parseExchangeTime(d.createdTime);
  if (!created) {
    logInvalid("\u274C Invalid createdTime format: " + d.createdTime);
    return std::nullopt;
  }
  const auto expire = parseExchangeTime(d.expireAt);
  if (!expire) {
    logInvalid("\u274C Invalid expireAt format: " + d.expireAt);
    return std::nullopt;
  }
  return DataExchangeDataDomain{d.id,           d.keyExchangeId, d.organizationId, d.workspaceId, d.userId,
                                d.receiverDeviceId, *type,       d.dataEncrypted,  d.salt,        d.checksum,
                                d.packageIndex, d.totalPackages, *status,          *expire,       *created};
}

std::vector<DataExchangeDataDomain> DataExchangeDataDomain::from(const DataExchangeQueryResponseDTO& queryDTO) {
  std::vector<DataExchangeDataDomain> out;
  for (const auto& d : queryDTO.data)
    if (auto v = from(d)) out.push_back(std::move(*v));
  return out;
}

DataTransferCreateRequest::DataTransferCreateRequest(std::string keyExchangeId, std::string userId,
                                                     ExchangeType exchangeType, std::string dataEncrypted,
                                                     std::string salt, std::string checksum,
                                                     std::optional<network::UserSigningObject> signingObject,
                                                     std::int64_t packageIndex, std::int64_t totalPackages,
                                                     KeyExchangeStatus status)
    : keyExchangeId(std::move(keyExchangeId)),
      userId(std::move(userId)),
      exchangeType(rawValue(exchangeType)),
      dataEncrypted(std::move(dataEncrypted)),
      salt(std::move(salt)),
      checksum(std::move(checksum)),
      signingObject(std::move(signingObject)),
      packageIndex(packageIndex),
      totalPackages(totalPackages),
      status(rawValue(status)) {}

void to_json(json& j, const DataTransferCreateRequest& v) {
  j = json{{"key_exchange_id", v.keyExchangeId}, {"user_id", v.userId},   {"exchange_type", v.exchangeType},
           {"data_encrypted", v.dataEncrypted},  {"salt", v.salt},        {"checksum", v.checksum}};
  if (v.signingObject) j["signing_object"] = *v.signingObject;
  j["package_index"] = v.packageIndex;
  j["total_packages"] = v.totalPackages;
  j["status"] = v.status;
}
void from_json(const json& in, DataTransferCreateRequest& v) {
  const auto& j = coding::object(in, "package post");
  DataTransferCreateRequest r;
  r.keyExchangeId = requiredText(j, "key_exchange_id");
  r.userId = requiredText(j, "user_id");
  r.exchangeType = requiredText(j, "exchange_type");
  r.dataEncrypted = requiredText(j, "data_encrypted");
  r.salt = requiredText(j, "salt");
  r.checksum = requiredText(j, "checksum");
  if (auto it = j.find("signing_object"); it != j.end() && !it->is_null()) {
    coding::object(*it, "signing_object");
    network::UserSigningObject s;
    s.message = requiredText(*it, "message");
    s.signature = requiredText(*it, "signature");
    s.userKeyVersion = requiredText(*it, "user_key_version");
    r.signingObject = std::move(s);
  }
  r.packageIndex = requiredInteger(j, "package_index");
  r.totalPackages = requiredInteger(j, "total_packages");
  r.status = requiredText(j, "status");
  v = std::move(r);
}

void to_json(json& j, const DataTransferDataDTO& v) {
  j = json::object();
  coding::putOptional(j, "id", v.id);
  coding::putOptional(j, "key_exchange_id", v.keyExchangeId);
  coding::putOptional(j, "user_id", v.userId);
  coding::putOptional(j, "exchange_type", v.exchangeType);
  coding::putOptional(j, "package_index", v.packageIndex);
  j["total_packages"] = v.totalPackages;
  coding::putOptional(j, "status", v.status);
  coding::putOptional(j, "created_time", v.createdTime);
}
void from_json(const json& in, DataTransferDataDTO& v) {
  const auto& j = coding::object(in, "posted package");
  DataTransferDataDTO r;
  r.id = optionalText(j, "id");
  r.keyExchangeId = optionalText(j, "key_exchange_id");
  r.userId = optionalText(j, "user_id");
  r.exchangeType = optionalText(j, "exchange_type");
  r.packageIndex = optionalInteger(j, "package_index");
  r.totalPackages = requiredInteger(j, "total_packages");
  r.status = optionalText(j, "status");
  r.createdTime = optionalText(j, "created_time");
  v = std::move(r);
}

void to_json(json& j, const DataTransferResponseDTO& v) {
  j = json{{"status", v.status}, {"data", list(v.data)}, {"message", v.message}};
}
void from_json(const json& in, DataTransferResponseDTO& v) {
  const auto& j = coding::object(in, "package post answer");
  v.status = requiredText(j, "status");
  v.data = requiredList<DataTransferDataDTO>(j, "data");
  v.message = requiredText(j, "message");
}

std::optional<TransferResponseData> TransferResponseData::from(const DataTransferResponseDTO& dto) {
  if (dto.data.empty()) return std::nullopt;
  return from(dto.data.front());
}
TransferResponseData TransferResponseData::from(const DataTransferDataDTO& d) {
  TransferResponseData r;
  r.id = d.id;
  r.status = d.status;
  r.packageIndex = d.packageIndex;
  r.totalPackages = d.totalPackages;
  if (d.createdTime) r.timestamp = parseExchangeTime(*d.createdTime);
  return r;
}
std::optional<TransferResponseData> TransferResponseData::from(const KeyExchangeCreateResponseDTO& dto) {
  if (dto.data.empty()) return std::nullopt;
  return from(dto.data.front());
}
TransferResponseData TransferResponseData::from(const KeyExchangeDataDTO& d) {
  TransferResponseData r;
  r.id = d.id;
  r.status = d.status;
  r.packageIndex = 1;
  r.totalPackages = 1;
  r.timestamp = parseExchangeTime(d.createdTime);
  return r;
}

}  // namespace ob::sync
