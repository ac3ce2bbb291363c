#include <gtest/gtest.h>

#include "OBCore/tests/TestSupport.h"
#include "OBFeatures/User/UserInfo.h"

using namespace ob;
using namespace ob::features;

TEST(UserInfo, ProfileIdentityNameAndWorkspaces) {
  const auto profile = UserInfoDTO::fromJSON(nlohmann::json::parse(R"({
    "id":"plain","user_id":"preferred","email":"a@b.c","first_name":"Ada","name":"",
    "workspaces":[{"workspace_id":"w1","workspace_code":"c","organization_id":"o","status":"active","name":"W1",
                   "features":["other"]},
                  {"workspace_id":"w2","workspace_code":"c","organization_id":"o","status":"active","name":"W2",
                   "features":["feature:app:ombrix:om_basic"]}]})"));
  CapturedLog log;
  const User u = profile.toUser();
  EXPECT_EQ(u.id, "preferred");
  EXPECT_EQ(u.name, "Ada");
  ASSERT_EQ(u.workspaces.size(), 1u);
  EXPECT_EQ(u.workspaces[0].id, "w2");
  EXPECT_TRUE(log.contains("✅ [UserInfoDTO] Filtered 1 workspaces with Ombrix Basic feature from 2 total"));
  EXPECT_TRUE(profile.toUser(std::vector<Workspace>{}).workspaces.empty());

  struct Case {
    UserInfoDTO dto;
    std::string name;
  };
  UserInfoDTO onlyId;
  onlyId.id = "i";
  onlyId.email = "";
  UserInfoDTO lastOnly;
  lastOnly.lastName = "Lovelace";
  for (const auto& [dto, name] : std::vector<Case>{{onlyId, "i"}, {lastOnly, "Lovelace"}, {UserInfoDTO{}, "Unknown User"}})
    EXPECT_EQ(dto.displayName(), name);
  EXPECT_EQ(UserInfoDTO{}.toUser().id, "");

  EXPECT_THROW(UserInfoResponse::fromJSON(nlohmann::json::parse(R"({"status":"OK"})")), std::invalid_argument);
  const auto response = UserInfoResponse::fromJSON(nlohmann::json::parse(R"({"status":"OK","message":"","data":[]})"));
  EXPECT_TRUE(response.isSuccess());
  EXPECT_FALSE(response.user());
  EXPECT_THROW(UserInfoDTO::fromJSON(nlohmann::json::parse(R"({"workspaces":[{"workspace_id":"w"}]})")),
               std::invalid_argument);
}

TEST(UserInfo, TokenClaims) {
  const std::string base = R"("iss":"i","sub":"s","aud":["a","b"],"iat":1,"jti":"j","client_id":"c",)"
                           R"("scope":"read  write","type":"token","sid":"x")";
  const auto whole = UserInfoJWTDTO::fromJSONString("{" + base + R"(,"exp":1000})");
  const auto fraction = UserInfoJWTDTO::fromJSONString("{" + base + R"(,"exp":1000.5})");
  ASSERT_TRUE(whole && fraction);
  EXPECT_EQ(fraction->exp, 1000.5);
  EXPECT_EQ(whole->scopes(), (std::vector<std::string>{"read", "write"}));
  EXPECT_TRUE(whole->hasScope("read"));
  EXPECT_FALSE(whole->hasScope("rea"));
  EXPECT_EQ(whole->primaryAudience(), "a");
  const Timestamp atExpiry = whole->expirationDate();
  EXPECT_FALSE(whole->isExpired(atExpiry));
  EXPECT_TRUE(whole->isExpired(atExpiry + std::chrono::seconds(1)));
  EXPECT_EQ(whole->timeUntilExpiration(atExpiry + std::chrono::seconds(5)), 0.0);
  UserInfoJWTDTO refresh = *whole;
  refresh.type = "refresh";
  EXPECT_FALSE(refresh.isValidAccessToken(atExpiry));
  EXPECT_EQ(UserInfoJWTDTO::fromJSON(whole->toJSON()), *whole);

  CapturedLog log;
  auto single = nlohmann::json::parse("{" + base + R"(,"exp":1000})");
  single["aud"] = "a";
  EXPECT_FALSE(UserInfoJWTDTO::fromDictionary(single));
  auto noSid = nlohmann::json::parse("{" + base + R"(,"exp":1000})");
  noSid.erase("sid");
  EXPECT_FALSE(UserInfoJWTDTO::fromDictionary(noSid));
  EXPECT_TRUE(log.contains("❌ Failed to parse UserInfoJWTDTO from dictionary: "));
  EXPECT_FALSE(log.contains("\"sub\""));  // claim values stay out of the log
}
