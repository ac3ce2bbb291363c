#pragma once
// Client of the service's key-exchange sessions and data-exchange packages, through which one
// device of a user hands vaults to another; and the pairing window and codes both devices
// show. Each network operation is one request through the pipeline and returns its response
// wrapper with the converted result or an error; nothing is thrown, nothing is kept between
// calls, and the client checks no status transition. Lines go through `TransferLogger`; an
// error line names status, error kind and URL path only (never headers, token or body).
// Operations block the calling thread; any thread may call them.
//
// Pairing: the window is two minutes and starts on an even minute of UTC, so devices in any
// time zone agree (whole- and half-hour zones give the same windows as local rounding did).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "OBSync/Exchange/ExchangeRecords.h"

namespace ob::sync {

struct ExchainDependencies {
  /// `AppConfiguration::bffServiceBaseURL()` when empty; the operation's path ("/key-exchange", …)
  /// is appended.
  std::string baseURL;
  /// A pipeline for one call; by default `OBNetwork::withAuthentication(SSOAuthService::shared())`.
  std::function<std::shared_ptr<network::AsyncNetworkServiceProtocol>()> makeNetwork;
  /// The current time (pairing); the system clock when empty.
  std::function<ExchangeDate()> now;
};

class OBExchainService {
 public:
  static constexpr const char* kTag = "[OBExchainService]";
  /// Prefix of the session code's hash input, fixed in every build.
  static constexpr const char* kSessionCodeLabel = "OmbrixTransferSessionCode1";
  static constexpr const char* kAccessTokenPlaceholder = "${ACCESS_TOKEN}";
  static constexpr const char* kWorkspacePlaceholder = "${WORKSPACE_ID}";
  static constexpr const char* kOrganizationPlaceholder = "${ORGANIZATION_ID}";

  static OBExchainService& shared();
  explicit OBExchainService(ExchainDependencies deps = {});
  virtual ~OBExchainService() = default;

  // MARK: Pairing window and codes

  virtual ExchangeDate getRoundedTimestamp() const;
  virtual std::optional<std::string> generateCodeFrom(const std::string& userPublicKey) const;
  /// The time is used as given (not rounded): callers pass a window start.
  virtual std::optional<std::string> generateCodeFrom(const std::string& userPublicKey, ExchangeDate timestamp) const;
  virtual ExchangeDate getRoundedTimestamp(ExchangeDate date) const;
  /// A code that also binds the receiving device's public key and the session, for the
  /// sender to confirm before it wraps the transfer key to that key. None when a key or the
  /// session id is empty.
  std::optional<std::string> generateSessionCodeFrom(const std::string& userPublicKey,
                                                     const std::string& receiverPublicKey, const std::string& sessionId,
                                                     ExchangeDate windowStart) const;
  /// Rounds the ten fixed times of the self-test; writes the report; true when all pass.
  bool testRoundedTimestamp() const;

  // MARK: Sessions

  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> createKeyExchangeSession(
      const std::string& receiverDeviceId, const std::string& userId, ExchangeDate expireAt) const;
  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> queryKeyExchangeSessions(
      const KeyExchangeQueryRequest& request) const;
  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> queryKeyExchangeSession(
      const std::string& sessionId, const std::optional<std::string>& workspaceId) const;
  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> updateKeyExchangeSession(const std::string& sessionId,
                                                                                       KeyExchangeStatus status) const;
  network::OBNetworkResponse<std::vector<DataExchangeDataDomain>> queryDataExchangeSessions(
      const std::string& keyExchangeId, DataExchangeStatus status, std::optional<std::int64_t> offset) const;
  network::OBNetworkResponse<DataExchangeDataDomain> updateDataExchangeSession(const std::string& sessionId,
                                                                               DataExchangeStatus status,
                                                                               const std::string& keyExchangeId) const;
  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> firstSenderToServer(const std::string& status) const;
  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> putKeyProcessingExchangeSession(
      const std::string& id, const std::string& status) const;
  network::OBNetworkResponse<KeyExchangeCreateResponseDomain> putKeyofExchangingSession(
      const std::string& id, const std::string& status, const std::string& encryptedKey,
      const std::string& cipherText) const;
  network::OBNetworkResponse<TransferResponseData> postTransferDataExchangeSession(
      const std::string& keyExchangeId, const std::string& userId, ExchangeType exchangeType,
      const std::string& dataEncrypted, const std::string& salt, const std::string& checksum,
      const std::optional<network::UserSigningObject>& signingObject, std::int64_t packageIndex,
      std::int64_t totalPackages, KeyExchangeStatus status) const;

  /// A shell command repeating the package upload by hand. It never carries a token: the
  /// bearer is always the "${ACCESS_TOKEN}" placeholder; absent ids become placeholders.
  std::string generateCURLForPostTransferDataExchangeSession(
      const std::string& keyExchangeId, const std::string& userId, ExchangeType exchangeType,
      const std::string& dataEncrypted, const std::string& salt, const std::string& checksum,
      const std::optional<network::UserSigningObject>& signingObject, std::int64_t packageIndex,
      std::int64_t totalPackages, KeyExchangeStatus status, const std::optional<std::string>& workspaceId,
      const std::optional<std::string>& organizationId) const;
  std::string generateSampleCURLForPostTransferDataExchangeSession() const;

  std::string url(const std::string& path) const;

 private:
  template <class DTO>
  network::OBNetworkResponse<DTO> send(const char* method, const std::string& path, const nlohmann::json& body,
                                       const std::string& description) const;
  ExchangeDate now() const;

  ExchainDependencies deps_;
};

/// The `ombrix` runner of the rounding self-test: 0 when every row passes.
int runTransferPairingSelfTest(const std::vector<std::string>& args);

}  // namespace ob::sync
