#include "OBSync/Registry/OBSyncLogger.h"

#include "OBCore/Foundation/Errors.h"

namespace ob::sync {

namespace {

const char* const kCross = "\u274C";
const char* const kCheck = "\u2705";

std::string describe(const std::exception& e) {
  if (const auto* l = dynamic_cast<const LocalizedError*>(&e)) return l->localizedDescription();
  return e.what();
}

void write(LogLevel level, const std::string& line, const LogCategory& category) {
  Log().log(level, line, category, false, __FILE__, __func__, __LINE__);
}

}  // namespace

const CustomLogCategory& OBSyncLogger::apiCategory() {
  static const CustomLogCategory c("com.obsync.api", "APIClient");
  return c;
}
const CustomLogCategory& OBSyncLogger::networkCategory() {
  static const CustomLogCategory c("com.obsync.network", "Network");
  return c;
}
const CustomLogCategory& OBSyncLogger::syncCategory() {
  static const CustomLogCategory c("com.obsync.sync", "SyncEngine");
  return c;
}
const CustomLogCategory& OBSyncLogger::vaultCategory() {
  static const CustomLogCategory c("com.obsync.vault", "Vault");
  return c;
}
const CustomLogCategory& OBSyncLogger::errorCategory() {
  static const CustomLogCategory c("com.obsync.error", "Error");
  return c;
}

void OBSyncLogger::general(const std::string& line) {
  write(LogLevel::info, line, AppLogCategory(AppLogCategory::general));
}

void OBSyncLogger::logErrorDetail(const std::string& endpoint, const network::OBErrorDetail& detail,
                                  const std::string& clientName) {
  const std::string tag = std::string(kCross) + " [" + clientName + "] ";
  general(tag + "API Error - " + endpoint);
  general(tag + "Error: " + detail.error.localizedDescription());
  if (detail.statusCode) general(tag + "Status Code: " + std::to_string(*detail.statusCode));
  if (detail.responseData) {
    general("\U0001F4C4 [" + clientName + "] Error Response Data (" + std::to_string(detail.responseData->size()) +
            " bytes):");
  }
}

void OBSyncLogger::logRawResponseData(ByteView, const std::string&, const std::string&) {}

void OBSyncLogger::logS3Upload(const std::string&, const std::string&, std::int64_t,
                               const std::optional<std::map<std::string, std::string>>&, const std::string&) {}

void OBSyncLogger::logS3UploadResponse(bool success, double, const std::exception* error, std::optional<long> statusCode,
                                       const std::string& clientName) {
  if (success) return;
  const std::string tag = std::string(kCross) + " [" + clientName + "] ";
  general(tag + "S3 Upload Error");
  if (error) general(tag + "Error: " + describe(*error));
  if (statusCode && *statusCode != 404) general(tag + "Status Code: " + std::to_string(*statusCode));
}

void OBSyncLogger::logS3Download(const std::string& url, const std::string& clientName) {
  general("\U0001F310 [" + clientName + "] S3 Download");
  general("\U0001F4E4 [" + clientName + "] Method: GET " + url);
}

void OBSyncLogger::logS3DownloadResponse(bool success, double, std::optional<std::int64_t>, const std::exception* error,
                                         std::optional<long> statusCode, const std::string& clientName) {
  if (success) return;
  const std::string tag = std::string(kCross) + " [" + clientName + "] ";
  if (error) general(tag + "Error: " + describe(*error));
  if (statusCode && *statusCode != 404) general(tag + "Status Code: " + std::to_string(*statusCode));
}

void OBSyncLogger::logVault(const std::string& operation, const std::string& vaultName, bool success) {
  write(LogLevel::info, std::string(success ? kCheck : kCross) + " OBSync Vault: " + operation + " - " + vaultName,
        vaultCategory());
}

void OBSyncLogger::logAuth(const std::string& operation, bool success, const std::string& tokenPreview) {
  std::string line = std::string(success ? kCheck : kCross) + " OBSync Auth: " + operation;
  if (!tokenPreview.empty()) {
    line += " - Token: " + LogRedaction::redacted(std::optional<std::string_view>(tokenPreview), "token");
  }
  write(LogLevel::info, line, apiCategory());
}

void OBSyncLogger::logSync(const std::string& operation, bool success, const std::optional<std::string>& details) {
  std::string line = std::string(success ? kCheck : kCross) + " Sync: " + operation;
  if (details) line += " - " + *details;
  write(success ? LogLevel::info : LogLevel::error, line, syncCategory());
}

void OBSyncLogger::logError(const std::string& operation, const std::exception& error,
                            const std::optional<std::string>& context, const std::string& clientName) {
  std::string line = std::string(kCross) + " [" + clientName + "] " + operation + " failed: " + describe(error);
  if (context) line += " (Context: " + *context + ")";
  write(LogLevel::error, line, errorCategory());
}

}  // namespace ob::sync
