#pragma once
// A pipeline stand-in that answers every request with one scripted status and body and keeps
// what was asked, and a capture of the unified-log records written through `Log()`.

#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Client/NetworkServiceProtocol.h"
#include "Platform/Logging/UnifiedLog.h"

namespace ob::sync::testing {

class ScriptedPipeline : public network::AsyncNetworkServiceProtocol {
 public:
  long status = 200;
  /// When false, a status outside 2xx comes back decoded and without an error, as a pipeline
  /// that does not check statuses would answer.
  bool validates = true;
  std::string body = R"({"status":"OK","message":""})";
  std::vector<network::RequestDescription> sent;

  network::OBNetworkResponse<std::any> dataRequestAndWait(network::RequestDescription described,
                                                          network::AnyDecoder decoder) override {
    sent.push_back(described);
    network::TaskOutcome o;
    o.response = network::HTTPResponse{status, {}, described.url};
    o.data = Bytes(body.begin(), body.end());
    network::OBResponseMetadata meta(status, {}, 0, described.url, described.method, std::nullopt);
    const Bytes raw(body.begin(), body.end());
    if (validates && (status < 200 || status >= 300)) {
      auto err = status >= 500 ? network::OBNetworkError::serverError(status) : network::OBNetworkError::clientError(status);
      return {std::nullopt, meta, network::OBErrorDetail(err, status, raw)};
    }
    try {
      return {decoder(o), meta, std::nullopt};
    } catch (const std::exception& e) {
      return {std::nullopt, meta, network::OBErrorDetail(network::OBNetworkError::decodingError(e.what()), status, raw)};
    }
  }
  network::OBNetworkResponse<std::any> uploadAndWait(const std::string&, Bytes, std::optional<network::HTTPHeaders>,
                                                     std::optional<network::RequestOptions>, network::AnyDecoder) override {
    throw std::logic_error("not used");
  }
  network::OBNetworkResponse<std::filesystem::path> download(const std::string&, network::DownloadDestinationFn,
                                                             std::optional<network::HTTPHeaders>,
                                                             std::optional<network::RequestOptions>) override {
    throw std::logic_error("not used");
  }
};

/// Switches `Log()` on and records what reaches the unified log while it lives.
class RecordedLog {
 public:
  RecordedLog() : log_(std::make_shared<platform::RecordingUnifiedLog>()) {
    Log().setEnableLogger(true);
    Log().replaceSinks(log_, [](std::string_view, LogLevel) {});
  }
  ~RecordedLog() {
    Log().replaceSinks(std::make_shared<platform::RecordingUnifiedLog>(), [](std::string_view, LogLevel) {});
    Log().setEnableLogger(false);
  }
  std::vector<platform::RecordingUnifiedLog::Record> records() const { return log_->records(); }
  /// The messages without the logger's level sign and bracketed category.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : log_->records()) {
      const auto close = r.text.find("] ");
      out.push_back(close == std::string::npos ? r.text : r.text.substr(close + 2));
    }
    return out;
  }
  std::string all() const {
    std::string s;
    for (const auto& r : log_->records()) s += r.text + "\n";
    return s;
  }

 private:
  std::shared_ptr<platform::RecordingUnifiedLog> log_;
};

}  // namespace ob::sync::testing
