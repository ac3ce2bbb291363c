#pragma once
// The pool of server-issued vault ids in the signed-in user's database.
//
// A batch from POST "my-vault/gen-id" is stored as NEW rows for the current user and the
// batch's workspace (an id that already has a row keeps it unchanged). A hand-out picks one
// NEW row of the current user and workspace uniformly at random (secure source), marks it
// USED, and when two or fewer NEW rows remain starts one refill in the background (at most
// one refill in flight). `setUsedID` confirms an id. The drive id comes from the same
// endpoint and is not stored.
//
// Any thread may call. One mutex serialises the three pool operations (store, hand-out,
// confirm); it is never held while a request is sent. Failures are logged and answered as
// false or nothing; nothing throws. The server's answer {"status","data","message","total"}
// is decoded here, every key required with its JSON type.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Concurrency/Executor.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::vault {

struct VaultIdGenerationRequest {
  std::string deviceId;
};
void to_json(nlohmann::json& j, const VaultIdGenerationRequest& r);

struct VaultIdItemDomain {
  std::string id;
  bool operator==(const VaultIdItemDomain&) const = default;
};

struct VaultIdItemDTO {
  std::string id;
  VaultIdItemDomain toDomain() const { return {id}; }
};

struct VaultIdGenerationResponse {
  std::string status;
  std::vector<VaultIdItemDTO> data;
  std::string message;
  std::int64_t total = 0;
  std::vector<VaultIdItemDomain> toDomainItems() const;
  /// Nothing unless every key is present with its JSON type.
  static std::optional<VaultIdGenerationResponse> decode(const std::string& body);
};

/// What a gen-id request came back with.
struct GenIdResult {
  std::optional<VaultIdGenerationResponse> data;
  bool isSuccess = false;
  bool hasError = false;
  std::optional<std::string> errorDescription;
};

class OBVaultOfflineIdsNetwork {
 public:
  explicit OBVaultOfflineIdsNetwork(std::string baseURL);
  const std::string& baseURL() const { return baseURL_; }
  GenIdResult generateVaultIds(const std::string& deviceId, const RequestOptions& options) const;
  GenIdResult generateDriveId(const std::string& deviceId, const RequestOptions& options) const;

 private:
  GenIdResult send(const nlohmann::json& body, const RequestOptions& options, const char* description) const;
  std::string baseURL_;
};

class OBVaultOfflineIdsService : public std::enable_shared_from_this<OBVaultOfflineIdsService> {
 public:
  static constexpr std::int64_t minAvailableIdsThreshold = 2;
  using DeviceIdProvider = std::function<std::optional<std::string>()>;

  /// The process's service: configured base URL, this machine's device id, refills on the
  /// shared TaskPool.
  static OBVaultOfflineIdsService& shared();
  static std::shared_ptr<OBVaultOfflineIdsService> make(std::string baseURL, DeviceIdProvider deviceId,
                                                        Executor& refills);

  bool fetchAndSaveIds(const RequestOptions& options);
  std::optional<std::string> getAvailableID();
  bool setUsedID(const std::string& id);
  std::optional<std::string> getDriveIdFromServer(const RequestOptions& options);

  OBVaultOfflineIdsService(std::string baseURL, DeviceIdProvider deviceId, Executor& refills);  // use make()

 private:
  bool saveIdsToDatabase(const std::vector<VaultIdItemDomain>& items, const std::string& workspaceId);
  void fetchMoreIdsIfNeeded(const RequestOptions& options);

  OBVaultOfflineIdsNetwork network_;
  DeviceIdProvider deviceId_;
  Executor& refills_;
  std::mutex poolLock_;
  std::atomic<bool> isFetchingIds_{false};
};

}  // namespace ob::vault
