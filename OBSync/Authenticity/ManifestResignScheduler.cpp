#include "OBSync/Authenticity/ManifestResignScheduler.h"

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Signing/SignedMessageFormat.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob {
namespace {

void logSync(const std::string& message, int line) {
  Log().info(message, logCategory(AppLogCategory(AppLogCategory::sync)), __FILE__,
             "scheduleIfNeeded(repository:markerKey:markers:)", line);
}

bool hasVersion2Signature(const std::optional<std::string>& userSigningJson) {
  if (!userSigningJson) return false;
  try {
    const auto json = nlohmann::json::parse(*userSigningJson);
    const auto signing = json.get<network::UserSigningObject>();
    return network::SignedMessageParser::parseManifest(signing.message).message() != nullptr;
  } catch (...) {
    return false;
  }
}

}  // namespace

UserDefaultsResignMarkers::UserDefaultsResignMarkers(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

bool UserDefaultsResignMarkers::isDone(const std::string& key) {
  auto d = defaults_ ? defaults_ : platform::UserDefaults::standard();
  return d->boolForKey(key);
}

void UserDefaultsResignMarkers::markDone(const std::string& key) {
  auto d = defaults_ ? defaults_ : platform::UserDefaults::standard();
  d->set(key, true);
}

std::string ManifestResignScheduler::markerKey(const std::string& userId, const std::string& vaultId,
                                               const std::string& slotName) {
  return "tofu.resign.v2." + userId + "." + vaultId + "." + slotName;
}

bool ManifestResignScheduler::needsResign(const FileManifest& row) {
  if (!row.isSync) return false;
  if (row.status == FileStatus::deleted) return false;
  if (row.pullStatus != FileManifestPullStatus::none && row.pullStatus != FileManifestPullStatus::pulled) return false;
  const bool folderOrEmpty = row.type == FileType::directory || !row.originalSize || *row.originalSize == 0;
  if (!folderOrEmpty) return false;
  return !hasVersion2Signature(row.userSigningJson);
}

int ManifestResignScheduler::scheduleIfNeeded(SQLCipherRepositoryProtocol& repository, const std::string& markerKey,
                                              ResignMarkerStoring& markers) {
  if (markers.isDone(markerKey)) return 0;
  try {
    int marked = 0;
    for (const auto& row : repository.getAllWithWhere<FileManifest>("is_sync = ?", Bindings{true})) {
      if (!needsResign(row)) continue;
      repository.update(row.markAsNotSynced());
      ++marked;
    }
    markers.markDone(markerKey);
    logSync("✍️ [Resign] Scheduled " + std::to_string(marked) + " folder/0-byte manifest(s) for v2 re-signing",
            __LINE__);
    return marked;
  } catch (...) {
    logSync("⚠️ [Resign] Scheduling failed, will retry next unlock: " + localizedDescriptionOf(std::current_exception()),
            __LINE__);
    return 0;
  }
}

}  // namespace ob
