#include "OBNetwork/Interceptors/OBRetryInterceptor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "OBCore/Logging/AppLogger.h"

namespace ob::network {

std::string formatSeconds(double seconds) {
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, seconds);
    if (std::strtod(buf, nullptr) == seconds) break;
  }
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

void OBRetryInterceptor::retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) {
  int n = attempt.retryCount;
  if (n >= maxRetryAttempts_) {
    completion(RetryDecision::doNotRetry());
    return;
  }
  bool retryable = false;
  if (attempt.response && retryableStatusCodes_.count(attempt.response->statusCode)) {
    retryable = true;
  } else if (error.kind() == HTTPClientError::Kind::sessionTaskFailed &&
             classifyTransportFailure(error.curlCode()) != TransportFailureClass::other) {
    retryable = true;
  }
  if (!retryable) {
    completion(RetryDecision::doNotRetry());
    return;
  }
  double delay = baseDelay_ * std::pow(2.0, n);
  OB_LOG_INFO(AppLogCategory::network, "🔄 Retrying request (attempt " + std::to_string(n + 1) + "/" +
                                           std::to_string(maxRetryAttempts_) + ") after " + formatSeconds(delay) +
                                           "s delay");
  completion(RetryDecision::retryAfter(delay));
}

void OBServerErrorInterceptor::retry(const RequestAttempt& attempt, const HTTPClientError&, RetryCompletion completion) {
  if (attempt.response && serverErrorStatusCodes_.count(attempt.response->statusCode)) {
    OB_LOG_INFO(AppLogCategory::network, "⏳ Server error (" + std::to_string(attempt.response->statusCode) +
                                             ") - sleeping for " + formatSeconds(delay_) + "s before returning");
    clock_->scheduleAfter(secondsToDuration(delay_), [completion] { completion(RetryDecision::doNotRetry()); });
    return;
  }
  completion(RetryDecision::doNotRetry());
}

}  // namespace ob::network
