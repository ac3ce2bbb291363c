#include "OBFeatures/Session/PanicSettingRecords.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ob::features {
namespace {

using nlohmann::json;

const json& requireObject(const json& j, const char* what) {
  if (!j.is_object()) throw std::invalid_argument(std::string(what) + " must be an object");
  return j;
}

// Absent or null: nothing; otherwise the value, which must have the type (else it throws).
template <class T>
std::optional<T> optionalMember(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

std::vector<std::string> textList(const json& j) {
  if (!j.is_array()) throw std::invalid_argument("a list of texts was expected");
  std::vector<std::string> out;
  for (const auto& v : j) out.push_back(v.get<std::string>());  // a non-text item fails
  return out;
}

template <class T>
void put(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

void to_json(json& j, const UserSettingPayload& v) { j = json{{"panic_mode_actions", v.panicModeActions}}; }
void from_json(const json& j, UserSettingPayload& v) {
  requireObject(j, "user_setting");
  v.panicModeActions = textList(j.at("panic_mode_actions"));
}

void to_json(json& j, const PanicSettingRequest& v) { j = json{{"user_setting", v.userSetting}, {"signing", v.signing}}; }
void from_json(const json& j, PanicSettingRequest& v) {
  requireObject(j, "the request");
  v.userSetting = j.at("user_setting").get<UserSettingPayload>();
  v.signing = j.at("signing").get<network::UserSigningObject>();
}

void to_json(json& j, const UserSettingData& v) {
  j = json::object();
  put(j, "id", v.id);
  put(j, "user_id", v.userId);
  put(j, "workspace_id", v.workspaceId);
  put(j, "organization_id", v.organizationId);
  put(j, "panic_mode_actions", v.panicModeActions);
  put(j, "created_time", v.createdTime);
  put(j, "last_updated_time", v.lastUpdatedTime);
}
void from_json(const json& j, UserSettingData& v) {
  requireObject(j, "user_setting");
  v.id = optionalMember<std::string>(j, "id");
  v.userId = optionalMember<std::string>(j, "user_id");
  v.workspaceId = optionalMember<std::string>(j, "workspace_id");
  v.organizationId = optionalMember<std::string>(j, "organization_id");
  if (const auto it = j.find("panic_mode_actions"); it != j.end() && !it->is_null()) {
    v.panicModeActions = textList(*it);
  } else {
    v.panicModeActions.reset();
  }
  v.createdTime = optionalMember<std::string>(j, "created_time");
  v.lastUpdatedTime = optionalMember<std::string>(j, "last_updated_time");
}

void to_json(json& j, const WorkspaceSettingData&) { j = json::object(); }
void from_json(const json& j, WorkspaceSettingData&) { requireObject(j, "workspace_setting"); }

void to_json(json& j, const PanicSettingDataItem& v) {
  j = json::object();
  put(j, "user_setting", v.userSetting);
  put(j, "workspace_setting", v.workspaceSetting);
}
void from_json(const json& j, PanicSettingDataItem& v) {
  requireObject(j, "a data item");
  v.userSetting = optionalMember<UserSettingData>(j, "user_setting");
  v.workspaceSetting = optionalMember<WorkspaceSettingData>(j, "workspace_setting");
}

void to_json(json& j, const PanicSettingResponse& v) {
  j = json::object();
  put(j, "status", v.status);
  put(j, "message", v.message);
  put(j, "data", v.data);
}
void from_json(const json& j, PanicSettingResponse& v) {
  requireObject(j, "the response");
  v.status = optionalMember<std::string>(j, "status");
  v.message = optionalMember<std::string>(j, "message");
  if (const auto it = j.find("data"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("\"data\" must be a list");
    v.data = it->get<std::vector<PanicSettingDataItem>>();
  } else {
    v.data.reset();
  }
}

bool PanicSettingResponse::isSuccess() const {
  if (!status) return false;
  std::string upper = *status;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "OK" || upper == "SUCCESS";
}

std::optional<UserSettingData> PanicSettingResponse::userSetting() const {
  if (!data || data->empty()) return std::nullopt;
  return data->front().userSetting;
}

}  // namespace ob::features
