#include "OBNetwork/Client/OBNetwork.h"

#include <future>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Errors/OBErrorMapper.h"
#include "OBNetwork/Interceptors/OBRetryInterceptor.h"

namespace ob::network {

namespace {

NetworkDependencies resolve(NetworkDependencies d) {
  if (!d.clock) d.clock = &SystemClock::shared();
  if (!d.mainQueue) d.mainQueue = &MainQueue::shared();
  if (!d.context) d.context = &OBNetworkContext::shared();
  if (!d.analytics) d.analytics = &NetworkAnalyticsLogger::shared();
  if (!d.worker) d.worker = &TaskPool::shared();
  if (!d.center) d.center = &NotificationCenter::defaultCenter();
  return d;
}

std::shared_ptr<OBAuthenticationInterceptor> authInterceptor(std::shared_ptr<AuthenticationServiceProtocol> auth,
                                                            const NetworkDependencies& d) {
  return OBAuthenticationInterceptor::make(std::move(auth), OBAuthenticationInterceptor::defaultMaxRetryAttempts,
                                           {d.worker, d.mainQueue, d.center});
}

}  // namespace

SessionConfiguration OBNetwork::defaultConfiguration() {
  SessionConfiguration c = SessionConfiguration::httpClientDefault();
  c.timeoutIntervalForRequest = kRequestTimeout;
  c.timeoutIntervalForResource = kResourceTimeout;
  return c;
}

OBNetwork& OBNetwork::shared() {
  static OBNetwork* network = new OBNetwork(std::shared_ptr<RequestInterceptor>(), std::nullopt);
  return *network;
}

OBNetwork::OBNetwork(std::shared_ptr<HTTPSession> session, NetworkDependencies deps)
    : session_(std::move(session)), deps_(resolve(deps)) {}

OBNetwork::OBNetwork(std::shared_ptr<RequestInterceptor> interceptor, std::optional<SessionConfiguration> configuration,
                     NetworkDependencies deps)
    : deps_(resolve(deps)) {
  session_ = std::make_shared<HTTPSession>(configuration ? std::move(*configuration) : defaultConfiguration(),
                                           std::move(interceptor), *deps_.clock);
}

std::shared_ptr<OBNetwork> OBNetwork::withAuthentication(std::shared_ptr<AuthenticationServiceProtocol> authService,
                                                         NetworkDependencies deps) {
  auto d = resolve(deps);
  return std::make_shared<OBNetwork>(authInterceptor(std::move(authService), d), std::nullopt, d);
}

std::shared_ptr<OBNetwork> OBNetwork::withAuthentication(std::shared_ptr<AuthenticationServiceProtocol> authService,
                                                         std::vector<std::shared_ptr<RequestInterceptor>> additional,
                                                         NetworkDependencies deps) {
  auto d = resolve(deps);
  std::vector<std::shared_ptr<RequestInterceptor>> all{authInterceptor(std::move(authService), d)};
  all.insert(all.end(), additional.begin(), additional.end());
  return std::make_shared<OBNetwork>(std::make_shared<Interceptor>(std::move(all)), std::nullopt, d);
}

std::shared_ptr<OBNetwork> OBNetwork::withRetry(int maxRetries, double baseDelay, std::set<long> codes,
                                                NetworkDependencies deps) {
  return std::make_shared<OBNetwork>(std::make_shared<OBRetryInterceptor>(maxRetries, baseDelay, std::move(codes)),
                                     std::nullopt, deps);
}

std::shared_ptr<OBNetwork> OBNetwork::withServerErrorDelay(double delay, std::set<long> codes, NetworkDependencies deps) {
  auto d = resolve(deps);
  return std::make_shared<OBNetwork>(std::make_shared<OBServerErrorInterceptor>(delay, std::move(codes), d.clock),
                                     std::nullopt, d);
}

std::shared_ptr<OBNetwork> OBNetwork::withInterceptors(std::vector<std::shared_ptr<RequestInterceptor>> interceptors,
                                                       NetworkDependencies deps) {
  return std::make_shared<OBNetwork>(std::make_shared<Interceptor>(std::move(interceptors)), std::nullopt, deps);
}

HTTPHeaders OBNetwork::mergedHeaders(const std::string& url, const std::optional<HTTPHeaders>& headers,
                                     const std::optional<RequestOptions>& options) const {
  HTTPHeaders merged = headers.value_or(HTTPHeaders());
  for (const auto& [name, value] : deps_.context->getContextHeaders(url, options)) merged.update(name, value);
  return merged;
}

double OBNetwork::secondsSince(Clock::TimePoint start) const {
  return std::chrono::duration<double>(deps_.clock->now() - start).count();
}

OBNetworkResponse<std::any> OBNetwork::encodingFailure(const std::string& url, const std::string& method,
                                                       const std::string& reason) {
  return OBNetworkResponse<std::any>(
      std::nullopt, OBResponseMetadata::unsent(url, method),
      OBErrorDetail(OBNetworkError::encodingError("Failed to encode request body: " + reason), std::nullopt,
                    std::nullopt, std::nullopt, url, method));
}

void OBNetwork::perform(RequestDescription described, AnyDecoder decoder, std::optional<Bytes> uploadBody,
                        std::function<void(OBNetworkResponse<std::any>)> deliver, std::function<void(Task)> schedule) {
  auto start = deps_.clock->now();
  HTTPHeaders headers = mergedHeaders(described.url, described.headers, described.options);
  auto build = [&]() {
    HTTPRequest r{described.url, described.method, headers, std::nullopt};
    if (uploadBody) r.body = std::move(*uploadBody);
    else encodeParameters(r, described.parameters, described.encoding);
    return r;
  };
  auto* analytics = deps_.analytics;
  auto* clock = deps_.clock;
  // The session's thread only hands the outcome on; decoding and processing run where the
  // caller receives the answer (the main queue, or the waiting caller's own thread).
  session_->perform(build, Validation::statusAndContentType,
                    [clock, start, decoder = std::move(decoder), deliver = std::move(deliver), analytics,
                     schedule = std::move(schedule)](TaskOutcome outcome) mutable {
                      schedule([clock, start, analytics, decoder = std::move(decoder), deliver = std::move(deliver),
                                outcome = std::move(outcome)]() mutable {
                        std::optional<std::any> value;
                        if (!outcome.error) {
                          try {
                            value = decoder(outcome);
                          } catch (const HTTPClientError& e) {
                            outcome.error = e;
                          }
                        }
                        double seconds = std::chrono::duration<double>(clock->now() - start).count();
                        deliver(OBResponseProcessor::processResponse<std::any>(outcome, std::move(value), seconds, *analytics));
                      });
                    });
}

std::function<void(Task)> OBNetwork::onMainQueue() const {
  auto* mainQueue = deps_.mainQueue;
  return [mainQueue](Task t) { mainQueue->post(std::move(t)); };
}

void OBNetwork::dataRequest(RequestDescription described, AnyDecoder decoder,
                            std::function<void(OBNetworkResponse<std::any>)> completion) {
  perform(std::move(described), std::move(decoder), std::nullopt, std::move(completion), onMainQueue());
}

namespace {

// Runs the request and then its processing on the calling thread.
template <class Start>
OBNetworkResponse<std::any> wait(Start&& start) {
  std::promise<Task> handed;
  auto processing = handed.get_future();
  std::optional<OBNetworkResponse<std::any>> result;
  start([&result](OBNetworkResponse<std::any> r) { result = std::move(r); },
        [&handed](Task t) { handed.set_value(std::move(t)); });
  processing.get()();
  return std::move(*result);
}

}  // namespace

OBNetworkResponse<std::any> OBNetwork::dataRequestAndWait(RequestDescription described, AnyDecoder decoder) {
  return wait([&](auto deliver, auto schedule) {
    perform(std::move(described), std::move(decoder), std::nullopt, std::move(deliver), std::move(schedule));
  });
}

void OBNetwork::upload(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers,
                       std::optional<RequestOptions> options, AnyDecoder decoder,
                       std::function<void(OBNetworkResponse<std::any>)> completion) {
  perform({url, HTTPMethod::post, std::nullopt, ParameterEncoding::url, std::move(headers), std::move(options)},
          std::move(decoder), std::move(data), std::move(completion), onMainQueue());
}

OBNetworkResponse<std::any> OBNetwork::uploadAndWait(const std::string& url, Bytes data, std::optional<HTTPHeaders> headers,
                                                     std::optional<RequestOptions> options, AnyDecoder decoder) {
  return wait([&](auto deliver, auto schedule) {
    perform({url, HTTPMethod::post, std::nullopt, ParameterEncoding::url, std::move(headers), std::move(options)},
            std::move(decoder), std::move(data), std::move(deliver), std::move(schedule));
  });
}

void OBNetwork::download(const std::string& url, DownloadDestinationFn destination, std::optional<HTTPHeaders> headers,
                         std::optional<RequestOptions> options, ProgressFn progress,
                         std::function<void(OBNetworkResponse<std::filesystem::path>)> completion) {
  auto start = deps_.clock->now();
  HTTPHeaders merged = mergedHeaders(url, headers, options);
  DownloadOptions download;
  download.destination = std::move(destination);
  auto* mainQueue = deps_.mainQueue;
  if (progress)
    download.progress = [mainQueue, progress](std::int64_t done, std::int64_t total) {
      mainQueue->post([progress, done, total] { progress(done, total); });
    };
  auto* analytics = deps_.analytics;
  auto* clock = deps_.clock;
  session_->perform([&] { return HTTPRequest{url, HTTPMethod::get, merged, std::nullopt}; }, Validation::none,
                    [clock, start, analytics, mainQueue, completion = std::move(completion)](TaskOutcome outcome) mutable {
                      mainQueue->post([clock, start, analytics, completion = std::move(completion),
                                       outcome = std::move(outcome)] {
                        completion(OBResponseProcessor::processDownloadResponse(outcome, std::chrono::duration<double>(clock->now() - start).count(), *analytics));
                      });
                    },
                    std::move(download));
}

OBNetworkResponse<std::filesystem::path> OBNetwork::download(const std::string& url, DownloadDestinationFn destination,
                                                             std::optional<HTTPHeaders> headers,
                                                             std::optional<RequestOptions> options) {
  auto start = deps_.clock->now();
  HTTPHeaders merged = mergedHeaders(url, headers, options);
  DownloadOptions download;
  download.destination = std::move(destination);
  std::promise<TaskOutcome> promise;
  auto future = promise.get_future();
  session_->perform([&] { return HTTPRequest{url, HTTPMethod::get, merged, std::nullopt}; }, Validation::none,
                    [&promise](TaskOutcome o) { promise.set_value(std::move(o)); }, std::move(download));
  TaskOutcome outcome = future.get();
  return OBResponseProcessor::processDownloadResponse(outcome, secondsSince(start), *deps_.analytics);
}

OBNetworkResponse<Bytes> OBNetwork::queryRawData(const std::string& url, const nlohmann::json& parameters,
                                                 ParameterEncoding encoding, const HTTPHeaders& headers,
                                                 std::optional<RequestOptions> options) {
  static const CustomLogCategory category("com.obnetwork.rawdata", "RawData");
  auto start = deps_.clock->now();
  HTTPHeaders merged = mergedHeaders(url, headers, options);
  std::promise<TaskOutcome> promise;
  auto future = promise.get_future();
  session_->perform(
      [&] {
        HTTPRequest r{url, HTTPMethod::query, merged, std::nullopt};
        encodeParameters(r, parameters, encoding);
        return r;
      },
      Validation::statusAndContentType, [&promise](TaskOutcome o) { promise.set_value(std::move(o)); });
  TaskOutcome outcome = future.get();

  std::optional<Bytes> value;
  if (!outcome.error) {
    long status = outcome.response ? outcome.response->statusCode : 0;
    if (outcome.data && !outcome.data->empty()) value = *outcome.data;
    else if (status == 204 || status == 205) value = Bytes();
    else
      outcome.error = HTTPClientError(HTTPClientError::Kind::inputDataNilOrZeroLength,
                                      "Response could not be serialized, input data was nil or zero length.");
  }
  OBResponseMetadata metadata = OBResponseProcessor::metadata(outcome, secondsSince(start));
  std::int64_t status = metadata.status.code;
  if (status != 404) Log().info("📡 Response status: " + std::to_string(status), category, __FILE__, __func__, __LINE__);
  if (!outcome.data || outcome.data->empty())
    Log().warning("⚠️ Response data is nil!", category, __FILE__, __func__, __LINE__);
  if (!outcome.error) return {std::move(value), std::move(metadata), std::nullopt};

  Log().error("❌ Failed to get raw data: " + outcome.error->localizedDescription(), category, __FILE__, __func__, __LINE__);
  if (outcome.data && !outcome.data->empty()) {
    std::string method = outcome.request ? outcome.request->method : "?";
    std::string path = outcome.request ? NetworkAnalyticsLogger::urlPath(outcome.request->url) : "?";
    if (path == "unknown") path = "?";
    std::string bodyStatus = "?", errorCode = "-", message;
    try {
      auto j = nlohmann::json::parse(outcome.data->begin(), outcome.data->end());
      if (j.is_object()) {
        if (auto it = j.find("status"); it != j.end() && it->is_string()) bodyStatus = it->get<std::string>();
        if (auto it = j.find("error_code"); it != j.end() && it->is_string()) errorCode = it->get<std::string>();
        if (auto it = j.find("message"); it != j.end() && it->is_string()) message = it->get<std::string>();
      }
    } catch (...) {
    }
    // Cut at 160 characters, never inside one.
    std::size_t chars = 0, i = 0;
    while (i < message.size() && chars < 160) {
      unsigned char c = static_cast<unsigned char>(message[i]);
      i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      ++chars;
    }
    message.resize(std::min(i, message.size()));
    Log().error("❌ Raw request failed: " + method + " " + path + " → status=" + bodyStatus + " error_code=" + errorCode +
                    " message=" + message,
                category, __FILE__, __func__, __LINE__);
  }
  auto detail = OBErrorMapper::mapError(*outcome.error, outcome.response, outcome.data, metadata.url, metadata.method);
  return {std::nullopt, std::move(metadata), std::move(detail)};
}

}  // namespace ob::network
