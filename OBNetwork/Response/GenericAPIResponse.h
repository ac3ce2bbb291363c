#pragma once
// The service's standard JSON envelope around a payload, and the operations that take it
// apart into an `OBNetworkResponse` of the payload. Values; any thread.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "OBNetwork/Response/OBNetworkResponse.h"

namespace ob::network {

template <class T>
struct GenericAPIResponse {
  std::string status;
  std::optional<std::string> message;
  std::optional<T> data;
  std::optional<std::int64_t> total;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;

  /// "OK" or "SUCCESS" in any case.
  bool isSuccess() const {
    std::string upper = status;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper == "OK" || upper == "SUCCESS";
  }
};

namespace detail {
// A count from the service: a JSON integer, or a whole number written as a float, that the
// field can hold. Anything else is a type error rather than a cast out of range.
template <class V>
V integerIn(const nlohmann::json& v, const char* key) {
  const auto refuse = [&] {
    return nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not a whole number in range", &v);
  };
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<V>::max())) throw refuse();
    return static_cast<V>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (!std::in_range<V>(i)) throw refuse();
    return static_cast<V>(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bounds are powers of two, so the comparison itself is exact.
    const double low = static_cast<double>(std::numeric_limits<V>::min());
    const double high = std::ldexp(1.0, std::numeric_limits<V>::digits);
    if (!(d >= low && d < high) || std::trunc(d) != d) throw refuse();
    return static_cast<V>(d);
  }
  throw refuse();
}

template <class V>
void readOptional(const nlohmann::json& j, const char* key, std::optional<V>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
  } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
    out = integerIn<V>(*it, key);
  } else {
    out = it->template get<V>();
  }
}
}  // namespace detail

template <class T>
void from_json(const nlohmann::json& j, GenericAPIResponse<T>& r) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "envelope is not an object", &j);
  r.status = j.at("status").get<std::string>();
  detail::readOptional(j, "message", r.message);
  detail::readOptional(j, "data", r.data);
  detail::readOptional(j, "total", r.total);
  detail::readOptional(j, "error", r.error);
  detail::readOptional(j, "error_code", r.errorCode);
}

template <class T>
void to_json(nlohmann::json& j, const GenericAPIResponse<T>& r) {
  j = nlohmann::json::object();
  j["status"] = r.status;
  if (r.message) j["message"] = *r.message;
  if (r.data) j["data"] = *r.data;
  if (r.total) j["total"] = *r.total;
  if (r.error) j["error"] = *r.error;
  if (r.errorCode) j["error_code"] = *r.errorCode;
}

/// The payload when the envelope reports success, else nothing.
template <class U>
std::optional<U> unwrap(const GenericAPIResponse<U>& envelope) {
  if (!envelope.isSuccess()) return std::nullopt;
  return envelope.data;
}

template <class U>
OBNetworkResponse<U> fromWrapped(const OBNetworkResponse<GenericAPIResponse<U>>& r, const std::string& url,
                                 const std::string& method) {
  if (!r.isSuccess()) return {std::nullopt, r.metadata, r.error};
  auto fail = [&](OBNetworkError e) {
    return OBNetworkResponse<U>(std::nullopt, r.metadata,
                                OBErrorDetail(std::move(e), r.metadata.status.code, std::nullopt, std::nullopt, url, method));
  };
  if (!r.data) return fail(OBNetworkError::decodingError("Response wrapper is nil"));
  if (!r.data->isSuccess()) return fail(OBNetworkError::serverError(r.metadata.status.code));
  if (!r.data->data) return fail(OBNetworkError::decodingError("Response data is nil"));
  return {r.data->data, r.metadata, std::nullopt};
}

}  // namespace ob::network
