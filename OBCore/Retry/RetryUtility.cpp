#include "OBCore/Retry/RetryUtility.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <openssl/rand.h>

namespace ob {

namespace {
// Uniform in [-1, 1] with 53 bits of resolution from the system's random source.
double uniformUnit() {
  std::uint64_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return 0.0;
  const double x = static_cast<double>(r >> 11) / static_cast<double>((1ULL << 53) - 1);  // [0, 1]
  return x * 2.0 - 1.0;
}

struct ErrorObject {
  std::string domain;
  std::int64_t code = 0;
  nlohmann::json userInfo = nlohmann::json::object();
  std::string description;
};

ErrorObject errorObject(const std::exception_ptr& e) {
  ErrorObject o;
  o.description = localizedDescriptionOf(e);
  try {
    if (e) std::rethrow_exception(e);
  } catch (const DomainError& d) {
    o.domain = d.domain();
    o.code = d.code();
    o.userInfo = d.userInfo();
  } catch (...) {
  }
  return o;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

double RetryConfiguration::delayForAttempt(int attempt) const { return delayForAttempt(attempt, uniformUnit()); }

double RetryConfiguration::delayForAttempt(int attempt, double u) const {
  const double base = useExponentialBackoff ? initialDelay * std::pow(backoffMultiplier, attempt - 1) : initialDelay;
  const double capped = std::min(base, maxDelay);
  double d = capped;
  if (jitterFactor > 0) d += capped * jitterFactor * std::clamp(u, -1.0, 1.0);
  return d < 0 || std::isnan(d) ? 0.0 : d;
}

RetryError::RetryError(Code code, std::string text, std::exception_ptr lastError, int attempts)
    : LocalizedError(std::move(text)), code_(code), lastError_(std::move(lastError)), attempts_(attempts) {}

RetryError::RetryError(Code code)
    : RetryError(code,
                 code == Code::timeout              ? "Operation timed out"
                 : code == Code::networkUnavailable ? "Network unavailable"
                 : code == Code::cancelled          ? "Operation cancelled"
                                                    : "Max retries exceeded",
                 nullptr, 0) {}

RetryError RetryError::maxRetriesExceeded(std::exception_ptr lastError, int attempts) {
  return RetryError(Code::maxRetriesExceeded,
                    "Max retries exceeded after " + std::to_string(attempts) +
                        " attempts. Last error: " + localizedDescriptionOf(lastError),
                    lastError, attempts);
}

std::exception_ptr RetryUtility::noAttemptError() { return std::make_exception_ptr(DomainError("RetryUtility", -1)); }

bool RetryUtility::isTimeoutError(const std::exception_ptr& error) {
  const auto o = errorObject(error);
  if (o.domain == DomainError::kURLErrorDomain) return o.code == -1001 || o.code == -1005 || o.code == -1009;
  const auto d = lower(o.description);
  return d.find("timeout") != std::string::npos || d.find("timed out") != std::string::npos ||
         d.find("network") != std::string::npos;
}

bool RetryUtility::isNetworkUnavailableError(const std::exception_ptr& error) {
  const auto o = errorObject(error);
  return o.domain == DomainError::kURLErrorDomain && (o.code == -1009 || o.code == -1005 || o.code == -1020);
}

bool RetryUtility::defaultAPIRetryCondition(const std::exception_ptr& error) {
  if (isTimeoutError(error) || isNetworkUnavailableError(error)) return true;
  const auto o = errorObject(error);
  if (auto it = o.userInfo.find("statusCode"); it != o.userInfo.end() && it->is_number_integer()) {
    const auto status = it->get<std::int64_t>();
    return status >= 500 && status <= 599;
  }
  return true;
}

}  // namespace ob
