#pragma once
// Small helpers of the push loop's branches: row names, error codes and logged bodies of
// refused answers, and the user's signature of a pushed row. Internal to OBSync/Engine.

#include <chrono>
#include <optional>
#include <string>

#include "OBNetwork/Errors/OBNetworkError.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncTypes.h"

namespace ob::sync {

// One call of the per-item loop.
struct SyncEngine::PushCall {
  const SyncCycleConfiguration& configuration;
  const RequestOptions& options;
  std::stop_token stop;
  LiveSQLCipherRepository& repo;
  std::int64_t failures = 0;
};

}  // namespace ob::sync

namespace ob::sync::pushing {

/// A row as messages name it: its file name, or "Unknown".
std::string nameOf(const FileManifest& row);
/// The "error_code" of a refused answer's JSON body; nothing without one (a body that does
/// not parse is logged).
std::optional<std::string> bodyErrorCode(const std::optional<network::OBErrorDetail>& error);
/// Logs a refused answer's body under a context label: at most 4 KiB, secrets hidden.
void logResponseBody(const std::optional<Bytes>& body, const std::string& context);
/// An error detail's text for the log: never its body or headers; an address by scheme, host
/// and path only.
std::string describeError(const network::OBErrorDetail& error);

}  // namespace ob::sync::pushing
