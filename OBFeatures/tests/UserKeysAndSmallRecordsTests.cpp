#include <gtest/gtest.h>

#include "OBFeatures/User/SmallRecords.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/UserKeys.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;
using Json = nlohmann::json;

TEST(UserKeys, QueryAndSubmissionWireForms) {
  EXPECT_EQ(UserKeyQueryRequest{}.toJSON().dump(), R"({"filter":{},"offset":0,"limit":0,"options":{},"sort":{}})");
  UserKeyQueryRequest q{{std::string("u-1"), std::string("ACTIVE")}, 0, 10, {}, {-1}};
  EXPECT_EQ(q.toJSON().dump(),
            R"({"filter":{"user_id":"u-1","status":"ACTIVE"},"offset":0,"limit":10,"options":{},"sort":{"created_time":-1}})");

  for (const auto& [status, ok] : std::vector<std::pair<const char*, bool>>{{"ok", true}, {"NOT_FOUND", false}, {"", false}, {"Active", true}})
    EXPECT_EQ((UserKeyQueryResponse{status, "", std::nullopt, std::nullopt}.isSuccess()), ok) << status;
  const auto reply = UserKeyQueryResponse::fromJSON(Json::parse(R"({"status":"OK","message":"","data":null,"total":null,"x":1})"));
  EXPECT_TRUE(reply.userKeys().empty());
  const auto entry = UserKeyData::fromJSON(Json::parse(
      R"({"device_id":"d","public_key":"pk","status":"Active","created_time":"2025-03-04T05:06:07.123Z"})"));
  EXPECT_TRUE(entry.isActive());
  EXPECT_EQ(entry.status(), APIResponseStatus::active);
  EXPECT_FALSE(entry.signingPublicKey);
  EXPECT_TRUE(entry.creationDate());
  UserKeyData whole = entry;
  whole.createdTime = "2025-03-04T05:06:07Z";
  EXPECT_FALSE(whole.creationDate());
  EXPECT_THROW(UserKeyQueryResponse::fromJSON(Json::parse(R"({"status":"OK","message":"","data":[{"device_id":"d"}]})")),
               std::invalid_argument);
  EXPECT_EQ((UserKeySubmissionRequest{"d", "pk", "ml-kem-768", "v", "", "ACTIVE"}.toJSON().dump()),
            R"({"device_id":"d","public_key":"pk","encap_algorithm":"ml-kem-768","key_version":"v","signing_public_key":"","status":"ACTIVE"})");
}

TEST(UserKeys, SearchVersionsDomainAndUser) {
  UserKeySearchDTO dto{"k", "u", "ada@example.com", "o", "d", "abc",
                       // sha256sum of "abc"
                       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", std::nullopt, std::nullopt,
                       "2025-03-04T05:06:07.123Z"};
  EXPECT_TRUE(dto.hasConsistentKeyVersion());
  UserKeySearchDTO upper = dto;
  upper.keyVersion = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_FALSE(upper.hasConsistentKeyVersion());
  UserKeySearchDTO empty = dto;
  empty.publicKey = empty.keyVersion = "";
  EXPECT_FALSE(empty.hasConsistentKeyVersion());

  EXPECT_TRUE(dto.toDomain()->createdTime);
  EXPECT_EQ(*dto.toDomain(), *dto.toDomain());
  EXPECT_EQ(std::hash<UserKeySearchDomain>()(*dto.toDomain()), std::hash<UserKeySearchDomain>()(*dto.toDomain()));
  UserKeySearchDTO signing = dto;
  signing.signingPublicKey = "s";
  EXPECT_FALSE(*signing.toDomain() == *dto.toDomain());
  EXPECT_EQ(dto.toUser().name, "ada");
  UserKeySearchDTO twoAt = dto;
  twoAt.email = "a@b@c";
  EXPECT_EQ(twoAt.toUser().name, "a");
  UserKeySearchDTO whole = dto;
  whole.createdTime = "2025-03-04T05:06:07Z";
  EXPECT_FALSE(whole.toDomain()->createdTime);
  EXPECT_EQ(whole.toUser().createdTime, *parseIso8601Seconds("2025-03-04T05:06:07Z"));
  EXPECT_EQ(UserKeySearchDTO::fromJSON(Json::parse(dto.toJSON().dump())), dto);
  EXPECT_FALSE(UserKeySearchResponse::fromJSON(Json::parse(R"({"status":"ok","message":""})")).isSuccess());
}

TEST(SmallRecords, VaultIdPoolAnchorsAndRecoveryResults) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->ensureTableExists<VaultIdPool>();
  repo->ensureTableExists<UserSyncAnchor>();
  const VaultIdPool id{"0123456789abcdef01234567", "u", "w", VaultIdStatus::new_,
                       *parseIso8601Fractional("2025-03-04T05:06:07.123Z")};
  repo->create(id);
  EXPECT_EQ(*repo->get<VaultIdPool>(id.id), id);
  DatabaseRow row = id.toDatabaseValues();
  row["status"] = DatabaseValue("new");
  EXPECT_THROW(VaultIdPool::fromDatabaseRow(row), DatabaseError);
  row = id.toDatabaseValues();
  row["created_time"] = DatabaseValue("2025-03-04T05:06:07Z");
  EXPECT_THROW(VaultIdPool::fromDatabaseRow(row), DatabaseError);

  repo->create(UserSyncAnchor{"ownpin.vault_sharing", ""});
  EXPECT_EQ(repo->get<UserSyncAnchor>(std::string("ownpin.vault_sharing"))->lastUpdatedTime, "");
  EXPECT_THROW(repo->create(UserSyncAnchor{"ownpin.vault_sharing", "x"}), SQLCipherError);

  struct Case {
    std::optional<RecoveryKeyRequestResponse> reply;
    std::optional<std::string> body;
    std::optional<std::string> code;
    const char* key;
  };
  const std::vector<Case> cases = {
      {RecoveryKeyRequestResponse{"ok", "", "STEP_UP_TOKEN_USED"}, std::nullopt, "STEP_UP_TOKEN_USED",
       "login.self_reset.error.verification_expired"},
      {std::nullopt, R"({"error_code":"SELF_RESET_COOLDOWN"})", "SELF_RESET_COOLDOWN", "login.self_reset.error.cooldown"},
      {std::nullopt, "not json", std::nullopt, "login.self_reset.error.generic"},
      {std::nullopt, R"(["error_code"])", std::nullopt, "login.self_reset.error.generic"},
      {std::nullopt, R"({"error_code":7})", std::nullopt, "login.self_reset.error.generic"},
      {std::nullopt, R"({"error_code":"ELSE"})", "ELSE", "login.self_reset.error.generic"},
  };
  for (const auto& c : cases) {
    const auto code = SelfResetUserKeyResult::errorCodeOf(c.reply, c.body);
    EXPECT_EQ(code, c.code) << c.body.value_or("(reply)");
    EXPECT_EQ(SelfResetUserKeyResult::messageKey(code), c.key);
  }
  EXPECT_THROW(RecoveryKeyRequestResponse::fromJSON(Json::parse(R"({"status":"OK"})")), std::invalid_argument);
}
