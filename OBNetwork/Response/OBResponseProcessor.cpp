#include "OBNetwork/Response/OBResponseProcessor.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Errors/OBErrorMapper.h"

namespace ob::network {

namespace {

bool isUTF8(const Bytes& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    unsigned char c = b[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > b.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

OBResponseMetadata OBResponseProcessor::metadata(const TaskOutcome& outcome, double responseTime) {
  std::int64_t status = outcome.response ? outcome.response->statusCode : 0;
  std::map<std::string, std::string> headers;
  if (outcome.response) headers = outcome.response->headers.dictionary();
  std::optional<std::string> url, method;
  std::optional<std::map<std::string, std::string>> requestHeaders;
  if (outcome.request) {
    url = outcome.request->url;
    method = outcome.request->method;
    requestHeaders = outcome.request->headers.dictionary();
  }
  return OBResponseMetadata(status, std::move(headers), responseTime, std::move(url), std::move(method),
                            std::move(requestHeaders));
}

std::pair<OBResponseMetadata, std::optional<OBErrorDetail>> OBResponseProcessor::process(
    const TaskOutcome& outcome, double responseTime, bool dataPath, NetworkAnalyticsLogger& analytics) {
  OBResponseMetadata meta = metadata(outcome, responseTime);
  std::optional<OBErrorDetail> detail;
  if (outcome.error) {
    if (dataPath) {
      OB_LOG_INFO(AppLogCategory::network,
                  "❌ [OBResponseProcessor] Failed to decode response: " + outcome.error->localizedDescription());
      if (outcome.data && isUTF8(*outcome.data))
        OB_LOG_INFO(AppLogCategory::network, "❌ [OBResponseProcessor] Raw response that failed: " +
                                                 LogRedaction::redacted(ByteView(*outcome.data), "response-body"));
    }
    detail = OBErrorMapper::mapError(*outcome.error, outcome.response, outcome.data, meta.url, meta.method);
  }
  analytics.logRequestCompletion(meta.url, meta.method, meta.status.code, responseTime, detail);
  return {std::move(meta), std::move(detail)};
}

OBNetworkResponse<std::filesystem::path> OBResponseProcessor::processDownloadResponse(const TaskOutcome& outcome,
                                                                                     double responseTime,
                                                                                     NetworkAnalyticsLogger& analytics) {
  auto [meta, detail] = process(outcome, responseTime, false, analytics);
  if (detail) return {std::nullopt, std::move(meta), std::move(detail)};
  return {outcome.fileURL, std::move(meta), std::nullopt};
}

}  // namespace ob::network
