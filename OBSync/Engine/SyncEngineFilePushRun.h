#pragma once
// The state of one file's push, shared by the file-push sources of the engine, and their small
// helpers. Internal to OBSync/Engine.

#include <set>
#include <string>
#include <vector>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/API/ServerHashVerification.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

struct SyncEngine::FilePushRun {
  FilePushJob& job;
  const SyncCycleConfiguration& configuration;
  const RequestOptions& options;
  std::stop_token stop;
  FilePushHooks hooks;
  LiveSQLCipherRepository& repo;  // the loop's repository, taken when the call started
  const ManifestAPIProtocol& api;
  VaultContextProtocol& context;

  std::string draftManifestId{};
  std::string draftVersionId{};
  std::vector<ChunkMetadata> chunks{};  // the full chunk list; the resume reconcile replaces it
  network::VaultSignature signature{};  // refreshed inside the upload loop when it ages
  std::optional<network::OBNetworkResponse<ContentHashesResponseDTO>> hashAnswer{};
  int failures = 0;

  void checkpoint(std::string_view point) const {
    if (hooks.checkpoint) hooks.checkpoint(point);
  }
};

namespace detail {

/// A row as messages name it.
inline std::string nameOf(const FileManifest& row) { return row.fileName.value_or("Unknown"); }

inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

/// Whether a refusal's body carries exactly this upper-case "error_code".
inline bool errorCodeIs(const std::optional<network::OBErrorDetail>& error, const char* code) {
  auto found = errorCodeOf(error);
  return found && *found == code;
}

/// An error's text for the log, its address cut to scheme, host and path: a presigned query
/// is a credential.
std::string describe(const network::OBErrorDetail& error);

}  // namespace detail
}  // namespace ob::sync
