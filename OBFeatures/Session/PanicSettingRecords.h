#pragma once
// The wire records of the panic settings update (PUT <bff>/<base path>/my-setting): the signed
// request and the server's answer. Reading is strict about types and tolerant about presence:
// an optional member may be absent or null, but a present member of the wrong type fails the
// whole body. Writing leaves absent optional members out. Values.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Signing/SigningObjects.h"

namespace ob::features {

struct UserSettingPayload {
  std::vector<std::string> panicModeActions;  // "panic_mode_actions": raw action texts, caller's order
  bool operator==(const UserSettingPayload&) const = default;
};

struct PanicSettingRequest {
  PanicSettingRequest() = default;
  PanicSettingRequest(std::vector<std::string> panicModeActions, network::UserSigningObject signingObject)
      : userSetting{std::move(panicModeActions)}, signing(std::move(signingObject)) {}
  UserSettingPayload userSetting;      // "user_setting"
  network::UserSigningObject signing;  // "signing"
  bool operator==(const PanicSettingRequest&) const = default;
};

/// The stored user setting as the server returns it.
struct UserSettingData {
  std::optional<std::string> id;
  std::optional<std::string> userId;          // "user_id"
  std::optional<std::string> workspaceId;     // "workspace_id"
  std::optional<std::string> organizationId;  // "organization_id"
  std::optional<std::vector<std::string>> panicModeActions;
  std::optional<std::string> createdTime;      // "created_time"
  std::optional<std::string> lastUpdatedTime;  // "last_updated_time"
  bool operator==(const UserSettingData&) const = default;
};

/// Any JSON object reads as this; it writes as {}.
struct WorkspaceSettingData {
  bool operator==(const WorkspaceSettingData&) const = default;
};

struct PanicSettingDataItem {
  std::optional<UserSettingData> userSetting;            // "user_setting"
  std::optional<WorkspaceSettingData> workspaceSetting;  // "workspace_setting"
  bool operator==(const PanicSettingDataItem&) const = default;
};

struct PanicSettingResponse {
  std::optional<std::string> status;
  std::optional<std::string> message;
  std::optional<std::vector<PanicSettingDataItem>> data;

  /// "status" present and, in upper case, "OK" or "SUCCESS".
  bool isSuccess() const;
  /// The first data item's user setting; nothing when "data" is absent or empty.
  std::optional<UserSettingData> userSetting() const;
  bool operator==(const PanicSettingResponse&) const = default;
};

void to_json(nlohmann::json& j, const UserSettingPayload& v);
void from_json(const nlohmann::json& j, UserSettingPayload& v);
void to_json(nlohmann::json& j, const PanicSettingRequest& v);
void from_json(const nlohmann::json& j, PanicSettingRequest& v);
void to_json(nlohmann::json& j, const UserSettingData& v);
void from_json(const nlohmann::json& j, UserSettingData& v);
void to_json(nlohmann::json& j, const WorkspaceSettingData& v);
void from_json(const nlohmann::json& j, WorkspaceSettingData& v);
void to_json(nlohmann::json& j, const PanicSettingDataItem& v);
void from_json(const nlohmann::json& j, PanicSettingDataItem& v);
void to_json(nlohmann::json& j, const PanicSettingResponse& v);
void from_json(const nlohmann::json& j, PanicSettingResponse& v);

}  // namespace ob::features
