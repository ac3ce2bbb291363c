#include <gtest/gtest.h>

#include "OBCore/tests/TestSupport.h"
#include "OBFeatures/User/Workspace.h"

using namespace ob;
using namespace ob::features;

namespace {
WorkspaceDTO dto(std::string id, std::string status, std::vector<std::string> features) {
  return WorkspaceDTO{id, "code-" + id, "org", std::move(status), "Name " + id, std::move(features)};
}
const std::string kBasic = "feature:app:ombrix:om_basic";
}  // namespace

TEST(Workspace, DTOFeaturesFiltersAndConversion) {
  const auto a = dto("a", "ACTIVE", {"x", kBasic, kBasic});
  const auto b = dto("b", "active ", {"FEATURE:APP:OMBRIX:OM_BASIC"});
  const auto c = dto("c", "Active", {});
  EXPECT_TRUE(a.isActive());
  EXPECT_FALSE(b.isActive());
  EXPECT_TRUE(c.isActive());
  EXPECT_EQ(a.toWorkspace().features.size(), 2u);
  EXPECT_TRUE(b.toWorkspace().features.empty());
  const std::vector<WorkspaceDTO> list = {b, a, c};
  EXPECT_EQ(withOMBasicFeature(list), std::vector<WorkspaceDTO>{a});
  EXPECT_EQ(withAllFeatures(list, {}).size(), 3u);
  EXPECT_TRUE(withAnyFeature(list, {}).empty());
  EXPECT_EQ(activeOnly(list).size(), 2u);
  EXPECT_EQ(primary(list)->workspaceId, "b");  // first, whatever its status
  EXPECT_FALSE(primary({}));
  EXPECT_NE(dto("a", "s", {"1", "2"}), dto("a", "s", {"2", "1"}));

  const Workspace w = a.toWorkspace();
  EXPECT_EQ(w.id, "a");
  EXPECT_FALSE(w.isDefault);
  EXPECT_TRUE(w.hasAllFeatures({}));
  EXPECT_FALSE(w.hasAnyFeature({}));
  Workspace empty = w;
  empty.workspaceCode = "";
  EXPECT_EQ(empty.codeOrId(), "");
  empty.workspaceCode.reset();
  empty.status.reset();
  EXPECT_EQ(empty.codeOrId(), "a");
  EXPECT_FALSE(empty.isActive());
  Workspace withAccount = w;
  withAccount.createdByAccountId = 9;
  const Workspace copy = withAccount.updated();
  EXPECT_EQ(copy.createdByAccountId, 9);
  EXPECT_EQ(copy.name, w.name);
  EXPECT_GE(copy.lastUpdatedTime, w.lastUpdatedTime);
}

TEST(Workspace, DecodingRules) {
  CapturedLog log;
  EXPECT_FALSE(WorkspaceDTO::fromJSONString(
      R"({"workspace_id":"w","workspace_code":"c","organization_id":"o","status":"s","name":"n"})"));
  EXPECT_TRUE(log.contains("❌ Failed to parse WorkspaceDTO from JSON data: "));
  EXPECT_FALSE(WorkspaceDTO::fromJSONString(
      R"({"workspace_id":"w","workspace_code":"c","organization_id":"o","status":"s","name":"n","features":null})"));
  const auto ok = WorkspaceDTO::fromJSONString(
      R"({"workspace_id":"w","workspace_code":"c","organization_id":"o","status":"s","name":"n","features":["zz"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->features, std::vector<std::string>{"zz"});  // unknown texts kept in the DTO
  EXPECT_EQ(WorkspaceDTO::fromJSON(ok->toJSON()), *ok);
  EXPECT_FALSE(WorkspaceDTO::fromDictionary(nlohmann::json{{"workspace_id", 1}}));

  Workspace w = ok->toWorkspace();
  w.createdByAccountId = 3;
  for (bool reference : {false, true}) {
    Workspace round = Workspace::fromJSON(w.toJSON(reference), reference);
    EXPECT_EQ(round.createdByAccountId, 3);
    EXPECT_EQ(round.id, "w");
  }
  auto j = w.toJSON();
  j["features"] = {"zz"};  // the kept form is strict
  EXPECT_THROW(Workspace::fromJSON(j), std::invalid_argument);
  // Reference-date seconds beyond any representable time are refused, not converted.
  auto far = w.toJSON(true);
  for (double seconds : {1e300, -1e300}) {
    far["createdTime"] = seconds;
    EXPECT_THROW(Workspace::fromJSON(far, true), std::invalid_argument) << seconds;
  }
  EXPECT_EQ(WorkspaceFeature::fromRaw(kBasic), WorkspaceFeature::omBasic);
  EXPECT_FALSE(WorkspaceFeature::fromRaw(kBasic + " "));
}
