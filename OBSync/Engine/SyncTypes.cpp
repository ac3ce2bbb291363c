#include "OBSync/Engine/SyncTypes.h"

#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::sync {

std::string SyncStatus::errorDescription() const {
  if (case_ != Case::failed || !error_) return {};
  try {
    std::rethrow_exception(error_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "The operation couldn't be completed.";
  }
}

std::string_view caseName(SyncStatus::Case c) {
  switch (c) {
    case SyncStatus::Case::failed: return "failed";
    case SyncStatus::Case::idle: return "idle";
    case SyncStatus::Case::syncing: return "syncing";
    case SyncStatus::Case::stopping: return "stopping";
    case SyncStatus::Case::completed: return "completed";
    case SyncStatus::Case::outOfQuota: return "outOfQuota";
  }
  return "idle";
}

SyncEngineError::SyncEngineError(Code code, std::exception_ptr underlying, std::optional<std::string> serverVersion)
    : std::runtime_error("The operation couldn't be completed."),
      code_(code),
      underlying_(std::move(underlying)),
      serverVersion_(std::move(serverVersion)) {}

bool SyncLock::acquire() {
  std::lock_guard g(lock_);
  if (isLocked_) return false;
  isLocked_ = true;
  return true;
}

void SyncLock::release() {
  std::lock_guard g(lock_);
  isLocked_ = false;
}

bool SyncLock::locked() const {
  std::lock_guard g(lock_);
  return isLocked_;
}

std::string_view rawValue(ManifestSigningIntent intent) {
  return intent == ManifestSigningIntent::deletion ? "deletion" : "content";
}

void to_json(nlohmann::json& j, const PendingFileUpload& v) {
  j = nlohmann::ordered_json{{"id", v.id},
                             {"filename", v.filename},
                             {"localURL", v.localURL},
                             {"contentType", v.contentType},
                             {"size", v.size}};
}

void from_json(const nlohmann::json& j, PendingFileUpload& v) {
  v.id = j.at("id").get<std::string>();
  v.filename = j.at("filename").get<std::string>();
  v.localURL = j.at("localURL").get<std::string>();
  v.contentType = j.at("contentType").get<std::string>();
  v.size = j.at("size").get<std::int64_t>();
}

void to_json(nlohmann::json& j, const ServerFileMetadata& v) {
  nlohmann::ordered_json o{{"id", v.id},
                           {"filename", v.filename},
                           {"size", v.size},
                           {"lastModified", iso8601String(v.lastModified)},
                           {"checksum", v.checksum}};
  if (v.uploadUrl) o["uploadUrl"] = *v.uploadUrl;
  j = o;
}

void from_json(const nlohmann::json& j, ServerFileMetadata& v) {
  v.id = j.at("id").get<std::string>();
  v.filename = j.at("filename").get<std::string>();
  v.size = j.at("size").get<std::int64_t>();
  const auto text = j.at("lastModified").get<std::string>();
  auto when = parseISO8601(text);
  if (!when) when = parseISO8601Fractional(text);
  if (!when) throw nlohmann::json::other_error::create(501, "lastModified is not an ISO-8601 date", &j);
  v.lastModified = *when;
  v.checksum = j.at("checksum").get<std::string>();
  v.uploadUrl.reset();
  if (auto it = j.find("uploadUrl"); it != j.end() && !it->is_null()) v.uploadUrl = it->get<std::string>();
}

}  // namespace ob::sync
