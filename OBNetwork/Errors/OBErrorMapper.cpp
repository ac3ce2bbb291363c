#include "OBNetwork/Errors/OBErrorMapper.h"

#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"

namespace ob::network {

using HK = HTTPClientError::Kind;

OBNetworkError OBErrorMapper::classify(const HTTPClientError& e) {
  switch (e.kind()) {
    case HK::invalidURL: return OBNetworkError(OBNetworkError::Kind::invalidURL);
    case HK::parameterEncodingFailed: return OBNetworkError::encodingError(e.localizedDescription());
    case HK::requestAdaptationFailed: {
      try {
        if (e.underlying()) std::rethrow_exception(e.underlying());
      } catch (const OBAuthenticationError& auth) {
        switch (auth.code()) {
          case OBAuthenticationError::Code::accessTokenUnavailable:
          case OBAuthenticationError::Code::tokenRetrievalFailed:
            return OBNetworkError(OBNetworkError::Kind::authenticationTokenUnavailable);
          case OBAuthenticationError::Code::refreshFailed:
          case OBAuthenticationError::Code::noAuthService: return OBNetworkError(OBNetworkError::Kind::unauthorized);
        }
      } catch (...) {
        return OBNetworkError::unknown(localizedDescriptionOf(std::current_exception()));
      }
      return OBNetworkError::unknown(e.localizedDescription());
    }
    case HK::unacceptableStatusCode: {
      long code = e.statusCode();
      if (code == 401) return OBNetworkError(OBNetworkError::Kind::unauthorized);
      if (code == 403) return OBNetworkError(OBNetworkError::Kind::forbidden);
      if (code == 404) return OBNetworkError(OBNetworkError::Kind::notFound);
      if (code >= 400 && code <= 499) return OBNetworkError::clientError(code);
      if (code >= 500 && code <= 599) return OBNetworkError::serverError(code);
      return OBNetworkError::unknown("Unacceptable status code: " + std::to_string(code));
    }
    case HK::unacceptableContentType:
    case HK::missingContentType: return OBNetworkError::unknown(e.localizedDescription());
    case HK::inputDataNilOrZeroLength: return OBNetworkError(OBNetworkError::Kind::noData);
    case HK::decodingFailed: return OBNetworkError::decodingError(e.localizedDescription());
    case HK::serializationFailed: return OBNetworkError::unknown(e.localizedDescription());
    case HK::sessionTaskFailed:
      switch (classifyTransportFailure(e.curlCode())) {
        case TransportFailureClass::noConnection: return OBNetworkError(OBNetworkError::Kind::noInternetConnection);
        case TransportFailureClass::timedOut: return OBNetworkError(OBNetworkError::Kind::timeout);
        case TransportFailureClass::other: return OBNetworkError::unknown(e.localizedDescription());
      }
      break;
    case HK::fileMoveFailed:
    case HK::explicitlyCancelled: return OBNetworkError::unknown(e.localizedDescription());
  }
  return OBNetworkError::unknown(e.localizedDescription());
}

OBErrorDetail OBErrorMapper::mapError(const HTTPClientError& error, const std::optional<HTTPResponse>& response,
                                      const std::optional<Bytes>& data, const std::optional<std::string>& url,
                                      const std::optional<std::string>& method) {
  std::optional<std::int64_t> status;
  std::optional<std::map<std::string, std::string>> headers;
  if (response) {
    status = response->statusCode;
    headers = response->headers.dictionary();
  }
  return OBErrorDetail(classify(error), status, data, std::move(headers), url, method);
}

}  // namespace ob::network
