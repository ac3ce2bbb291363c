#include "OBFeatures/UserService/UserService.h"

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBFeatures/Session/UserDataAccess.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBFeatures/User/UserLogger.h"
#include "OBFeatures/UserDatabase/ConfigUsers.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBFeatures/User/UserSessionProviding.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"
#include "OBStorage/Records/RecordDates.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::features {

using network::OBErrorDetail;

namespace {

/// The decoded record, or nothing when the body did not decode as one.
template <class T>
std::optional<T> decoded(const std::optional<nlohmann::json>& body) {
  if (!body) return std::nullopt;
  try {
    return T::fromJSON(*body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string statusPart(const std::optional<OBErrorDetail>& error, const char* unknown) {
  if (error && error->statusCode) return std::to_string(*error->statusCode);
  return unknown;
}

}  // namespace

UserService::UserService(Dependencies deps) : deps_(std::move(deps)) {}

UserService& UserService::shared() {
  static UserService& instance = []() -> UserService& {
    auto auth = SSOAuthService::shared();
    Dependencies d;
    d.authenticatedNetwork = network::OBNetwork::withAuthentication(auth);
    d.bffBaseURL = AppConfiguration::bffBaseURL();
    d.bffBasePath = AppConfiguration::bffBasePath();
    d.database = &UserDatabaseService::shared();
    d.paths = &UserDatabasePathService::shared();
    d.security = &OBSecurity::shared();
    // The process-wide client lives as long as the program: no ownership taken.
    d.plainNetwork = std::shared_ptr<network::OBNetwork>(std::shared_ptr<void>(), &network::OBNetwork::shared());
    d.deviceId = []() -> std::optional<std::string> {
      auto id = network::OBDeviceInfo::shared().deviceIdentifier();
      if (id.empty()) return std::nullopt;
      return id;
    };
    static UserService service(std::move(d));
    auto session = UserSessionService::shared();
    UserServiceSignInAccess::Dependencies access;
    access.users = &service;
    access.session = session.get();
    access.database = &UserDatabaseService::shared();
    access.paths = &UserDatabasePathService::shared();
    access.configUsers = &ConfigUsers::shared();
    access.security = &OBSecurity::shared();
    wireSignIn(*auth, access);
    return service;
  }();
  return instance;
}

void UserService::configure(const std::string&) {
  UserLogger::logStep("Configure service base", StepStatus::complete,
                      std::string("Ignored: requests keep the service base read at creation"));
}

std::string UserService::endpoint(const std::string& path) const {
  return joinURLPath(joinURLPath(deps_.bffBaseURL, deps_.bffBasePath), path);
}

std::optional<std::string> UserService::currentUserId() const {
  auto session = UserSessionProviding::installed();
  if (!session) return std::nullopt;
  auto id = session->getCurrentUserId();
  if (!id || id->empty()) return std::nullopt;
  return id;
}

std::string UserService::failureMessage(const std::optional<OBErrorDetail>& error, const std::string& fallback) {
  if (!error) return fallback;
  if (error->responseData) {
    try {
      const auto j = nlohmann::json::parse(error->responseData->begin(), error->responseData->end());
      if (j.is_object()) {
        auto it = j.find("error_code");
        return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
      }
    } catch (const std::exception&) {
    }
  }
  return error->error.localizedDescription();
}

// MARK: Current user

FetchUserResult UserService::fetchAndSetCurrentUser() {
  isLoading.set(true);
  error.set(std::nullopt);
  const auto url = endpoint("/me");
  UserLogger::logNetwork("GET", url, "Fetch current user");
  auto response = deps_.authenticatedNetwork->get<nlohmann::json>(url);
  const auto body = decoded<UserInfoResponse>(response.data);
  if (!response.error && response.metadata.status.isSuccess && body) {
    if (body->status == "OK" && body->data && !body->data->empty()) {
      const auto& record = body->data->front();
      const User user = record.toUser(std::nullopt);  // workspaces from the profile
      apiUserInfo.set(record);
      currentUserInfo.set(user);
      if (auto session = UserSessionProviding::installed()) session->setCurrentUser(user);
      isLoading.set(false);
      UserLogger::logAuth("Fetch and set current user", user.id, true, "User: " + user.name);
      return {true, std::nullopt};
    }
    error.set(body->message);
    isLoading.set(false);
    UserLogger::logService("API user info retrieval", false, body->message);
    return {false, body->errorCode.value_or("API_ERROR")};
  }
  const auto message = failureMessage(response.error, "Failed to fetch user info");
  error.set(message);
  isLoading.set(false);
  UserLogger::logService("Fetch current user", false, message);
  return {false, statusPart(response.error, "Unkown") + " : " + message};
}

void UserService::updateUserIntoDatabase(const User& user) {
  Log().info("Updating user in database", UserLogger::auth(), __FILE__, __func__, __LINE__);
  auto& db = *deps_.database;
  try {
    initializeUserDatabase(user);
    if (!db.getUser(user.id)) {
      db.saveUser(user);
      UserLogger::logDatabase("Save user to database", user.id, true, "New user saved");
    } else {
      db.updateUser(user, true);
      UserLogger::logDatabase("Update user to database", user.id, true);
    }
    db.deleteAllWorkspaces();
    UserLogger::logDatabase("Clear workspaces", std::nullopt, true, "Deleted all existing workspaces");
    if (!user.workspaces.empty()) {
      db.saveWorkspaces(user.workspaces);
      UserLogger::logDatabase("Save workspaces", std::nullopt, true,
                              "Saved " + std::to_string(user.workspaces.size()) + " workspace(s)");
    } else {
      UserLogger::logDatabase("No workspaces to save", std::nullopt, true, "User has no workspaces");
    }
  } catch (const std::exception& e) {
    UserLogger::logError("updateUserIntoDatabase", e);
    throw;  // sign-in must not go on as if the database were ready
  }
}

void UserService::initializeUserDatabase(const User& user) {
  const auto status = deps_.paths->checkUserDatabaseStatus(user.id);
  switch (status) {
    case UserDatabaseStatus::newUser:
      if (!deps_.security->getUserSeed(user.id)) {
        const bool made = deps_.security->generateUserSeedAndStore(user.id).has_value();
        Log().info(std::string("Generated seed for new user: ") + (made ? "Success" : "Failed"), UserLogger::auth(),
                   __FILE__, __func__, __LINE__);
        UserLogger::logDatabase("Creating database for new user", user.id, true);
      }
      break;
    case UserDatabaseStatus::existingUserCanDecrypt:
      UserLogger::logDatabase("Database exists for existing user", user.id, true);
      break;
    case UserDatabaseStatus::existingUserCannotDecrypt:
      UserLogger::logDatabase("Cannot decrypt existing database", user.id, false, "User intervention may be needed");
      break;
    case UserDatabaseStatus::corruptedState: break;
  }
  deps_.database->initializeDatabase(user.id);
}

// MARK: Public keys

UserKeysResult UserService::getUserPublicKeys(const UserKeyFilter&, std::int64_t offset, std::int64_t limit) {
  UserLogger::logStep("Fetching user public keys from server", StepStatus::starting);
  const auto user = currentUserInfo.value();
  if (!user) {
    UserLogger::logKeys("Retrieve user public keys", std::nullopt, false, "Current user not found");
    return {std::nullopt, "Current user not found"};
  }
  UserKeyQueryRequest request;
  request.filter = UserKeyFilter{user->id, "ACTIVE"};
  request.offset = offset;
  request.limit = limit;
  request.sort.created_time = -1;
  auto response = deps_.authenticatedNetwork->queryBody<nlohmann::json>(endpoint("/user-keys"),
                                                                          nlohmann::json(request.toJSON()));
  const char* noKeys = "User keys not found, it seem like the firstime to use this app";
  if (response.error && response.error->statusCode == 404) {
    UserLogger::logKeys(noKeys, std::nullopt, true);
    return {std::vector<UserKeyData>{}, std::nullopt};
  }
  if (auto body = decoded<UserKeyQueryResponse>(response.data)) {
    auto status = APIResponseStatus::fromRaw(body->status);
    if (status && status->isActive()) {
      UserLogger::logKeys("Retrieve user public keys", static_cast<long long>(body->userKeys().size()), true);
      return {body->userKeys(), std::nullopt};
    }
    if (body->status == "NOT_FOUND") {
      UserLogger::logKeys(noKeys, std::nullopt, true);
      return {std::vector<UserKeyData>{}, std::nullopt};
    }
    const std::string message = body->message.empty() ? "Failed to retrieve user keys" : body->message;
    UserLogger::logKeys("Retrieve user public keys", std::nullopt, false, message);
    return {std::nullopt, message};
  }
  const auto text =
      statusPart(response.error, "Unknown") + " : " + failureMessage(response.error, "Failed to fetch user info");
  UserLogger::logKeys("Retrieve user public keys", std::nullopt, false, text);
  return {std::nullopt, text};
}

std::optional<UserKeyData> UserService::getLatestPublicKey(const std::vector<UserKeyData>& keys) {
  if (keys.empty()) return std::nullopt;
  const auto dateOf = [](const UserKeyData& k) { return k.creationDate().value_or(Timestamp::min()); };
  const UserKeyData* choice = &keys.front();
  for (const auto& k : keys)
    if (dateOf(k) > dateOf(*choice)) choice = &k;
  return *choice;
}

bool UserService::checkCurrentUserKeyValidity() {
  const char* op = "Check current user key validity";
  const auto user = currentUserInfo.value();
  if (!user) {
    UserLogger::logKeys(op, std::nullopt, false, "No current user available");
    return false;
  }
  auto keys = getUserPublicKeys(UserKeyFilter{}, 0, 10);
  if (!keys.userKeys) {
    UserLogger::logKeys(op, std::nullopt, false, "No user keys found with error: " + keys.errorMessage.value_or(""));
    return false;
  }
  auto latest = getLatestPublicKey(*keys.userKeys);
  if (!latest) {
    UserLogger::logKeys(op, std::nullopt, false, "No active key found on server");
    return false;
  }
  auto local = deps_.security->getUserPublicKey(user->id);
  if (!local || *local != latest->publicKey) {
    UserLogger::logKeys(op, std::nullopt, false, "User key is NOT valid");
    return false;
  }
  UserLogger::logKeys(op, std::nullopt, true, "User key is valid");
  return true;
}

OperationResult UserService::submitUserPublicKey() {
  const auto user = currentUserInfo.value();
  if (!user) {
    const char* text = "No current user available for public key submission";
    UserLogger::logKeys("Submit public key", std::nullopt, false, text);
    return {false, text};
  }
  const auto device = deps_.deviceId ? deps_.deviceId() : std::nullopt;
  if (!device) {
    UserLogger::logKeys("Get device ID", std::nullopt, false, "Device ID not available");
    return {false, "Device ID not available"};
  }
  UserPublicKeyService keys(*deps_.database);
  std::optional<UserPublicKey> stored;
  try {
    stored = keys.getPublicKey(user->id);
  } catch (const std::exception& e) {
    UserLogger::logError("Submit user public key", e);
    return {false, "Failed to submit user public key: " + localizedDescriptionOf(e)};
  }
  std::string publicKey, version;
  if (stored) {
    publicKey = stored->publicKey;
    version = stored->version;
    UserLogger::logKeys("Submit public key", std::nullopt, true,
                        "Using existing public key from database, version: " + version);
  } else {
    auto derived = deps_.security->getUserPublicKey(user->id);
    auto digest = derived ? deps_.security->getHashed(*derived) : std::nullopt;
    if (!derived || !digest) {
      UserLogger::logKeys("Generate user public key", std::nullopt, false, "Failed to generate user public key");
      return {false, "Failed to generate user public key"};
    }
    publicKey = *derived;
    version = *digest;
    UserLogger::logKeys("Submit public key", std::nullopt, true, "Generated new public key, version: " + version);
  }
  const std::string algorithm = OBSecurity::USER_PRIVATE_KEY_ALGORITHM;
  UserLogger::logKeys("Submitting public key", std::nullopt, true,
                      "Device: " + *device + ", Algorithm: " + algorithm +
                          ", Key length: " + std::to_string(publicKey.size()) + ", Version: " + version);
  std::string signingKey;
  if (auto pair = deps_.security->getUserSigningKeyPair(user->id, ByteView(), view("ed25519-group-signing-key")))
    signingKey = base64Encode(pair->publicKey);
  UserKeySubmissionRequest request{*device, publicKey, algorithm, version, signingKey, "ACTIVE"};
  auto response =
      deps_.authenticatedNetwork->postBody<nlohmann::json>(endpoint("/user-key"), nlohmann::json(request.toJSON()));
  if (!response.error && response.metadata.status.isSuccess) {
    if (stored) {
      UserLogger::logKeys("Submit user public key", std::nullopt, true, "Public key submitted (already in database)");
      return {true, std::nullopt};
    }
    try {
      keys.savePublicKey(user->id, publicKey, version);
    } catch (const std::exception& e) {
      UserLogger::logError("Submit user public key", e);
      return {false, "Failed to submit user public key: " + localizedDescriptionOf(e)};
    }
    UserLogger::logKeys("Submit user public key", std::nullopt, true, "Public key submitted and saved to database");
    return {true, std::nullopt};
  }
  const std::string message =
      response.error ? response.error->error.localizedDescription() : std::string("Failed to submit public key");
  UserLogger::logKeys("Submit user public key", std::nullopt, false, message);
  return {false, message};
}

std::vector<UserPublicKey> UserService::getAllPublicKeysFromDatabase(const std::optional<std::string>& userId) {
  const char* op = "Get all public keys from database";
  auto user = currentUserInfo.value();
  const auto id = userId ? userId : (user ? std::optional<std::string>(user->id) : std::nullopt);
  if (!id) {
    UserLogger::logKeys(op, std::nullopt, false, "No user ID available");
    return {};
  }
  try {
    auto all = UserPublicKeyService(*deps_.database).getAllPublicKeys(*id);
    UserLogger::logKeys(op, static_cast<long long>(all.size()), true);
    return all;
  } catch (const std::exception& e) {
    UserLogger::logError(op, e);
    return {};
  }
}

OperationResult UserService::verifyUserSeedMatchesPublicKey(ByteView userSeedData, const std::string& publicKey) {
  try {
    const auto pair = Crypto::generateEncapsulationKeyFromSeed(userSeedData, OBSecurity::USER_PRIVATE_KEY_ALGORITHM);
    if (base64Encode(pair.publicKey) == publicKey) return {true, std::nullopt};
    return {false, "Recovered user seed does not match the public key on server"};
  } catch (const std::exception& e) {
    return {false, "Failed to validate user seed: " + localizedDescriptionOf(e)};
  }
}

// MARK: Panic settings

PanicActionType UserService::resolvePanicAction(const std::optional<EditablePanicActions>& editable,
                                                const std::optional<std::vector<std::string>>& userActions,
                                                const std::optional<std::vector<std::string>>& workspaceActions) {
  std::vector<PanicActionType> candidates;
  for (PanicActionType c : {PanicActionType(PanicActionType::hideMyVaultLocal),
                            PanicActionType(PanicActionType::deleteMyVaultLocal),
                            PanicActionType(PanicActionType::deleteMyVaultLocalRemote)}) {
    if (editable) {
      auto it = editable->actions.find(std::string(c.rawValue()));
      if (it == editable->actions.end() || !it->second) continue;
    }
    candidates.push_back(c);
  }
  for (const auto* list : {&userActions, &workspaceActions}) {
    if (!*list) continue;
    for (const auto& text : **list)
      for (const auto& c : candidates)
        if (c.rawValue() == text) return c;
  }
  return candidates.empty() ? PanicActionType(PanicActionType::hideMyVaultLocal) : candidates.front();
}

namespace {
std::optional<EditablePanicActions> chosenMap(const std::optional<UserSetting>& user,
                                              const std::optional<WorkspaceSetting>& workspace) {
  if (user && user->editablePanicActions) return user->editablePanicActions;
  if (workspace) return workspace->editablePanicActions;
  return std::nullopt;
}
}  // namespace

PanicSetting UserService::getPanicSetting(const std::string& workspaceId) {
  auto user = loadUserSettingFromDatabase(workspaceId);
  auto workspace = loadWorkspaceSettingFromDatabase(workspaceId);
  const auto action = resolvePanicAction(chosenMap(user, workspace), user ? user->panicModeActions : std::nullopt,
                                         workspace ? workspace->panicModeActions : std::nullopt);
  UserLogger::logService("Get panic setting", true,
                         "Resolved panic action type: " + std::string(action.rawValue()) +
                             " for workspace: " + workspaceId);
  return PanicSetting{workspaceId, action, user, workspace};
}

std::vector<PanicSetting> UserService::getAllPanicSettings() {
  const auto users = loadAllUserSettingsFromDatabased();
  const auto workspaces = loadAllWorkspaceSettingsFromDatabase();
  std::vector<PanicSetting> out;
  for (const auto& user : users) {
    if (!user.workspaceId) {
      UserLogger::logService("Get all panic settings", false, "Skipping user setting with nil workspaceId");
      continue;
    }
    std::optional<WorkspaceSetting> match;
    for (const auto& w : workspaces)
      if (w.workspaceId == user.workspaceId) {
        match = w;
        break;
      }
    const auto action = resolvePanicAction(chosenMap(user, match), user.panicModeActions,
                                           match ? match->panicModeActions : std::nullopt);
    out.push_back(PanicSetting{*user.workspaceId, action, user, match});
  }
  UserLogger::logService("Get all panic settings", true, "Resolved " + std::to_string(out.size()) + " panic settings");
  return out;
}

void UserService::setLastPanicTime(Timestamp date, const std::string& userId) {
  if (userId.empty()) return;
  const char* op = "Set last panic time";
  try {
    auto user = deps_.database->getUser(userId);
    if (!user) {
      UserLogger::logDatabase(op, userId, false, "no local user row for " + userId);
      return;
    }
    user->lastPanicTime = iso8601Milliseconds(date);
    deps_.database->updateUser(*user, true);
    UserLogger::logDatabase(op, userId, true, "");
  } catch (const std::exception& e) {
    UserLogger::logDatabase(op, userId, false, localizedDescriptionOf(e));
  }
}

std::optional<Timestamp> UserService::getLastPanicDate() {
  const auto id = currentUserId();
  if (!id) return std::nullopt;
  try {
    auto user = deps_.database->getUser(*id);
    if (!user || !user->lastPanicTime) return std::nullopt;
    if (auto t = parseIso8601Fractional(*user->lastPanicTime)) return t;
    return parseIso8601Seconds(*user->lastPanicTime);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void UserService::clearLastPanicTime() {
  const auto id = currentUserId();
  if (!id) return;
  const char* op = "Clear last panic time";
  try {
    auto user = deps_.database->getUser(*id);
    if (!user || !user->lastPanicTime) return;
    user->lastPanicTime.reset();
    deps_.database->updateUser(*user, false);
    UserLogger::logDatabase(op, *id, true, "");
  } catch (const std::exception& e) {
    UserLogger::logDatabase(op, *id, false, localizedDescriptionOf(e));
  }
}

void UserService::saveUserSettingToDatabase(const UserSetting& setting) {
  try {
    deps_.database->saveUserSetting(setting);
    UserLogger::logDatabase("Save user setting", std::nullopt, true);
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Save user setting", std::nullopt, false, localizedDescriptionOf(e));
  }
}

void UserService::saveWorkspaceSettingToDatabase(const WorkspaceSetting& setting) {
  try {
    deps_.database->saveWorkspaceSetting(setting);
    UserLogger::logDatabase("Save workspace setting", std::nullopt, true);
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Save workspace setting", std::nullopt, false, localizedDescriptionOf(e));
  }
}

std::optional<UserSetting> UserService::loadUserSettingFromDatabase(const std::string& workspaceId) {
  try {
    auto s = deps_.database->getUserSetting(workspaceId);
    if (s) UserLogger::logDatabase("Load user setting", std::nullopt, true, "Loaded setting for workspace: " + workspaceId);
    return s;
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Load user setting", std::nullopt, false, localizedDescriptionOf(e));
    return std::nullopt;
  }
}

std::vector<UserSetting> UserService::loadAllUserSettingsFromDatabased() {
  try {
    auto all = deps_.database->getAllUserSettings();
    UserLogger::logDatabase("Load all user settings", std::nullopt, true,
                            "Loaded " + std::to_string(all.size()) + " settings");
    return all;
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Load all user settings", std::nullopt, false, localizedDescriptionOf(e));
    return {};
  }
}

std::optional<WorkspaceSetting> UserService::loadWorkspaceSettingFromDatabase(const std::string& workspaceId) {
  try {
    auto s = deps_.database->getWorkspaceSetting(workspaceId);
    if (s)
      UserLogger::logDatabase("Load workspace setting", std::nullopt, true,
                              "Loaded workspace setting for workspace: " + workspaceId);
    return s;
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Load workspace setting", std::nullopt, false, localizedDescriptionOf(e));
    return std::nullopt;
  }
}

std::vector<WorkspaceSetting> UserService::loadAllWorkspaceSettingsFromDatabase() {
  try {
    auto all = deps_.database->getAllWorkspaceSettings();
    UserLogger::logDatabase("Load all workspace settings", std::nullopt, true);
    return all;
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Load all workspace settings", std::nullopt, false, localizedDescriptionOf(e));
    return {};
  }
}

// MARK: Account actions

namespace {

nlohmann::json userSigningJSON(const network::UserSigningObject& s) {
  return {{"message", s.message}, {"signature", s.signature}, {"user_key_version", s.userKeyVersion}};
}

std::optional<std::string> errorCodeInBody(const std::optional<OBErrorDetail>& error) {
  if (!error || !error->responseData) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(error->responseData->begin(), error->responseData->end());
    if (j.is_object())
      if (auto it = j.find("error_code"); it != j.end() && it->is_string()) return it->get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

OperationResult UserService::submitRecoveryKeyRequest() {
  UserLogger::logStep("Submitting recovery key request to admin", StepStatus::starting);
  auto response = deps_.authenticatedNetwork->postBody<nlohmann::json>(endpoint("/user-key/forgot-recovery-key"),
                                                                         nlohmann::json::object());
  if (!response.error && response.metadata.status.isSuccess && decoded<RecoveryKeyRequestResponse>(response.data)) {
    UserLogger::logStep("Recovery key request submitted successfully", StepStatus::complete);
    return {true, std::nullopt};
  }
  const std::string message =
      response.error ? response.error->error.localizedDescription() : "Failed to submit recovery request";
  UserLogger::logStep("Recovery key request submission failed", StepStatus::failed, message);
  return {false, message};
}

OperationResult UserService::cancelRecoveryKeyRequest() {
  UserLogger::logStep("Cancelling recovery key request", StepStatus::starting);
  auto response = deps_.authenticatedNetwork->putBody<nlohmann::json>(endpoint("/user-key/forgot-recovery-key/cancel"),
                                                                        nlohmann::json::object());
  if (!response.error && response.metadata.status.isSuccess) {
    UserLogger::logStep("Recovery key request cancelled successfully", StepStatus::complete);
    return {true, std::nullopt};
  }
  const std::string message =
      response.error ? response.error->error.localizedDescription() : "Failed to cancel recovery request";
  UserLogger::logStep("Recovery key request cancellation failed", StepStatus::failed, message);
  return {false, message};
}

SelfResetUserKeyResult UserService::selfResetUserKey(const std::string& stepUpToken,
                                                     const std::optional<std::string>& reason) {
  UserLogger::logStep("Self reset user key", StepStatus::starting);
  // The token is a credential: it goes only to the configured service, never to a URL
  // without one.
  if (deps_.bffBaseURL.empty() || !deps_.plainNetwork) {
    UserLogger::logStep("Self reset user key", StepStatus::failed, "transport_error");
    return SelfResetUserKeyResult::failure(std::nullopt);
  }
  nlohmann::json body = nlohmann::json::object();
  if (reason && !reason->empty()) body["reason"] = *reason;
  network::HTTPHeaders headers;
  headers.update("Authorization", "Bearer " + stepUpToken);
  auto response = deps_.plainNetwork->postBody<nlohmann::json>(endpoint("/user-key/self-reset"), body, headers);
  const auto record = decoded<RecoveryKeyRequestResponse>(response.data);
  if (!response.error && response.metadata.status.isSuccess && (!record || record->status == "OK")) {
    UserLogger::logStep("Self reset user key", StepStatus::complete);
    return SelfResetUserKeyResult::succeeded();
  }
  std::optional<std::string> code = record && record->errorCode ? record->errorCode : errorCodeInBody(response.error);
  UserLogger::logStep("Self reset user key", StepStatus::failed, code.value_or("transport_error"));
  return SelfResetUserKeyResult::failure(code);
}

OperationResult UserService::panicAll(const std::string& workspaceId, const std::string& organizationId,
                                      const network::UserSigningObject& signing) {
  UserLogger::logStep("Triggering panic mode - delete all vaults", StepStatus::starting);
  auto response = deps_.authenticatedNetwork->postBody<nlohmann::json>(
      endpoint("/my-vault/panic-all"), nlohmann::json{{"signing", userSigningJSON(signing)}}, std::nullopt,
      network::RequestOptions(workspaceId, organizationId));
  if (!response.error && response.metadata.status.isSuccess) {
    UserLogger::logStep("Panic mode triggered successfully", StepStatus::complete);
    return {true, std::nullopt};
  }
  const std::string message =
      response.error ? response.error->error.localizedDescription() : "Failed to trigger panic mode";
  UserLogger::logStep("Panic mode trigger failed", StepStatus::failed, message);
  return {false, message};
}

OperationResult UserService::deleteVault(const VaultConfig&, const network::SigningObject& signing) {
  const nlohmann::json body = {{"group_key_version", signing.groupKeyVersion},
                               {"signing",
                                {{"message", signing.message},
                                 {"signature", signing.signature},
                                 {"vault_id", signing.vaultId},
                                 {"group_key_version", signing.groupKeyVersion}}}};
  auto response = deps_.authenticatedNetwork->putBody<nlohmann::json>(endpoint("/my-vault/delete"), body);
  if (errorCodeInBody(response.error) == "DELETE_VAULT_NOT_FOUND") return {true, std::nullopt};
  if (!response.error && response.metadata.status.isSuccess) return {true, std::nullopt};
  return {false, response.error ? response.error->error.localizedDescription()
                                : std::string("Failed to delete vault. Please try again.")};
}

void UserService::clearSession() {
  currentUserInfo.set(std::nullopt);
  apiUserInfo.set(std::nullopt);
  error.set(std::nullopt);
  if (auto session = UserSessionProviding::installed()) session->clearSession();
  UserLogger::logAuth("Clear user session", std::nullopt, true);
}

void UserService::clearWorkspaceData(const std::string& userId, const std::string& workspaceId) {
  const std::filesystem::path folder = deps_.paths->getWorkspaceFolderPath(userId, workspaceId);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return;
  SQLCipherConnectionCache::shared().evictAllUnder(folder.string());
  std::filesystem::remove_all(folder);
}

std::vector<VaultConfig> UserService::getAllVaultConfigs(bool includeDisabled) {
  try {
    return deps_.database->getAllVaultConfigs(includeDisabled);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace ob::features
