#pragma once
// Guided tours: their names and the exchange that reports a finished one (or, with "QUERY",
// reads the finished tours).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBFeatures/User/Settings.h"

namespace ob::features {

class GuidelineType {
 public:
  enum Value { quickStart };
  constexpr GuidelineType(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<GuidelineType> fromRaw(std::string_view raw);
  static const std::vector<GuidelineType>& allCases();
  std::string_view rawValue() const { return "Quickstart"; }
  bool operator==(const GuidelineType&) const = default;

 private:
  Value value_;
};

struct MyGuidelineCompleteRequest {
  std::string guidelineType;  // a tour's raw text, or "QUERY"
  static constexpr const char* path = "/bff-client/v1/my-setting/guideline/complete";
  nlohmann::json toJSON() const { return {{"guideline_type", guidelineType}}; }
  static MyGuidelineCompleteRequest fromJSON(const nlohmann::json& j);
};

struct MyGuidelineCompleteResponse {
  std::string status;
  std::optional<std::string> message;
  std::optional<std::vector<UserSetting>> data;
  std::optional<std::string> errorCode;

  bool isSuccess() const { return status == "OK"; }
  std::optional<UserSetting> userSetting() const;
  nlohmann::json toJSON() const;
  static MyGuidelineCompleteResponse fromJSON(const nlohmann::json& j);
};

}  // namespace ob::features
