#pragma once
// The one object through which the system talks to the service. Every call takes the start
// time, merges the context headers (workspace, organisation, device) into the caller's,
// sends through the session (whose interceptors add the bearer token and retry), validates,
// decodes and answers one `OBNetworkResponse`: never a thrown error. Completion forms call
// back once on the main queue; blocking forms return the same response on the caller's
// thread. An `OBNetwork` never changes after construction; any thread may use it.

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBNetwork/Analytics/NetworkAnalyticsLogger.h"
#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"
#include "OBNetwork/Response/GenericAPIResponse.h"
#include "OBNetwork/Response/OBResponseProcessor.h"

namespace ob::network {

/// Where an `OBNetwork` finds its collaborators; each absent one is the shared instance.
struct NetworkDependencies {
  Clock* clock = nullptr;
  Executor* mainQueue = nullptr;
  OBNetworkContext* context = nullptr;
  NetworkAnalyticsLogger* analytics = nullptr;
  /// Where interceptors made by the factories run token work (default: the shared TaskPool).
  Executor* worker = nullptr;
  NotificationCenter* center = nullptr;
};

class OBNetwork final : public NetworkServiceProtocol, public AsyncNetworkServiceProtocol {
 public:
  static constexpr double kRequestTimeout = 30;
  static constexpr double kResourceTimeout = 60;

  /// Without interceptor: no bearer token unless the caller sends an "Authorization" field.
  static OBNetwork& shared();
  /// The client's own configuration: default headers, 30 s idle, 60 s in all.
  static SessionConfiguration defaultConfiguration();

  explicit OBNetwork(std::shared_ptr<HTTPSession> session, NetworkDependencies deps = {});
  /// A configuration given here is used unchanged.
  OBNetwork(std::shared_ptr<RequestInterceptor> interceptor, std::optional<SessionConfiguration> configuration,
            NetworkDependencies deps = {});

  static std::shared_ptr<OBNetwork> withAuthentication(std::shared_ptr<AuthenticationServiceProtocol> authService,
                                                       NetworkDependencies deps = {});
  static std::shared_ptr<OBNetwork> withAuthentication(std::shared_ptr<AuthenticationServiceProtocol> authService,
                                                       std::vector<std::shared_ptr<RequestInterceptor>> additionalInterceptors,
                                                       NetworkDependencies deps = {});
  static std::shared_ptr<OBNetwork> withRetry(int maxRetries, double baseDelay, std::set<long> retryableStatusCodes,
                                              NetworkDependencies deps = {});
  static std::shared_ptr<OBNetwork> withServerErrorDelay(double delay, std::set<long> serverErrorStatusCodes,
                                                         NetworkDependencies deps = {});
  static std::shared_ptr<OBNetwork> withInterceptors(std::vector<std::shared_ptr<RequestInterceptor>> interceptors,
                                                     NetworkDependencies deps = {});

  const std::shared_ptr<HTTPSession>& session() const { return session_; }

  // The type-erased cores of the two protocols.
  void dataRequest(RequestDescription described, AnyDecoder decoder,
                   std::function<void(OBNetworkResponse<std::any>)> completion) override;
  OBNetworkResponse<std::any> dataRequestAndWait(RequestDescription described, AnyDecoder decoder) override;
  void upload(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers, std::optional<RequestOptions> options,
              AnyDecoder decoder, std::function<void(OBNetworkResponse<std::any>)> completion) override;
  OBNetworkResponse<std::any> uploadAndWait(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers,
                                            std::optional<RequestOptions> options, AnyDecoder decoder) override;
  void download(const std::string& url, DownloadDestinationFn destination, std::optional<HTTPHeaders> headers,
                std::optional<RequestOptions> options, ProgressFn progress,
                std::function<void(OBNetworkResponse<std::filesystem::path>)> completion) override;
  OBNetworkResponse<std::filesystem::path> download(const std::string& url, DownloadDestinationFn destination = nullptr,
                                                    std::optional<HTTPHeaders> headers = std::nullopt,
                                                    std::optional<RequestOptions> options = std::nullopt) override;

  using AsyncNetworkServiceProtocol::del;
  using AsyncNetworkServiceProtocol::get;
  using AsyncNetworkServiceProtocol::patch;
  using AsyncNetworkServiceProtocol::post;
  using AsyncNetworkServiceProtocol::put;
  using AsyncNetworkServiceProtocol::query;
  using AsyncNetworkServiceProtocol::request;
  using AsyncNetworkServiceProtocol::upload;
  using NetworkServiceProtocol::del;
  using NetworkServiceProtocol::get;
  using NetworkServiceProtocol::patch;
  using NetworkServiceProtocol::post;
  using NetworkServiceProtocol::put;
  using NetworkServiceProtocol::query;
  using NetworkServiceProtocol::request;
  using NetworkServiceProtocol::upload;

  /// Body variants: the value's JSON form is the body (an object or an array); a value whose
  /// JSON form is a single value is answered with `encodingError` and nothing is sent.
  template <class T, class Body>
  OBNetworkResponse<T> postBody(const std::string& url, const Body& body, std::optional<HTTPHeaders> headers = std::nullopt,
                                std::optional<RequestOptions> options = std::nullopt) {
    return sendBody<T>(HTTPMethod::post, url, body, std::move(headers), std::move(options));
  }
  template <class T, class Body>
  OBNetworkResponse<T> putBody(const std::string& url, const Body& body, std::optional<HTTPHeaders> headers = std::nullopt,
                               std::optional<RequestOptions> options = std::nullopt) {
    return sendBody<T>(HTTPMethod::put, url, body, std::move(headers), std::move(options));
  }
  template <class T, class Body>
  OBNetworkResponse<T> queryBody(const std::string& url, const Body& body, std::optional<HTTPHeaders> headers = std::nullopt,
                                 std::optional<RequestOptions> options = std::nullopt) {
    return sendBody<T>(HTTPMethod::query, url, body, std::move(headers), std::move(options));
  }

  /// A "QUERY" whose body is handed back undecoded (empty for 204 and 205).
  OBNetworkResponse<Bytes> queryRawData(const std::string& url, const nlohmann::json& parameters,
                                        ParameterEncoding encoding, const HTTPHeaders& headers,
                                        std::optional<RequestOptions> options = std::nullopt);

  /// A "QUERY" answered with the service's envelope; the payload is the value.
  template <class T>
  OBNetworkResponse<T> queryWithWrapper(const std::string& url, Parameters parameters, ParameterEncoding encoding,
                                        std::optional<HTTPHeaders> headers = std::nullopt) {
    auto r = query<GenericAPIResponse<T>>(url, std::move(parameters), encoding, std::move(headers), std::nullopt);
    return fromWrapped(r, url, HTTPMethod::query);
  }
  template <class T, class Body>
  OBNetworkResponse<T> queryWithWrapperBody(const std::string& url, const Body& body,
                                            std::optional<HTTPHeaders> headers = std::nullopt) {
    auto json = bodyJSON(url, HTTPMethod::query, body);
    if (auto* failure = std::get_if<OBNetworkResponse<std::any>>(&json)) return typedResponse<T>(std::move(*failure));
    return queryWithWrapper<T>(url, std::get<nlohmann::json>(json), ParameterEncoding::json, std::move(headers));
  }
  template <class T>
  OBNetworkResponse<T> queryDirect(const std::string& url, Parameters parameters, ParameterEncoding encoding,
                                   std::optional<HTTPHeaders> headers = std::nullopt) {
    return query<T>(url, std::move(parameters), encoding, std::move(headers), std::nullopt);
  }

 private:
  template <class T, class Body>
  OBNetworkResponse<T> sendBody(const char* method, const std::string& url, const Body& body,
                                std::optional<HTTPHeaders> headers, std::optional<RequestOptions> options) {
    auto json = bodyJSON(url, method, body);
    if (auto* failure = std::get_if<OBNetworkResponse<std::any>>(&json)) return typedResponse<T>(std::move(*failure));
    return request<T>(url, method, std::get<nlohmann::json>(std::move(json)), ParameterEncoding::json, std::move(headers),
                      std::move(options));
  }

  template <class Body>
  std::variant<nlohmann::json, OBNetworkResponse<std::any>> bodyJSON(const std::string& url, const char* method,
                                                                     const Body& body) {
    try {
      nlohmann::json j = body;
      if (j.is_object() || j.is_array()) return j;
      return encodingFailure(url, method, "the JSON form of the body is not an object or an array");
    } catch (const std::exception& e) {
      return encodingFailure(url, method, e.what());
    }
  }
  static OBNetworkResponse<std::any> encodingFailure(const std::string& url, const std::string& method,
                                                     const std::string& reason);

  HTTPHeaders mergedHeaders(const std::string& url, const std::optional<HTTPHeaders>& headers,
                            const std::optional<RequestOptions>& options) const;
  double secondsSince(Clock::TimePoint start) const;
  void perform(RequestDescription described, AnyDecoder decoder, std::optional<Bytes> uploadBody,
               std::function<void(OBNetworkResponse<std::any>)> deliver, std::function<void(Task)> schedule);
  std::function<void(Task)> onMainQueue() const;

  std::shared_ptr<HTTPSession> session_;
  NetworkDependencies deps_;
};

}  // namespace ob::network
