// Settings and quota from the service, and guideline progress.

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Foundation/Errors.h"
#include "OBFeatures/User/UserLogger.h"
#include "OBFeatures/User/UserSessionProviding.h"
#include "OBFeatures/UserService/UserService.h"

namespace ob::features {

std::optional<Workspace> UserService::findWorkspace(const std::string& workspaceId) const {
  auto session = UserSessionProviding::installed();
  if (!session) return std::nullopt;
  for (auto& w : session->getCurrentUserWorkspaces())
    if (w.id == workspaceId) return w;
  return std::nullopt;
}

std::pair<std::optional<MySettingResponse>, std::optional<std::string>> UserService::querySettings(
    const Workspace& workspace, const std::optional<MySettingOptions>& options, const std::string& failureText) {
  const auto user = currentUserInfo.value();
  const std::string userId = user ? user->id : std::string();
  MySettingQueryRequest request;
  request.options = options;
  try {
    request.signing = deps_.userSigningObjectFactory ? deps_.userSigningObjectFactory(userId)
                                                     : network::SigningObjectFactory::createUserSigningObject(userId);
  } catch (const std::exception& e) {
    return {std::nullopt, localizedDescriptionOf(e)};
  }
  auto response = deps_.authenticatedNetwork->queryBody<nlohmann::json>(
      endpoint("/my-setting"), request.toJSON(), std::nullopt,
      network::RequestOptions(workspace.id, workspace.organizationId));
  std::optional<MySettingResponse> body;
  if (response.data) {
    try {
      body = MySettingResponse::fromJSON(*response.data);
    } catch (const std::exception&) {
    }
  }
  if (!response.error && response.metadata.status.isSuccess && body && body->status == "OK") return {body, std::nullopt};
  return {std::nullopt, response.error ? response.error->error.localizedDescription() : failureText};
}

UserService::AllSettings UserService::fetchMySettings() {
  UserLogger::logStep("Fetching user and workspace settings for all workspaces", StepStatus::starting);
  AllSettings out;
  auto session = UserSessionProviding::installed();
  const auto workspaces = session ? session->getCurrentUserWorkspaces() : std::vector<Workspace>{};
  if (workspaces.empty()) {
    out.errorMessage = "No workspaces available";
    return out;
  }
  std::optional<std::string> lastFailure;
  for (const auto& w : workspaces) {
    auto [body, failure] = querySettings(w, MySettingOptions{true}, "Failed to fetch settings for workspace: " + w.id);
    if (!body) {
      lastFailure = failure;
      continue;
    }
    for (const auto& item : body->settings()) {
      OB_LOG_INFO(AppLogCategory::user, "Settings item for workspace: " + item.workspaceId.value_or(w.id) +
                                            ", auto-lock: " + std::to_string(item.autoLockTimeout.value_or(-1)) +
                                            ", max vault size: " + std::to_string(item.maxVaultSizeGb.value_or(-1)));
      out.userSettings.push_back(item.userSetting());
      out.workspaceSettings.push_back(item.workspaceSetting());
      if (item.quotaInfo) out.quotaInfoByWorkspaceId.insert_or_assign(w.id, *item.quotaInfo);
    }
  }
  try {
    deps_.database->saveUserSettings(out.userSettings);
    UserLogger::logDatabase("Save user settings", std::nullopt, true,
                            "Saved " + std::to_string(out.userSettings.size()) + " user settings");
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Save user settings", std::nullopt, false, localizedDescriptionOf(e));
  }
  try {
    deps_.database->saveWorkspaceSettings(out.workspaceSettings);
  } catch (const std::exception& e) {
    UserLogger::logDatabase("Save workspace settings", std::nullopt, false, localizedDescriptionOf(e));
  }
  if (out.userSettings.empty()) out.errorMessage = lastFailure;
  return out;
}

UserService::WorkspaceSettings UserService::fetchMySettings(const std::string& workspaceId) {
  return fetchMySettings(workspaceId, MySettingOptions{true});
}

UserService::WorkspaceSettings UserService::fetchMySettings(const std::string& workspaceId,
                                                            const std::optional<MySettingOptions>& options) {
  const std::string op = "Fetch settings for workspace";
  UserLogger::logStep("Fetching user and workspace settings for workspace: " + workspaceId, StepStatus::starting);
  WorkspaceSettings out;
  auto workspace = findWorkspace(workspaceId);
  if (!workspace) {
    UserLogger::logService(op, false, "Workspace not found: " + workspaceId);
    out.errorMessage = "Workspace not found";
    return out;
  }
  auto [body, failure] = querySettings(*workspace, options, "Failed to fetch settings for workspace: " + workspaceId);
  out.errorMessage = failure;
  if (body && !body->settings().empty()) {
    const auto item = body->settings().front();
    out.userSetting = item.userSetting();
    out.workspaceSetting = item.workspaceSetting();
    out.quotaInfo = item.quotaInfo;
    try {
      deps_.database->saveUserSetting(*out.userSetting);
      UserLogger::logDatabase("Save user setting", std::nullopt, true, "Saved setting for workspace: " + workspaceId);
      deps_.database->saveWorkspaceSetting(*out.workspaceSetting);
      UserLogger::logDatabase("Save workspace setting", std::nullopt, true,
                              "Saved workspace setting for workspace: " + workspaceId);
    } catch (const std::exception& e) {
      out.errorMessage = localizedDescriptionOf(e);
    }
  }
  if (out.errorMessage) UserLogger::logService(op, false, *out.errorMessage);
  UserLogger::logService(op, !out.errorMessage, "Fetched settings for workspace: " + workspaceId);
  return out;
}

UserService::QuotaResult UserService::fetchQuotaRefresh(const std::string& workspaceId) {
  const std::string op = "Fetch quota refresh";
  UserLogger::logStep("Fetching quota refresh for workspace: " + workspaceId, StepStatus::starting);
  QuotaResult out;
  auto workspace = findWorkspace(workspaceId);
  if (!workspace) {
    UserLogger::logService(op, false, "Workspace not found: " + workspaceId);
    out.errorMessage = "Workspace not found";
    return out;
  }
  auto [body, failure] =
      querySettings(*workspace, MySettingOptions{true}, "Failed to fetch quota refresh for workspace: " + workspaceId);
  out.errorMessage = failure;
  if (body && !body->settings().empty()) out.quotaInfo = body->settings().front().quotaInfo;
  if (out.errorMessage) UserLogger::logService(op, false, *out.errorMessage);
  UserLogger::logService(op, !out.errorMessage, "Fetched quota for workspace: " + workspaceId);
  return out;
}

// MARK: Guidelines

namespace {
std::optional<MyGuidelineCompleteResponse> guidelineBody(const std::optional<nlohmann::json>& data) {
  if (!data) return std::nullopt;
  try {
    return MyGuidelineCompleteResponse::fromJSON(*data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

std::pair<std::optional<UserSetting>, std::optional<std::string>> UserService::completeMyGuideline(
    const std::string& guidelineType) {
  UserLogger::logStep("Completing guideline: " + guidelineType, StepStatus::starting);
  auto response = deps_.authenticatedNetwork->postBody<nlohmann::json>(
      joinURLPath(deps_.bffBaseURL, MyGuidelineCompleteRequest::path), MyGuidelineCompleteRequest{guidelineType}.toJSON());
  const auto body = guidelineBody(response.data);
  if (!response.error && response.metadata.status.isSuccess && body && body->status == "OK") {
    UserLogger::logStep("Guideline completed: " + guidelineType, StepStatus::complete);
    return {body->userSetting(), std::nullopt};
  }
  std::string text = response.error                    ? response.error->error.localizedDescription()
                     : body && body->message            ? *body->message
                                                        : "Failed to complete guideline: " + guidelineType;
  UserLogger::logStep("Complete guideline failed", StepStatus::failed, text);
  return {std::nullopt, text};
}

std::pair<std::optional<MyGuidelineCompleteResponse>, std::optional<std::string>> UserService::fetchMyGuidelines() {
  UserLogger::logStep("Fetching my guidelines (startup)", StepStatus::starting);
  auto response = deps_.authenticatedNetwork->postBody<nlohmann::json>(
      joinURLPath(deps_.bffBaseURL, MyGuidelineCompleteRequest::path), MyGuidelineCompleteRequest{"QUERY"}.toJSON());
  if (!response.error && response.metadata.status.isSuccess) {
    UserLogger::logStep("Fetched my guidelines (startup)", StepStatus::complete);
    return {guidelineBody(response.data), std::nullopt};
  }
  const std::string text =
      response.error ? response.error->error.localizedDescription() : std::string("Failed to fetch guidelines");
  UserLogger::logStep("Fetch my guidelines failed", StepStatus::failed, text);
  return {std::nullopt, text};
}

}  // namespace ob::features
