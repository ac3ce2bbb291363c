#pragma once
// Two interceptors beside the authentication one; neither changes outgoing requests.
// `OBRetryInterceptor` sends a request again with exponential back-off (base × 2^n) when the
// answer's status is in its set or the connection failed in a transient way.
// `OBServerErrorInterceptor` never retries: it holds back the failure of a server-error answer
// for a fixed delay, waited on its `Clock`. Immutable; any thread.

#include <set>

#include "OBCore/Concurrency/Clock.h"
#include "OBNetwork/Client/HTTPTypes.h"

namespace ob::network {

/// The shortest decimal text that reads back as `seconds`, always with a fraction ("1.0").
std::string formatSeconds(double seconds);

class OBRetryInterceptor final : public RequestInterceptor {
 public:
  OBRetryInterceptor(int maxRetryAttempts, double baseDelay, std::set<long> retryableStatusCodes)
      : maxRetryAttempts_(maxRetryAttempts), baseDelay_(baseDelay), retryableStatusCodes_(std::move(retryableStatusCodes)) {}
  void retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) override;

  int maxRetryAttempts() const { return maxRetryAttempts_; }
  double baseDelay() const { return baseDelay_; }
  const std::set<long>& retryableStatusCodes() const { return retryableStatusCodes_; }

 private:
  int maxRetryAttempts_;
  double baseDelay_;
  std::set<long> retryableStatusCodes_;
};

class OBServerErrorInterceptor final : public RequestInterceptor {
 public:
  OBServerErrorInterceptor(double delay, std::set<long> serverErrorStatusCodes, Clock* clock = nullptr)
      : delay_(delay), serverErrorStatusCodes_(std::move(serverErrorStatusCodes)),
        clock_(clock ? clock : &SystemClock::shared()) {}
  void retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) override;

  double delay() const { return delay_; }
  const std::set<long>& serverErrorStatusCodes() const { return serverErrorStatusCodes_; }

 private:
  double delay_;
  std::set<long> serverErrorStatusCodes_;
  Clock* clock_;
};

}  // namespace ob::network
