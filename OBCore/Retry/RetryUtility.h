#pragma once
// Running an operation again after failures, with exponential back-off, a cap and jitter.
//
// `withRetry` never throws, even when `shouldRetry` or `onRetry` do (a throwing
// `shouldRetry` ends the retries; a throwing `onRetry` is ignored): the outcome is a
// `RetryResultModel`. Sleeps go through the given
// `Clock`, so tests advance time instead of waiting. Cancellation (the stop token) is checked
// before every attempt and ends a sleep early; a cancelled run ends with
// `RetryError::cancelled` instead of starting another attempt. The classifiers read
// `DomainError`s of the URL-loading domain ("NSURLErrorDomain").

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Foundation/Errors.h"

namespace ob {

struct RetryConfiguration {
  int maxAttempts;
  double initialDelay;
  double backoffMultiplier;
  double maxDelay;
  bool useExponentialBackoff;
  double jitterFactor;

  static RetryConfiguration standard() { return {3, 1.0, 2.0, 30.0, true, 0.1}; }  // the "default" preset
  static RetryConfiguration api() { return {3, 1.0, 2.0, 10.0, true, 0.1}; }
  static RetryConfiguration critical() { return {5, 2.0, 2.0, 60.0, true, 0.1}; }

  /// Delay in seconds after failed attempt `attempt` (from 1), with a fresh jitter draw.
  double delayForAttempt(int attempt) const;
  /// The same with the jitter draw `u` in [-1, 1] given.
  double delayForAttempt(int attempt, double u) const;
};

template <class T>
struct RetryResultModel {
  std::optional<T> value;
  int attempts = 0;
  double totalDuration = 0;
  std::exception_ptr error;
  bool isSuccess() const { return value.has_value() && !error; }
};

class RetryError : public LocalizedError {
 public:
  enum class Code { maxRetriesExceeded, timeout, networkUnavailable, cancelled };
  static RetryError maxRetriesExceeded(std::exception_ptr lastError, int attempts);
  explicit RetryError(Code code);

  Code code() const { return code_; }
  std::exception_ptr lastError() const { return lastError_; }
  int attempts() const { return attempts_; }
  bool isNetworkError() const { return code_ == Code::timeout || code_ == Code::networkUnavailable; }
  std::string localizedDescription() const override { return what(); }

 private:
  RetryError(Code code, std::string text, std::exception_ptr lastError, int attempts);
  Code code_;
  std::exception_ptr lastError_;
  int attempts_ = 0;
};

struct RetryUtility {
  using ShouldRetry = std::function<bool(const std::exception_ptr&)>;
  using OnRetry = std::function<void(int attempt, const std::exception_ptr& error, double delay)>;

  template <class F>
  static auto withRetry(const RetryConfiguration& config, const ShouldRetry& shouldRetry, const OnRetry& onRetry,
                        F&& operation, Clock& clock = SystemClock::shared(), std::stop_token stop = {})
      -> RetryResultModel<std::invoke_result_t<F>>;

  template <class F>
  static auto withRetryThrowing(const RetryConfiguration& config, const ShouldRetry& shouldRetry, const OnRetry& onRetry,
                                F&& operation, Clock& clock = SystemClock::shared(), std::stop_token stop = {})
      -> std::invoke_result_t<F>;

  static bool isTimeoutError(const std::exception_ptr& error);
  static bool isNetworkUnavailableError(const std::exception_ptr& error);
  static bool defaultAPIRetryCondition(const std::exception_ptr& error);
  /// The "RetryUtility" error of code -1 that stands for "no attempt was made".
  static std::exception_ptr noAttemptError();
};

template <class F>
auto RetryUtility::withRetry(const RetryConfiguration& config, const ShouldRetry& shouldRetry, const OnRetry& onRetry,
                             F&& operation, Clock& clock, std::stop_token stop) -> RetryResultModel<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  const auto start = clock.now();
  auto elapsed = [&] { return std::chrono::duration<double>(clock.now() - start).count(); };
  RetryResultModel<T> result;
  if (config.maxAttempts <= 0) {
    result.totalDuration = elapsed();
    result.error = std::make_exception_ptr(RetryError::maxRetriesExceeded(noAttemptError(), 0));
    return result;
  }
  std::exception_ptr last;
  for (int k = 1;; ++k) {
    if (stop.stop_requested()) {
      result.attempts = k - 1;
      result.totalDuration = elapsed();
      result.error = std::make_exception_ptr(RetryError(RetryError::Code::cancelled));
      return result;
    }
    try {
      result.value.emplace(operation());
      result.attempts = k;
      result.totalDuration = elapsed();
      return result;
    } catch (...) {
      last = std::current_exception();
    }
    // The caller's classifier and observer may throw too; neither may break the promise
    // that this never throws. A classifier that fails counts as "do not retry".
    bool retry = k < config.maxAttempts;
    if (retry && shouldRetry) {
      try {
        retry = shouldRetry(last);
      } catch (...) {
        retry = false;
      }
    }
    if (!retry) {
      result.attempts = k;
      result.totalDuration = elapsed();
      result.error = std::make_exception_ptr(RetryError::maxRetriesExceeded(last, k));
      return result;
    }
    const double delay = config.delayForAttempt(k);
    if (onRetry) {
      try {
        onRetry(k, last, delay);
      } catch (...) {
        // An observer only: its failure changes nothing about the retry.
      }
    }
    bool slept = true;
    std::exception_ptr sleepError;
    try {
      slept = delay <= 0 || clock.sleepFor(secondsToDuration(delay), stop);
    } catch (...) {
      sleepError = std::current_exception();  // a clock that refuses to sleep here
    }
    if (sleepError) {
      result.attempts = k;
      result.totalDuration = elapsed();
      result.error = sleepError;
      return result;
    }
    if (!slept) {
      result.attempts = k;
      result.totalDuration = elapsed();
      result.error = std::make_exception_ptr(RetryError(RetryError::Code::cancelled));
      return result;
    }
  }
}

template <class F>
auto RetryUtility::withRetryThrowing(const RetryConfiguration& config, const ShouldRetry& shouldRetry,
                                     const OnRetry& onRetry, F&& operation, Clock& clock, std::stop_token stop)
    -> std::invoke_result_t<F> {
  auto result = withRetry(config, shouldRetry, onRetry, std::forward<F>(operation), clock, stop);
  if (result.value) return std::move(*result.value);
  if (result.error) std::rethrow_exception(result.error);
  throw RetryError::maxRetriesExceeded(noAttemptError(), result.attempts);
}

}  // namespace ob
