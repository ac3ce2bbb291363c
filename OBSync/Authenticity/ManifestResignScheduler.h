#pragma once
// Queues, once per user, vault and slot, the synced folders and empty files whose stored
// signature is not version 2 for upload again, so the upload cycle signs them anew. A marker
// in the user defaults records that the pass was made; a failed pass leaves it unset so the
// next start of the vault's sync tries again. Blocks on the database; never throws.

#include <memory>
#include <string>

#include "OBStorage/Manifest/FileManifest.h"

namespace ob {

namespace platform {
class UserDefaults;
}
class SQLCipherRepositoryProtocol;

class ResignMarkerStoring {
 public:
  virtual ~ResignMarkerStoring() = default;
  virtual bool isDone(const std::string& key) = 0;
  virtual void markDone(const std::string& key) = 0;
};

/// Markers as booleans in a user-defaults store (the standard one unless given).
class UserDefaultsResignMarkers final : public ResignMarkerStoring {
 public:
  explicit UserDefaultsResignMarkers(std::shared_ptr<platform::UserDefaults> defaults = nullptr);
  bool isDone(const std::string& key) override;
  void markDone(const std::string& key) override;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
};

struct ManifestResignScheduler {
  ManifestResignScheduler() = delete;

  /// "tofu.resign.v2.<user>.<vault>.<slot>".
  static std::string markerKey(const std::string& userId, const std::string& vaultId, const std::string& slotName);
  static bool needsResign(const FileManifest& row);
  /// The number of rows marked as not synced (0 when the marker is set or the pass failed).
  static int scheduleIfNeeded(SQLCipherRepositoryProtocol& repository, const std::string& markerKey,
                              ResignMarkerStoring& markers);
};

}  // namespace ob
