#pragma once
// Wire records of device-to-device transfer: the key-exchange session (open, change status,
// look up; the server's session) and the data-exchange packages (post, list, acknowledge),
// their status and type texts, and the typed domain forms the transfer flows work with.
// Decoding is strict: a required key missing, null or of another JSON type fails the whole
// answer; an optional one missing or null is absent; unknown keys are ignored. Encoding
// writes absent optional members not at all. Conversions to the domain forms never throw:
// an unusable session or package gives no value (packages with a log line). Values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Signing/SigningObjects.h"
#include "OBSync/Exchange/ExchangeTime.h"

namespace ob::sync {

enum class KeyExchangeStatus { new_, processing, keyExchanging, completed, cancelled };
enum class DataExchangeStatus { new_, processing, completed, failed };
enum class ExchangeType { myVaultList, dataTransfer, keyExchange };
enum class DataExchangeType { myVaultList, vaultData };

std::string rawValue(KeyExchangeStatus s);
std::string rawValue(DataExchangeStatus s);
std::string rawValue(ExchangeType t);
std::string rawValue(DataExchangeType t);
/// Exact, case-sensitive; any other text gives none.
std::optional<KeyExchangeStatus> keyExchangeStatusFrom(std::string_view raw);
std::optional<DataExchangeStatus> dataExchangeStatusFrom(std::string_view raw);
std::optional<ExchangeType> exchangeTypeFrom(std::string_view raw);
std::optional<DataExchangeType> dataExchangeTypeFrom(std::string_view raw);

void to_json(nlohmann::json& j, ExchangeType t);
void from_json(const nlohmann::json& j, ExchangeType& t);
void to_json(nlohmann::json& j, DataExchangeType t);
void from_json(const nlohmann::json& j, DataExchangeType& t);
void to_json(nlohmann::json& j, KeyExchangeStatus s);
void from_json(const nlohmann::json& j, KeyExchangeStatus& s);
void to_json(nlohmann::json& j, DataExchangeStatus s);
void from_json(const nlohmann::json& j, DataExchangeStatus& s);

// MARK: Key exchange

struct KeyExchangeCreateRequest {
  KeyExchangeCreateRequest() = default;
  KeyExchangeCreateRequest(std::string receiverDeviceId, std::string userId, KeyExchangeStatus status,
                           ExchangeDate expireAt);
  std::string receiverDeviceId;
  std::string userId;
  std::string status;
  std::string expireAt;
};

struct KeyExchangeUpdateRequest {
  KeyExchangeUpdateRequest() = default;
  KeyExchangeUpdateRequest(std::string id, KeyExchangeStatus status) : id(std::move(id)), status(rawValue(status)) {}
  std::string id;
  std::string status;
};

struct KeyExchangeFilter {
  std::optional<std::string> status;
  std::optional<std::string> id;
  std::optional<std::string> workspaceId;
};

struct KeyExchangeQueryRequest {
  using KeyExchangeFilter = sync::KeyExchangeFilter;
  KeyExchangeFilter filter;
  static KeyExchangeQueryRequest withStatus(std::string status);
  static KeyExchangeQueryRequest withId(std::string id, std::optional<std::string> workspaceId);
};

struct KeyExchangeDataDTO {
  std::string id;
  std::string organizationId;
  std::string workspaceId;
  std::string userId;
  std::string receiverDeviceId;
  std::optional<std::string> receiverPublicKey;
  std::string status;
  std::string expireAt;
  std::string createdTime;
  std::optional<std::string> lastUpdatedTime;
  std::optional<std::string> dekEncap;
  std::optional<std::string> cipherText;
};

/// The create, query and update answers share one layout.
struct KeyExchangeResponseDTO {
  std::string status;
  std::vector<KeyExchangeDataDTO> data;
  std::string message;
};
struct KeyExchangeCreateResponseDTO : KeyExchangeResponseDTO {};
struct KeyExchangeQueryResponseDTO : KeyExchangeResponseDTO {};
struct KeyExchangeUpdateResponseDTO : KeyExchangeResponseDTO {};

struct KeyExchangeCreateResponseDomain {
  std::string id;
  std::string organizationId;
  std::string workspaceId;
  std::string userId;
  std::string receiverDeviceId;
  std::optional<std::string> receiverPublicKey;
  KeyExchangeStatus status = KeyExchangeStatus::new_;
  ExchangeDate expireAt;
  ExchangeDate createdTime;
  std::optional<ExchangeDate> lastUpdatedTime;
  std::optional<std::string> dekEncap;
  std::optional<std::string> cipherText;

  /// Unknown status text reads as `new`; an unreadable expiry or creation time gives none.
  static std::optional<KeyExchangeCreateResponseDomain> from(const KeyExchangeDataDTO& dataDTO);
  /// The most recently created session of the answer (ties and unreadable times keep the
  /// earlier choice), converted; none for an empty list.
  static std::optional<KeyExchangeCreateResponseDomain> from(const KeyExchangeResponseDTO& dto);
};

// MARK: Data exchange

struct DataExchangeFilter {
  std::string keyExchangeId;
  std::string status;
};

struct DataExchangeQueryRequest {
  DataExchangeQueryRequest() = default;
  DataExchangeQueryRequest(std::string keyExchangeId, DataExchangeStatus status, std::optional<std::int64_t> offset)
      : filter{std::move(keyExchangeId), rawValue(status)}, offset(offset) {}
  DataExchangeFilter filter;
  std::optional<std::int64_t> offset;
};

struct DataExchangeUpdateRequest {
  DataExchangeUpdateRequest() = default;
  DataExchangeUpdateRequest(std::string id, DataExchangeStatus status, std::string keyExchangeId)
      : id(std::move(id)), status(rawValue(status)), keyExchangeId(std::move(keyExchangeId)) {}
  std::string id;
  std::string status;
  std::string keyExchangeId;
};

struct DataExchangeDataDTO {
  std::string id;
  std::string keyExchangeId;
  std::string organizationId;
  std::string workspaceId;
  std::string userId;
  std::string receiverDeviceId;
  std::string exchangeType;
  std::string dataEncrypted;
  std::string salt;
  std::string checksum;
  std::int64_t packageIndex = 0;
  std::int64_t totalPackages = 0;
  std::string status;
  std::string expireAt;
  std::string createdTime;
};

struct DataExchangeQueryResponseDTO {
  std::string status;
  std::vector<DataExchangeDataDTO> data;
  std::string message;
  std::int64_t total = 0;
};

struct DataExchangeUpdateResponseDTO {
  std::string status;
  std::vector<DataExchangeDataDTO> data;
  std::string message;
};

struct DataExchangeDataDomain {
  std::string id;
  std::string keyExchangeId;
  std::string organizationId;
  std::string workspaceId;
  std::string userId;
  std::string receiverDeviceId;
  DataExchangeType exchangeType = DataExchangeType::myVaultList;
  std::string dataEncrypted;
  std::string salt;
  std::string checksum;
  std::int64_t packageIndex = 0;
  std::int64_t totalPackages = 0;
  DataExchangeStatus status = DataExchangeStatus::new_;
  ExchangeDate expireAt;
  ExchangeDate createdTime;

  /// Checks status, type, creation and expiry time in that order; the first failure logs its
  /// line and gives none.
  static std::optional<DataExchangeDataDomain> from(const DataExchangeDataDTO& dataDTO);
  /// The convertible packages, in the server's order.
  static std::vector<DataExchangeDataDomain> from(const DataExchangeQueryResponseDTO& queryDTO);
};

struct DataTransferCreateRequest {
  DataTransferCreateRequest() = default;
  DataTransferCreateRequest(std::string keyExchangeId, std::string userId, ExchangeType exchangeType,
                            std::string dataEncrypted, std::string salt, std::string checksum,
                            std::optional<network::UserSigningObject> signingObject, std::int64_t packageIndex,
                            std::int64_t totalPackages, KeyExchangeStatus status);
  std::string keyExchangeId;
  std::string userId;
  std::string exchangeType;
  std::string dataEncrypted;
  std::string salt;
  std::string checksum;
  std::optional<network::UserSigningObject> signingObject;
  std::int64_t packageIndex = 0;
  std::int64_t totalPackages = 0;
  std::string status;
};

struct DataTransferDataDTO {
  std::optional<std::string> id;
  std::optional<std::string> keyExchangeId;
  std::optional<std::string> userId;
  std::optional<std::string> exchangeType;
  std::optional<std::int64_t> packageIndex;
  std::int64_t totalPackages = 0;
  std::optional<std::string> status;
  std::optional<std::string> createdTime;
};

struct DataTransferResponseDTO {
  std::string status;
  std::vector<DataTransferDataDTO> data;
  std::string message;
};

struct TransferResponseData {
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::int64_t> packageIndex;
  std::int64_t totalPackages = 0;
  std::optional<Bytes> encryptedData;
  std::optional<ExchangeDate> timestamp;
  std::optional<std::string> message;

  static std::optional<TransferResponseData> from(const DataTransferResponseDTO& dto);
  static TransferResponseData from(const DataTransferDataDTO& dataTransferDataDTO);
  static std::optional<TransferResponseData> from(const KeyExchangeCreateResponseDTO& dto);
  /// Always package 1 of 1.
  static TransferResponseData from(const KeyExchangeDataDTO& keyExchangeDataDTO);
};

#define OB_EXCHANGE_JSON_CODING(T)             \
  void to_json(nlohmann::json& j, const T& v); \
  void from_json(const nlohmann::json& j, T& v);

OB_EXCHANGE_JSON_CODING(KeyExchangeCreateRequest)
OB_EXCHANGE_JSON_CODING(KeyExchangeUpdateRequest)
OB_EXCHANGE_JSON_CODING(KeyExchangeFilter)
OB_EXCHANGE_JSON_CODING(KeyExchangeQueryRequest)
OB_EXCHANGE_JSON_CODING(KeyExchangeDataDTO)
OB_EXCHANGE_JSON_CODING(KeyExchangeCreateResponseDTO)
OB_EXCHANGE_JSON_CODING(KeyExchangeQueryResponseDTO)
OB_EXCHANGE_JSON_CODING(KeyExchangeUpdateResponseDTO)
OB_EXCHANGE_JSON_CODING(DataExchangeFilter)
OB_EXCHANGE_JSON_CODING(DataExchangeQueryRequest)
OB_EXCHANGE_JSON_CODING(DataExchangeUpdateRequest)
OB_EXCHANGE_JSON_CODING(DataExchangeDataDTO)
OB_EXCHANGE_JSON_CODING(DataExchangeQueryResponseDTO)
OB_EXCHANGE_JSON_CODING(DataExchangeUpdateResponseDTO)
OB_EXCHANGE_JSON_CODING(DataTransferCreateRequest)
OB_EXCHANGE_JSON_CODING(DataTransferDataDTO)
OB_EXCHANGE_JSON_CODING(DataTransferResponseDTO)

}  // namespace ob::sync
