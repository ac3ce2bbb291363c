#include "OBVault/IdPool/OBVaultOfflineIdsService.h"

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Device/OBDevice.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBVault/Support/SecureRandom.h"

namespace ob::vault {

namespace {
const CustomLogCategory& serviceLog() {
  static const CustomLogCategory c("com.obvault", "OfflineIdsService");
  return c;
}
const CustomLogCategory& networkLog() {
  static const CustomLogCategory c("com.obvault", "OfflineIdsNetwork");
  return c;
}
constexpr const char* kEndpoint = "my-vault/gen-id";

std::string trimSlashes(std::string s) {
  const auto b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of('/');
  return s.substr(b, e - b + 1);
}

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

void to_json(nlohmann::json& j, const VaultIdGenerationRequest& r) { j = {{"device_id", r.deviceId}}; }

std::vector<VaultIdItemDomain> VaultIdGenerationResponse::toDomainItems() const {
  std::vector<VaultIdItemDomain> out;
  for (const auto& d : data) out.push_back(d.toDomain());
  return out;
}

std::optional<VaultIdGenerationResponse> VaultIdGenerationResponse::decode(const std::string& body) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  auto status = j.find("status"), data = j.find("data"), message = j.find("message"), total = j.find("total");
  if (status == j.end() || !status->is_string() || data == j.end() || !data->is_array() || message == j.end() ||
      !message->is_string() || total == j.end() || !total->is_number_integer())
    return std::nullopt;
  VaultIdGenerationResponse r;
  r.status = status->get<std::string>();
  r.message = message->get<std::string>();
  r.total = total->get<std::int64_t>();
  for (const auto& item : *data) {
    if (!item.is_object()) return std::nullopt;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return std::nullopt;
    r.data.push_back({id->get<std::string>()});
  }
  return r;
}

// MARK: Network

OBVaultOfflineIdsNetwork::OBVaultOfflineIdsNetwork(std::string baseURL) : baseURL_(trimSlashes(std::move(baseURL))) {}

GenIdResult OBVaultOfflineIdsNetwork::generateVaultIds(const std::string& deviceId,
                                                       const RequestOptions& options) const {
  return send(VaultIdGenerationRequest{deviceId}, options, "Generate vault IDs");
}

GenIdResult OBVaultOfflineIdsNetwork::generateDriveId(const std::string& deviceId,
                                                      const RequestOptions& options) const {
  return send(nlohmann::json{{"device_id", deviceId}, {"type", "DRIVE"}}, options, "Generate drive ID");
}

GenIdResult OBVaultOfflineIdsNetwork::send(const nlohmann::json& body, const RequestOptions& options,
                                           const char* description) const {
  const std::string url = joinURLPath(baseURL_, kEndpoint);
  OB_LOG_INFO(networkLog(), "🌐 [POST] " + url + " - " + description);
  GenIdResult out;
  auto transport = VaultServices::current().genIdTransport;
  if (!transport) {
    out.hasError = true;
    out.errorDescription = "No transport for vault id requests";
    return out;
  }
  GenIdTransportResponse r;
  try {
    r = transport->post(url, body, options);
  } catch (const std::exception& e) {
    r.hasError = true;
    r.errorDescription = e.what();
  }
  out.isSuccess = r.isSuccess;
  out.hasError = r.hasError;
  out.errorDescription = r.errorDescription;
  if (r.body) out.data = VaultIdGenerationResponse::decode(*r.body);
  return out;
}

// MARK: Service

OBVaultOfflineIdsService::OBVaultOfflineIdsService(std::string baseURL, DeviceIdProvider deviceId, Executor& refills)
    : network_(std::move(baseURL)), deviceId_(std::move(deviceId)), refills_(refills) {
  OB_LOG_INFO(serviceLog(), "🆔 OBVaultOfflineIdsService initialized");
}

std::shared_ptr<OBVaultOfflineIdsService> OBVaultOfflineIdsService::make(std::string baseURL,
                                                                          DeviceIdProvider deviceId,
                                                                          Executor& refills) {
  return std::make_shared<OBVaultOfflineIdsService>(std::move(baseURL), std::move(deviceId), refills);
}

OBVaultOfflineIdsService& OBVaultOfflineIdsService::shared() {
  static auto* instance = new std::shared_ptr<OBVaultOfflineIdsService>(
      make(AppConfiguration::bffServiceBaseURL(),
           [] { return OBDevice::shared().getDeviceId(); }, TaskPool::shared()));
  return **instance;
}

bool OBVaultOfflineIdsService::fetchAndSaveIds(const RequestOptions& options) {
  auto device = deviceId_ ? deviceId_() : std::nullopt;
  if (!device) return false;
  if (options.workspaceId.empty()) {
    OB_LOG_ERROR(serviceLog(), "❌ No current workspace — cannot fetch vault IDs");
    return false;
  }
  auto response = network_.generateVaultIds(*device, options);
  if (response.hasError || !response.isSuccess || !response.data) return false;
  return saveIdsToDatabase(response.data->toDomainItems(), options.workspaceId);
}

bool OBVaultOfflineIdsService::saveIdsToDatabase(const std::vector<VaultIdItemDomain>& items,
                                                 const std::string& workspaceId) {
  auto services = VaultServices::current();
  auto& db = *services.userDatabase;
  if (!db.hasRepository()) {
    OB_LOG_ERROR(serviceLog(), "❌ Database repository not initialized");
    return false;
  }
  auto user = services.session->currentUser();
  if (!user) {
    OB_LOG_ERROR(serviceLog(), "❌ No current user - cannot save vault IDs");
    return false;
  }
  if (workspaceId.empty()) {
    OB_LOG_ERROR(serviceLog(), "❌ No current workspace — cannot use vault ID pool");
    return false;
  }
  std::lock_guard pool(poolLock_);
  try {
    for (const auto& item : items) {
      if (db.getVaultIdPoolEntry(item.id)) continue;
      db.createVaultIdPoolEntry({item.id, user->id, workspaceId, VaultIdStatus::new_, std::chrono::system_clock::now()});
    }
    return true;
  } catch (...) {
    OB_LOG_ERROR(serviceLog(), "❌ Failed to save vault IDs: " + describe(std::current_exception()));
    return false;
  }
}

std::optional<std::string> OBVaultOfflineIdsService::getAvailableID() {
  OB_LOG_INFO(serviceLog(), "🔍 Getting available vault ID from pool...");
  auto services = VaultServices::current();
  auto& db = *services.userDatabase;
  if (!db.hasRepository()) {
    OB_LOG_ERROR(serviceLog(), "❌ Database repository not initialized");
    return std::nullopt;
  }
  auto user = services.session->currentUser();
  if (!user) {
    OB_LOG_ERROR(serviceLog(), "❌ No current user - cannot get vault ID");
    return std::nullopt;
  }
  const std::string workspaceId = services.session->getCurrentWorkspaceId();
  if (workspaceId.empty()) {
    OB_LOG_ERROR(serviceLog(), "❌ No current workspace — cannot use vault ID pool");
    return std::nullopt;
  }
  std::string chosenId;
  std::int64_t remaining;
  {
    std::lock_guard pool(poolLock_);
    try {
      auto rows = db.getNewVaultIdPoolEntries(user->id, workspaceId);
      if (rows.empty()) {
        OB_LOG_WARNING(serviceLog(), "⚠️ No available vault IDs in pool for user " + user->id);
        return std::nullopt;
      }
      auto chosen = rows[static_cast<std::size_t>(secureUniformInt(0, static_cast<std::int64_t>(rows.size()) - 1))];
      chosen.status = VaultIdStatus::used;
      db.updateVaultIdPoolEntry(chosen);
      chosenId = chosen.id;
      remaining = static_cast<std::int64_t>(rows.size()) - 1;
    } catch (...) {
      OB_LOG_ERROR(serviceLog(), "❌ Failed to get available ID: " + describe(std::current_exception()));
      return std::nullopt;
    }
  }
  OB_LOG_INFO(serviceLog(), "✅ Got and marked vault ID as USED: " + chosenId);
  OB_LOG_INFO(serviceLog(), "📊 Remaining available IDs: " + std::to_string(remaining));
  if (remaining <= minAvailableIdsThreshold) {
    OB_LOG_WARNING(serviceLog(), "⚠️ Available IDs (" + std::to_string(remaining) + ") <= threshold (" +
                                     std::to_string(minAvailableIdsThreshold) + ")");
    std::weak_ptr<OBVaultOfflineIdsService> weak = weak_from_this();
    refills_.post([weak, workspaceId] {
      if (auto self = weak.lock()) self->fetchMoreIdsIfNeeded(RequestOptions{workspaceId});
    });
  }
  return chosenId;
}

void OBVaultOfflineIdsService::fetchMoreIdsIfNeeded(const RequestOptions& options) {
  bool expected = false;
  if (!isFetchingIds_.compare_exchange_strong(expected, true)) {
    OB_LOG_INFO(serviceLog(), "⏭️ Already fetching IDs, skipping duplicate request");
    return;
  }
  OB_LOG_INFO(serviceLog(), "🔄 Fetching more vault IDs due to low availability...");
  try {
    fetchAndSaveIds(options);
  } catch (...) {
  }
  isFetchingIds_ = false;
}

bool OBVaultOfflineIdsService::setUsedID(const std::string& id) {
  OB_LOG_INFO(serviceLog(), "📝 Confirming vault ID is USED: " + id);
  auto& db = *VaultServices::current().userDatabase;
  if (!db.hasRepository()) {
    OB_LOG_ERROR(serviceLog(), "❌ Database repository not initialized");
    return false;
  }
  std::lock_guard pool(poolLock_);
  try {
    auto row = db.getVaultIdPoolEntry(id);
    if (!row) {
      OB_LOG_ERROR(serviceLog(), "❌ Vault ID not found in pool: " + id);
      return false;
    }
    if (row->status == VaultIdStatus::used) {
      OB_LOG_INFO(serviceLog(), "✅ Vault ID already marked as USED: " + id);
      return true;
    }
    row->status = VaultIdStatus::used;
    db.updateVaultIdPoolEntry(*row);
    OB_LOG_INFO(serviceLog(), "✅ Vault ID marked as USED: " + id);
    return true;
  } catch (...) {
    OB_LOG_ERROR(serviceLog(), "❌ Failed to mark ID as used: " + describe(std::current_exception()));
    return false;
  }
}

std::optional<std::string> OBVaultOfflineIdsService::getDriveIdFromServer(const RequestOptions& options) {
  OB_LOG_INFO(serviceLog(), "🔍 Getting drive ID from server...");
  const std::string device = (deviceId_ ? deviceId_() : std::nullopt).value_or("");
  auto response = network_.generateDriveId(device, options);
  if (!response.hasError && response.isSuccess && response.data && !response.data->data.empty()) {
    const std::string id = response.data->data.front().id;
    OB_LOG_INFO(serviceLog(), "✅ Got drive ID from server: " + id);
    return id;
  }
  const std::string reason = response.hasError && response.errorDescription ? *response.errorDescription
                                                                             : "Unknown error";
  OB_LOG_ERROR(serviceLog(), "❌ Failed to get drive ID from server: " + reason);
  return std::nullopt;
}

}  // namespace ob::vault
