#include <gtest/gtest.h>

#include "OBFeatures/Session/UserInfoParser.h"
#include "OBFeatures/tests/SSOTestSupport.h"

namespace ob::features {
namespace {

using namespace ob::features::test;

TEST(UserInfoParserTest, TokenShapesThatGiveNoClaims) {
  const auto& p = UserInfoParser::shared();
  const std::string payload = base64Url(validClaims(4e9).dump());
  struct Row {
    const char* name;
    std::string token;
    bool parses;
  };
  const std::vector<Row> rows{
      {"three segments", "h." + payload + ".s", true},
      {"empty text", "", false},
      {"two segments", "h." + payload, false},
      {"four segments", "h." + payload + ".s.x", false},
      {"payload not base64", "h.@@@@.s", false},
      {"payload remainder 1", "h.QUJDR.s", false},
      {"payload is an array", "h." + base64Url("[1,2]") + ".s", false},
      {"payload not JSON", "h." + base64Url("{nope") + ".s", false},
      {"claim of the wrong type", "h." + base64Url(R"({"sub":5})") + ".s", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(p.parseFromAccessToken(r.token).has_value(), r.parses);
  }
}

TEST(UserInfoParserTest, PaddingAndUrlAlphabet) {
  const auto& p = UserInfoParser::shared();
  // Lengths leaving remainders 2 and 3 decode after padding.
  for (const std::string sub : {"a", "ab", "abc"}) {
    const std::string token = "h." + base64Url(nlohmann::json{{"sub", sub}}.dump()) + ".s";
    EXPECT_EQ(p.subject(token), sub);
  }
  // "-" and "_" decode as "+" and "/": the payload ">>>?" encodes to "Pj4-Pw".
  const std::string urlForm = "h." + base64Url(R"({"sub":">>>?"})") + ".s";
  EXPECT_NE(urlForm.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(p.subject(urlForm), ">>>?");
  for (const char* bad : {R"({"sub":""})", R"({"sub":5})", R"({"name":"x"})"}) {
    EXPECT_FALSE(p.subject("h." + base64Url(bad) + ".s").has_value()) << bad;
  }
}

TEST(UserInfoParserTest, ValidationListsEveryIssueInOrder) {
  UserInfoJWTDTO c;
  c.type = "id";
  c.exp = 1000;
  const auto r = UserInfoParser::shared().validate(c, std::chrono::system_clock::time_point(std::chrono::seconds(2000)));
  EXPECT_FALSE(r.isValid);
  EXPECT_EQ(r.issues, (std::vector<std::string>{
                          "Subject (sub) is required and cannot be empty",
                          "Issuer (iss) is required and cannot be empty",
                          "Audience (aud) is required and cannot be empty",
                          "Client ID is required and cannot be empty",
                          "Token type must be 'token' for access tokens, got: id",
                          "JWT token has expired",
                          "Token scope is required and cannot be empty",
                      }));
  // Exactly at exp is not expired.
  auto valid = UserInfoJWTDTO::fromJSON(validClaims(1000));
  EXPECT_TRUE(UserInfoParser::shared().validate(valid, std::chrono::system_clock::time_point(std::chrono::seconds(1000))).isValid);
  auto converted = UserInfoParser::shared().convertToUserWithValidation(
      valid, {}, std::chrono::system_clock::time_point(std::chrono::seconds(1001)));
  ASSERT_TRUE(std::holds_alternative<UserInfoParsingError>(converted));
  EXPECT_STREQ(std::get<UserInfoParsingError>(converted).what(), "Missing required fields: JWT token has expired");
}

TEST(UserInfoParserTest, ProfileNames) {
  const auto& p = UserInfoParser::shared();
  UserInfoDTO onlyEmail;
  onlyEmail.email = "a@b.test";
  onlyEmail.id = "id-1";
  auto u = p.convertUserInfoDTOToUser(onlyEmail, {});
  EXPECT_EQ(u.name, "Unknown User");
  EXPECT_EQ(u.id, "id-1");
  UserInfoDTO named;
  named.userId = "u-1";
  named.id = "id-1";
  named.firstName = " Ada\t";
  auto v = p.convertUserInfoDTOToUser(named, {});
  EXPECT_EQ(v.name, "Ada");
  EXPECT_EQ(v.id, "u-1");
}

}  // namespace
}  // namespace ob::features
