#pragma once
// Value types of the services the sync engine offers its download side: the memory of changes
// that keep failing, the one-entry memo of the last metadata decryption, and the engine's
// cached request signature. Plain values; the engine keeps them behind its state lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBSync/API/ManifestQueryRecords.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"

namespace ob::sync {

/// Consecutive failed attempts to apply a pulled change, by "manifest id|version id".
struct PullFailureCache {
  static constexpr int maxFailures = 10;

  std::map<std::string, int> failures;

  static std::string key(const ManifestRecordDTO& change);
  /// One more failure; the new count.
  int recordFailure(const ManifestRecordDTO& change);
  /// True once the change failed more than 9 times in a row.
  bool shouldSkip(const ManifestRecordDTO& change) const;
  int count(const ManifestRecordDTO& change) const;
};

/// The last metadata decryption, under the digest of what was decrypted.
struct DecryptedMetadataMemo {
  Bytes key;  // SHA-256, 32 bytes
  DecryptedMetadata value;
};

/// Which step of the signature refresh a caller wants.
struct SignatureRefreshPolicy {
  /// Also refresh when no signature is cached (else a missing one is answered as none).
  bool refreshWhenMissing = true;
  /// Refresh whatever the age (a pass that starts with a new signature).
  bool force = false;
};

}  // namespace ob::sync
