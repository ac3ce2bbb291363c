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
  if (!error || !error->responseData || error->responseData->empty()) return std::nullopt;
  const auto& body = *error->responseData;
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) {
    syncLog("⚠️ [SyncEngine] Failed to parse error response: not JSON", "parseErrorCode");
    return std::nullopt;
  }
  return SyncEngine::errorCode(json);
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

std::optional<network::UserSigningObject> signForPush(const FileManifest& row, ManifestSigningIntent intent,
                                                      const std::string& userId,
                                                      std::chrono::system_clock::time_point now) {
  try {
    if (intent == ManifestSigningIntent::deletion) {
      return network::SigningObjectFactory::createDeleteSigningObject(userId, row.id, now);
    }
    const std::string checksum = row.type == FileType::file ? row.merkleRoot.value_or("") : std::string();
    return network::SigningObjectFactory::createManifestSigningObject(userId, row.id, checksum, now);
  } catch (const std::exception& e) {
    syncLog("⛔️ [SyncEngine] Signing failed for " + row.id + " (" + std::string(rawValue(intent)) +
                ") — skipping push: " + localizedDescriptionOf(e),
            "signManifestForPush");
    return std::nullopt;
  }
}

}  // namespace ob::sync::pushing
