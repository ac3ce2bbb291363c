#pragma once
// Turns a failure of the session into an `OBErrorDetail`, by the kind of failure and the HTTP
// status alone; the body is kept unparsed. Pure; any thread.

#include <optional>
#include <string>

#include "OBNetwork/Client/HTTPTypes.h"
#include "OBNetwork/Errors/OBNetworkError.h"

namespace ob::network {

class OBErrorMapper {
 public:
  OBErrorMapper() = delete;
  static OBErrorDetail mapError(const HTTPClientError& error, const std::optional<HTTPResponse>& response,
                                const std::optional<Bytes>& data, const std::optional<std::string>& url,
                                const std::optional<std::string>& method);
  /// Step 1 of the mapping alone: the kind of error.
  static OBNetworkError classify(const HTTPClientError& error);
};

}  // namespace ob::network
