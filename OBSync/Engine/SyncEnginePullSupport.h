#pragma once
// Small pieces the waiting-file pass and the deferred update queue share (engine-internal).

#include <memory>
#include <optional>
#include <string>

#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Engine/SyncEngine.h"

namespace ob::sync::detail {

/// The row's stored signing object; none when absent or not valid JSON of one.
std::optional<UserSigningObject> storedUserSigning(const FileManifest& row);

/// The gate's verdict on a stored version of a file (not a deletion, not a folder), with
/// `applyIfDekProven` taken as `apply`: the version was admitted once already. Throws
/// `SignatureVerificationDeferred` without a gate or for a `retry` verdict.
ManifestChangeVerdict judgeStoredManifest(const std::shared_ptr<ManifestSignatureGating>& gate, const FileManifest& row);

/// The verdict as the log shows it: case name and payload.
std::string describeVerdict(const ManifestChangeVerdict& verdict);

}  // namespace ob::sync::detail
