#include "OBSync/Engine/SyncEnginePushSupport.h"

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Engine/SyncEnginePushText.h"

namespace ob::sync::pushing {

using detail::syncLog;

std::string nameOf(const FileManifest& row) { return row.fileName.value_or("Unknown"); }

std::optional<std::string> bodyErrorCode(const std::optional<network::OBErrorDetail>& error) {
  // An answer without a body carries no code; it is not a body that failed to parse.
  if (!error || !error->responseData || error->responseData->empty()) return std::nullopt;
  return SyncEngine::parseErrorCode(error->responseData);
}

void logResponseBody(const std::optional<Bytes>& body, const std::string& context) {
  const Bytes empty;
  const Bytes& bytes = body ? *body : empty;
  syncLog("📄 [SyncEngine] " + context + " Response Data (" + std::to_string(bytes.size()) +
              " bytes):\n" + detail::loggableBody(bytes),
          "logResponseData");
}

// The error detail's text for the log: never its body or headers, and an address only by
// scheme, host and path.
std::string describeError(const network::OBErrorDetail& error) {
  std::string text = error.error.localizedDescription();
  if (error.statusCode) text += " (status " + std::to_string(*error.statusCode) + ")";
  if (error.url) text += " " + *error.url;
  return detail::withoutAddressSecrets(text);
}


}  // namespace ob::sync::pushing
