#include "OBFeatures/User/Guideline.h"

namespace ob::features {

using Json = nlohmann::json;

std::optional<GuidelineType> GuidelineType::fromRaw(std::string_view raw) {
  if (raw == "Quickstart") return quickStart;
  return std::nullopt;
}
const std::vector<GuidelineType>& GuidelineType::allCases() {
  static const std::vector<GuidelineType> all = {quickStart};
  return all;
}

MyGuidelineCompleteRequest MyGuidelineCompleteRequest::fromJSON(const Json& j) {
  auto it = j.is_object() ? j.find("guideline_type") : j.end();
  if (!j.is_object() || it == j.end() || !it->is_string()) throw std::invalid_argument("\"guideline_type\" is missing");
  return {it->get<std::string>()};
}

std::optional<UserSetting> MyGuidelineCompleteResponse::userSetting() const {
  if (!data || data->empty()) return std::nullopt;
  return data->front();
}

Json MyGuidelineCompleteResponse::toJSON() const {
  Json j = {{"status", status}};
  if (message) j["message"] = *message;
  if (data) {
    Json list = Json::array();
    for (const auto& s : *data) list.push_back(s.toJSON());
    j["data"] = list;
  }
  if (errorCode) j["error_code"] = *errorCode;
  return j;
}

MyGuidelineCompleteResponse MyGuidelineCompleteResponse::fromJSON(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("reply is not an object");
  const auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not text");
    return it->get<std::string>();
  };
  MyGuidelineCompleteResponse r;
  auto status = text("status");
  if (!status) throw std::invalid_argument("\"status\" is missing");
  r.status = *status;
  r.message = text("message");
  r.errorCode = text("error_code");
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("\"data\" is not a list");
    std::vector<UserSetting> list;
    for (const auto& e : *it) list.push_back(UserSetting::fromJSON(e));
    r.data = std::move(list);
  }
  return r;
}

}  // namespace ob::features
