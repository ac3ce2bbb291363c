#include "OBSync/Exchange/OBExchainService.h"

#include <cstdio>
#include <iostream>

#include <date/date.h>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Verification/HashVerificationCodeGenerator.h"
#include "OBSync/Exchange/TransferLogger.h"

namespace ob::sync {

using nlohmann::json;
using network::OBErrorDetail;
using network::OBNetworkError;
using network::OBNetworkResponse;
using network::OBResponseMetadata;

namespace {

constexpr const char* kKeyExchangePath = "/key-exchange";
constexpr const char* kKeyExchangeListPath = "/key-exchange/list";
constexpr const char* kDataExchangePath = "/data-exchange";
constexpr const char* kDataExchangeListPath = "/data-exchange/list";

constexpr const char* kConvertDTO = "Failed to convert DTO to Domain model";
constexpr const char* kConvertQuery = "Failed to convert Query DTO to Domain model";
constexpr const char* kConvertUpdate = "Failed to convert Update DTO to Domain model";
constexpr const char* kConvertDataUpdate = "Failed to convert Data Exchange Update DTO to Domain model";

std::string tagged(const std::string& text) { return std::string(OBExchainService::kTag) + " " + text; }

/// The URL's path alone: no scheme, host, query or fragment.
std::string pathOf(const std::optional<std::string>& url) {
  if (!url) return "";
  std::string u = *url;
  const auto scheme = u.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : u.find('/', scheme + 3);
  if (start == std::string::npos) return "/";
  u = u.substr(start);
  const auto cut = u.find_first_of("?#");
  return cut == std::string::npos ? u : u.substr(0, cut);
}

template <class T, class U>
OBNetworkResponse<T> passError(const OBNetworkResponse<U>& r) {
  return OBNetworkResponse<T>(std::nullopt, r.metadata, r.error);
}

template <class T, class U>
OBNetworkResponse<T> conversionError(const OBNetworkResponse<U>& r, const std::string& message) {
  const auto& m = r.metadata;
  return OBNetworkResponse<T>(std::nullopt, m,
                              OBErrorDetail(OBNetworkError::decodingError(message), m.status.code, std::nullopt,
                                            m.headers, m.url, m.method));
}

template <class U>
OBNetworkResponse<KeyExchangeCreateResponseDomain> keyExchangeResult(const OBNetworkResponse<U>& r,
                                                                     const char* failure) {
  if (r.error) return passError<KeyExchangeCreateResponseDomain>(r);
  if (r.data) {
    if (auto domain = KeyExchangeCreateResponseDomain::from(static_cast<const KeyExchangeResponseDTO&>(*r.data)))
      return OBNetworkResponse<KeyExchangeCreateResponseDomain>(std::move(*domain), r.metadata, std::nullopt);
  }
  return conversionError<KeyExchangeCreateResponseDomain>(r, failure);
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

OBExchainService& OBExchainService::shared() {
  static OBExchainService* instance = new OBExchainService();
  return *instance;
}

OBExchainService::OBExchainService(ExchainDependencies deps) : deps_(std::move(deps)) {}

std::string OBExchainService::url(const std::string& path) const {
  const std::string base =
      deps_.baseURL.empty() ? AppConfiguration::bffServiceBaseURL() : deps_.baseURL;
  return base + path;
}

ExchangeDate OBExchainService::now() const { return deps_.now ? deps_.now() : std::chrono::system_clock::now(); }

template <class DTO>
OBNetworkResponse<DTO> OBExchainService::send(const char* method, const std::string& path, const json& body,
                                              const std::string& description) const {
  const std::string address = url(path);
  try {
    (void)body.dump();  // what cannot be written as JSON text is never sent
  } catch (const std::exception& e) {
    TransferLogger::log(tagged("\u274C Failed to encode parameters: ") + e.what());
    return OBNetworkResponse<DTO>(
        std::nullopt, OBResponseMetadata::unsent(address, method),
        OBErrorDetail(OBNetworkError::encodingError("Failed to encode request parameters"), 0, std::nullopt,
                      std::nullopt, address, method));
  }
  TransferLogger::log("\U0001F310 " + std::string(kTag) + " " + method + " " + address + " - " + description);
  auto pipeline = deps_.makeNetwork
                     ? deps_.makeNetwork()
                     : std::shared_ptr<network::AsyncNetworkServiceProtocol>(
                           network::OBNetwork::withAuthentication(features::SSOAuthService::shared()));
  auto response = pipeline->template request<DTO>(address, method, body, network::ParameterEncoding::json,
                                        network::HTTPHeaders{{"Content-Type", "application/json"},
                                                             {"Accept", "application/json"}},
                                        std::nullopt);
  const auto code = response.metadata.status.code;
  if (response.error) {
    TransferLogger::log("\u274C " + std::string(kTag) + " Error - Status: " + std::to_string(code) +
                        ", Error: " + response.error->userFriendlyMessage() +
                        ", Path: " + pathOf(response.error->url ? response.error->url : response.metadata.url));
  } else if (response.metadata.status.isSuccess) {
    TransferLogger::log("\u2705 " + std::string(kTag) + " Success - Status: " + std::to_string(code));
  }
  return response;
}

// MARK: Key exchange

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::createKeyExchangeSession(
    const std::string& receiverDeviceId, const std::string& userId, ExchangeDate expireAt) const {
  const KeyExchangeCreateRequest request(receiverDeviceId, userId, KeyExchangeStatus::new_, expireAt);
  auto r = send<KeyExchangeCreateResponseDTO>(network::HTTPMethod::post, kKeyExchangePath, json(request),
                                              "create key exchange session");
  return keyExchangeResult(r, kConvertDTO);
}

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::queryKeyExchangeSessions(
    const KeyExchangeQueryRequest& request) const {
  auto r = send<KeyExchangeQueryResponseDTO>(network::HTTPMethod::query, kKeyExchangeListPath, json(request),
                                             "query key exchange sessions");
  return keyExchangeResult(r, kConvertQuery);
}

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::queryKeyExchangeSession(
    const std::string& sessionId, const std::optional<std::string>& workspaceId) const {
  return queryKeyExchangeSessions(KeyExchangeQueryRequest::withId(sessionId, workspaceId));
}

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::updateKeyExchangeSession(
    const std::string& sessionId, KeyExchangeStatus status) const {
  auto r = send<KeyExchangeUpdateResponseDTO>(network::HTTPMethod::put, kKeyExchangePath,
                                              json(KeyExchangeUpdateRequest(sessionId, status)),
                                              "update key exchange session to " + rawValue(status));
  return keyExchangeResult(r, kConvertUpdate);
}

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::firstSenderToServer(const std::string& status) const {
  auto r = send<KeyExchangeCreateResponseDTO>(network::HTTPMethod::query, kKeyExchangeListPath,
                                              json{{"filter", {{"status", status}}}},
                                              "firstSenderToServer key exchange session");
  return keyExchangeResult(r, kConvertDTO);
}

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::putKeyProcessingExchangeSession(
    const std::string& id, const std::string& status) const {
  auto r = send<KeyExchangeCreateResponseDTO>(network::HTTPMethod::put, kKeyExchangePath,
                                              json{{"id", id}, {"status", status}},
                                              "PUT authern of Sender key exchange session");
  return keyExchangeResult(r, kConvertDTO);
}

OBNetworkResponse<KeyExchangeCreateResponseDomain> OBExchainService::putKeyofExchangingSession(
    const std::string& id, const std::string& status, const std::string& encryptedKey,
    const std::string& cipherText) const {
  auto r = send<KeyExchangeCreateResponseDTO>(
      network::HTTPMethod::put, kKeyExchangePath,
      json{{"id", id}, {"dek_encap", encryptedKey}, {"cipher_text", cipherText}, {"status", status}},
      "PUT putKeyProcessingExchangeSession of Sender");
  return keyExchangeResult(r, kConvertDTO);
}

// MARK: Data exchange

OBNetworkResponse<std::vector<DataExchangeDataDomain>> OBExchainService::queryDataExchangeSessions(
    const std::string& keyExchangeId, DataExchangeStatus status, std::optional<std::int64_t> offset) const {
  auto r = send<DataExchangeQueryResponseDTO>(network::HTTPMethod::query, kDataExchangeListPath,
                                              json(DataExchangeQueryRequest(keyExchangeId, status, offset)),
                                              "query data exchange sessions");
  using Result = OBNetworkResponse<std::vector<DataExchangeDataDomain>>;
  if (r.error) return passError<std::vector<DataExchangeDataDomain>>(r);
  if (!r.data) return Result(std::vector<DataExchangeDataDomain>{}, r.metadata, std::nullopt);
  const auto converted = DataExchangeDataDomain::from(*r.data);
  std::vector<DataExchangeDataDomain> kept;
  for (const auto& d : converted)
    if (d.keyExchangeId == keyExchangeId) kept.push_back(d);
  TransferLogger::log("\U0001F50D " + std::string(kTag) + " Filtered data exchanges: " + std::to_string(kept.size()) +
                      " of " + std::to_string(converted.size()) + " match keyExchangeId: " + keyExchangeId);
  return Result(std::move(kept), r.metadata, std::nullopt);
}

OBNetworkResponse<DataExchangeDataDomain> OBExchainService::updateDataExchangeSession(
    const std::string& sessionId, DataExchangeStatus status, const std::string& keyExchangeId) const {
  auto r = send<DataExchangeUpdateResponseDTO>(network::HTTPMethod::put, kDataExchangePath,
                                               json(DataExchangeUpdateRequest(sessionId, status, keyExchangeId)),
                                               "update data exchange session to " + rawValue(status));
  if (r.error) return passError<DataExchangeDataDomain>(r);
  if (r.data && !r.data->data.empty()) {
    if (auto d = DataExchangeDataDomain::from(r.data->data.front()))
      return OBNetworkResponse<DataExchangeDataDomain>(std::move(*d), r.metadata, std::nullopt);
  }
  return conversionError<DataExchangeDataDomain>(r, kConvertDataUpdate);
}

OBNetworkResponse<TransferResponseData> OBExchainService::postTransferDataExchangeSession(
    const std::string& keyExchangeId, const std::string& userId, ExchangeType exchangeType,
    const std::string& dataEncrypted, const std::string& salt, const std::string& checksum,
    const std::optional<network::UserSigningObject>& signingObject, std::int64_t packageIndex,
    std::int64_t totalPackages, KeyExchangeStatus status) const {
  const DataTransferCreateRequest request(keyExchangeId, userId, exchangeType, dataEncrypted, salt, checksum,
                                          signingObject, packageIndex, totalPackages, status);
  auto r = send<DataTransferResponseDTO>(network::HTTPMethod::post, kDataExchangePath, json(request),
                                         "POST postTransferDataExchangeSession of Sender");
  if (r.error) return passError<TransferResponseData>(r);
  if (r.data) {
    if (auto t = TransferResponseData::from(*r.data))
      return OBNetworkResponse<TransferResponseData>(std::move(*t), r.metadata, std::nullopt);
  }
  return conversionError<TransferResponseData>(r, kConvertDTO);
}

// MARK: Developer curl text

std::string OBExchainService::generateCURLForPostTransferDataExchangeSession(
    const std::string& keyExchangeId, const std::string& userId, ExchangeType exchangeType,
    const std::string& dataEncrypted, const std::string& salt, const std::string& checksum,
    const std::optional<network::UserSigningObject>& signingObject, std::int64_t packageIndex,
    std::int64_t totalPackages, KeyExchangeStatus status, const std::optional<std::string>& workspaceId,
    const std::optional<std::string>& organizationId) const {
  const DataTransferCreateRequest request(keyExchangeId, userId, exchangeType, dataEncrypted, salt, checksum,
                                          signingObject, packageIndex, totalPackages, status);
  std::string body;
  try {
    body = json(request).dump(2);  // nlohmann::json keeps its keys sorted
  } catch (const std::exception&) {
    body = "{}";
  }
  std::string flat;
  for (char c : body)
    if (c != '\n' && c != '\r') flat += c;
  std::string collapsed;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (flat[i] == ' ' && i + 1 < flat.size() && flat[i + 1] == ' ') {
      collapsed += ' ';
      ++i;
    } else {
      collapsed += flat[i];
    }
  }
  const std::string endLine = " \\\n  ";
  return "curl -X POST" + endLine + "\"" + url(kDataExchangePath) + "\"" + endLine +
         "-H \"Content-Type: application/json\"" + endLine + "-H \"Accept: application/json\"" + endLine +
         "-H \"Authorization: Bearer " + kAccessTokenPlaceholder + "\"" + endLine + "-H \"X-Workspace-ID: " +
         workspaceId.value_or(kWorkspacePlaceholder) + "\"" + endLine + "-H \"X-Organization-ID: " +
         organizationId.value_or(kOrganizationPlaceholder) + "\"" + endLine + "-d " + shellQuoted(collapsed);
}

std::string OBExchainService::generateSampleCURLForPostTransferDataExchangeSession() const {
  return generateCURLForPostTransferDataExchangeSession(
      "sample-key-exchange-123", "sample-user-456", ExchangeType::myVaultList,
      "c2FtcGxlLWVuY3J5cHRlZC10cmFuc2Zlci1kYXRhISE=",
      "c2FtcGxlLXNhbHQx", "sha256:0123456789abcdef0123456789abcde", std::nullopt, 1, 1, KeyExchangeStatus::new_,
      std::nullopt, std::nullopt);
}

// MARK: Pairing

ExchangeDate OBExchainService::getRoundedTimestamp(ExchangeDate date) const {
  // Whole two-minute windows of UTC; the epoch starts one.
  const auto window = std::chrono::minutes(2);
  return date::floor<std::chrono::minutes>(date) -
         (date::floor<std::chrono::minutes>(date).time_since_epoch() % window);
}

ExchangeDate OBExchainService::getRoundedTimestamp() const { return getRoundedTimestamp(now()); }

std::optional<std::string> OBExchainService::generateCodeFrom(const std::string& userPublicKey) const {
  return generateCodeFrom(userPublicKey, getRoundedTimestamp(now()));
}

std::optional<std::string> OBExchainService::generateCodeFrom(const std::string& userPublicKey,
                                                              ExchangeDate timestamp) const {
  if (userPublicKey.empty()) return std::nullopt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timestamp.time_since_epoch()).count();
  const auto hex = security::OBSecurity::shared().getHashed(userPublicKey + std::to_string(seconds));
  if (!hex) return std::nullopt;
  return security::HashVerificationCodeGenerator::generateSecureVerificationCode(*hex, 4, 4, " - ");
}

std::optional<std::string> OBExchainService::generateSessionCodeFrom(const std::string& userPublicKey,
                                                                     const std::string& receiverPublicKey,
                                                                     const std::string& sessionId,
                                                                     ExchangeDate windowStart) const {
  if (userPublicKey.empty() || receiverPublicKey.empty() || sessionId.empty()) return std::nullopt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(windowStart.time_since_epoch()).count();
  // Every field is length-prefixed, so no two different inputs share one hash text.
  std::string input = kSessionCodeLabel;
  for (const std::string& field : {userPublicKey, receiverPublicKey, sessionId, std::to_string(seconds)})
    input += "\n" + std::to_string(field.size()) + ":" + field;
  const auto hex = security::OBSecurity::shared().getHashed(input);
  if (!hex) return std::nullopt;
  return security::HashVerificationCodeGenerator::generateSecureVerificationCode(*hex, 4, 4, " - ");
}

bool OBExchainService::testRoundedTimestamp() const {
  const std::string rule(60, '=');
  TransferLogger::log("\n" + rule);
  TransferLogger::log("\u23F0 TESTING TIMESTAMP ROUNDING (2-minute intervals)");
  std::cout << rule << "\n\n";
  struct Row {
    int minute, second, expected;
  };
  static constexpr Row kRows[] = {{0, 0, 0},  {1, 5, 0},  {2, 0, 2},  {3, 6, 2},  {4, 30, 4},
                                  {5, 59, 4}, {6, 0, 6},  {7, 15, 6}, {8, 45, 8}, {9, 30, 8}};
  bool allPassed = true;
  const auto day = date::sys_days(date::year{2025} / date::October / 9);
  for (const auto& row : kRows) {
    const ExchangeDate t = day + std::chrono::hours(12) + std::chrono::minutes(row.minute) + std::chrono::seconds(row.second);
    const ExchangeDate rounded = getRoundedTimestamp(t);
    const auto roundedMinute =
        std::chrono::duration_cast<std::chrono::minutes>(rounded - date::floor<std::chrono::hours>(rounded)).count();
    const bool ok = roundedMinute == row.expected;
    allPassed = allPassed && ok;
    TransferLogger::log(std::string(ok ? "\u2705" : "\u274C") + " " +
                        date::format("%H:%M:%S", date::floor<std::chrono::seconds>(t)) + " -> " +
                        date::format("%H:%M:%S", date::floor<std::chrono::seconds>(rounded)) +
                        " (expected minute: " + std::to_string(row.expected) + ")");
  }
  TransferLogger::log("\n" + rule + "\n");
  return allPassed;
}

int runTransferPairingSelfTest(const std::vector<std::string>&) {
  const bool ok = OBExchainService::shared().testRoundedTimestamp();
  std::cout << (ok ? "timestamp rounding: all rows pass\n" : "timestamp rounding: FAILED\n");
  return ok ? 0 : 1;
}

}  // namespace ob::sync
