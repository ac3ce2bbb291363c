#pragma once
// A scripted HTTP service on 127.0.0.1 for tests: per path a script of answers (status,
// header fields, body, delay), served in order with the last one repeating; every request is
// recorded (method, path, query arguments, header fields, body). Any method token is accepted,
// "QUERY" with a body included. `stopListening()` closes the port so that connections are
// refused. Unknown paths answer 404. One thread per connection, so a delayed answer holds up
// no other. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct MHD_Daemon;

namespace ob::test {

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};

  static FakeResponse json(int status, const nlohmann::json& body);
  static FakeResponse text(int status, std::string body, std::string contentType = "text/plain");
  static FakeResponse empty(int status) { return FakeResponse{status, {}, {}, {}}; }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The value of a header field, name compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
  /// How many fields of that name arrived.
  std::size_t headerCount(const std::string& name) const;
  std::optional<std::string> queryValue(const std::string& name) const;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  /// Starts listening on a free port of 127.0.0.1; throws when it cannot.
  void start();
  /// Closes the listening port (later connections are refused) and ends open connections.
  void stopListening();

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>"
  std::string baseURL() const;
  std::string url(const std::string& pathAndQuery) const { return baseURL() + pathAndQuery; }

  void script(const std::string& path, std::vector<FakeResponse> responses);
  void respond(const std::string& path, FakeResponse response) { script(path, {std::move(response)}); }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::size_t requestCount(const std::string& path) const;
  /// Waits until `path` has seen `count` requests; false after `timeout` (a safety net).
  bool waitForRequests(const std::string& path, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Connection;
  static int handle(void* self, void* connection, const char* url, const char* method, const char* version,
                    const char* uploadData, std::size_t* uploadSize, void** state);
  static void completed(void* self, void* connection, void** state, int reason);
  FakeResponse next(const std::string& path);

  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::vector<FakeResponse>> scripts_;
  std::map<std::string, std::size_t> served_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace ob::test
