#pragma once
// Turns the session's outcome of one request into the `OBNetworkResponse` callers receive,
// logs failed data requests (the body only as its length) and reports every completed request
// to the network analytics exactly once. Stateless; any thread.

#include <filesystem>
#include <optional>

#include "OBCore/Concurrency/Clock.h"
#include "OBNetwork/Analytics/NetworkAnalyticsLogger.h"
#include "OBNetwork/Client/HTTPSession.h"
#include "OBNetwork/Response/OBNetworkResponse.h"

namespace ob::network {

class OBResponseProcessor {
 public:
  OBResponseProcessor() = delete;

  /// The outcome's `error` is the session's failure or the decoding failure; `value` is the
  /// decoded body when there is none.
  template <class T>
  static OBNetworkResponse<T> processResponse(const TaskOutcome& outcome, std::optional<T> value, double responseTime,
                                              NetworkAnalyticsLogger& analytics = NetworkAnalyticsLogger::shared()) {
    auto [metadata, detail] = process(outcome, responseTime, true, analytics);
    if (detail) return OBNetworkResponse<T>(std::nullopt, std::move(metadata), std::move(detail));
    return OBNetworkResponse<T>(std::move(value), std::move(metadata), std::nullopt);
  }

  static OBNetworkResponse<std::filesystem::path> processDownloadResponse(
      const TaskOutcome& outcome, double responseTime, NetworkAnalyticsLogger& analytics = NetworkAnalyticsLogger::shared());

  /// Metadata of the outcome (status 0 and no headers without a response).
  static OBResponseMetadata metadata(const TaskOutcome& outcome, double responseTime);

 private:
  static std::pair<OBResponseMetadata, std::optional<OBErrorDetail>> process(const TaskOutcome& outcome,
                                                                             double responseTime, bool dataPath,
                                                                             NetworkAnalyticsLogger& analytics);
};

}  // namespace ob::network
