#pragma once
// The HTTP session under `OBNetwork`: sends requests through libcurl, runs the session's
// interceptor around every attempt (adapt before, retry decision after a failure), validates
// answers and reports one outcome per request.
//
// All transfers of the process share one curl multi handle driven by one worker thread, so
// connections are reused across sessions. TLS peers are always verified, redirects are never
// followed (a 3xx reaches validation), and a plain "http://" URL is refused unless its host
// is a loopback address, so a bearer token never travels in clear text to another machine.
// Delays a retrier asks for are waited on the session's `Clock`. `done` is called exactly
// once, on the worker thread, a clock thread or the caller's thread; it must not block.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBNetwork/Client/HTTPTypes.h"

namespace ob::network {

struct SessionConfiguration {
  /// Longest wait for the next piece of data, in seconds.
  double timeoutIntervalForRequest = 60;
  /// Longest a whole transfer may take, in seconds.
  double timeoutIntervalForResource = 7 * 24 * 3600;
  /// Sent with every request unless the request has a field of the same name.
  HTTPHeaders headers;

  /// The HTTP client's defaults: the platform's time-outs and the default headers.
  static SessionConfiguration httpClientDefault();
};

/// "Accept-Encoding", "Accept-Language" and "User-Agent" as the client sends them by default.
HTTPHeaders defaultHTTPHeaders();
/// "br;q=1.0, gzip;q=0.9, deflate;q=0.8" limited to what libcurl can decode.
std::string defaultAcceptEncoding();
/// The first six languages of LANGUAGE, LC_ALL, LC_MESSAGES and LANG with decreasing q-values
/// ("de-DE;q=1.0, en;q=0.9"); "en;q=1.0" when none is set.
std::string acceptLanguage(const std::function<std::optional<std::string>(const std::string&)>& getenv);
/// "<program>/<version> (<bundle id>; build:<build>; Linux <os version>) libcurl/<version>".
std::string defaultUserAgent();

/// Whether the URL may be sent at all: http or https, and http only to a loopback host.
bool isSendableURL(const std::string& url);

struct TaskOutcome {
  /// The request as last sent (after adaptation); the unadapted request when none was sent.
  std::optional<HTTPRequest> request;
  std::optional<HTTPResponse> response;
  /// The body; for downloads, the first 64 KiB of it.
  std::optional<Bytes> data;
  std::optional<HTTPClientError> error;
  /// Downloads: where the file was left.
  std::optional<std::filesystem::path> fileURL;
};

enum class Validation { none, statusAndContentType };

struct DownloadDestination {
  std::filesystem::path url;
  bool createIntermediateDirectories = false;
  bool removePreviousFile = false;
};

struct DownloadOptions {
  /// Receives the temporary file and the response; absent: the temporary file is reported.
  std::function<DownloadDestination(const std::filesystem::path&, const HTTPResponse&)> destination;
  /// Units done and expected; called on the worker thread.
  std::function<void(std::int64_t, std::int64_t)> progress;
};

class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
 public:
  static constexpr std::size_t kDownloadErrorBodyLimit = 64 * 1024;

  HTTPSession(SessionConfiguration configuration, std::shared_ptr<RequestInterceptor> interceptor, Clock& clock);

  /// `build` makes the request (it may throw `HTTPClientError`); nothing is sent when it fails
  /// or the URL is not sendable. A download is never validated; an answer outside 200-299
  /// leaves no file and fails with the status.
  void perform(const std::function<HTTPRequest()>& build, Validation validation,
               std::function<void(TaskOutcome)> done, std::optional<DownloadOptions> download = std::nullopt);

  const SessionConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<RequestInterceptor>& interceptor() const { return interceptor_; }
  Clock& clock() const { return clock_; }

 private:
  struct Flight;
  void attempt(std::shared_ptr<Flight> flight);
  void send(std::shared_ptr<Flight> flight, HTTPRequest request);
  void finishAttempt(std::shared_ptr<Flight> flight, TaskOutcome outcome);
  void finish(std::shared_ptr<Flight> flight, TaskOutcome outcome);

  SessionConfiguration configuration_;
  std::shared_ptr<RequestInterceptor> interceptor_;
  Clock& clock_;
};

/// Validation of an answer: status 200-299 and, when there is a body, a content type that the
/// request's "Accept" field admits. Nothing when it passes.
std::optional<HTTPClientError> validateResponse(const HTTPRequest& request, const HTTPResponse& response,
                                                const std::optional<Bytes>& data);

}  // namespace ob::network
