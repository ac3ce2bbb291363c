#include <gtest/gtest.h>

#include "OBFeatures/Session/UserKeySearchNetworkService.h"
#include "OBCore/Utilities/Hex.h"
#include "OBFeatures/tests/SSOTestSupport.h"
#include "OBSecurity/Crypto/SecurityPrimitives.h"

namespace ob::features {
namespace {

using namespace ob::features::test;
using ob::test::FakeResponse;

nlohmann::json record(const std::string& id, const std::string& key, const std::string& version,
                      std::optional<std::string> created = std::nullopt) {
  nlohmann::json r{{"id", id},         {"user_id", "u2"},  {"email", "b@x.test"}, {"organization_id", "o"},
                   {"device_id", "d"}, {"public_key", key}, {"key_version", version}};
  if (created) r["created_time"] = *created;
  return r;
}

TEST(UserKeySearchNetworkServiceTest, KeepsConsistentRecordsInOrderAndReadsBothTimeForms) {
  SSOWorld w;
  const std::string pk1 = "PK1", pk2 = "PK2";
  auto hex = [](const std::string& s) { return hexEncodedString(security::primitives::sha256(view(s))); };
  std::string upper = hex(pk2);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  w.fake.respond("/api/v1/user-keys/search",
                 FakeResponse::json(200, {{"status", "OK"},
                                          {"message", ""},
                                          {"total", 1},
                                          {"data",
                                           {record("a", pk1, hex(pk1), "2025-03-04T05:06:07.890Z"),
                                            record("b", "", hex("")), record("c", pk2, upper),
                                            record("d", pk2, hex(pk2), "2025-03-04T05:06:07Z")}}}));
  UserKeySearchNetworkService service(w.network, w.fake.baseURL(), "api/v1");
  auto r = service.searchUserKeys("b@x.test");
  EXPECT_FALSE(r.error.has_value());
  ASSERT_TRUE(r.data);
  ASSERT_EQ(r.data->size(), 2u);
  EXPECT_EQ(r.data->at(0).id, "a");
  EXPECT_EQ(r.data->at(1).id, "d");
  ASSERT_TRUE(r.data->at(0).createdTime && r.data->at(1).createdTime);
  EXPECT_EQ(*r.data->at(0).createdTime - *r.data->at(1).createdTime, std::chrono::milliseconds(890));
  auto req = w.fake.requests("/api/v1/user-keys/search");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "QUERY");
  EXPECT_EQ(nlohmann::json::parse(req[0].body),
            (nlohmann::json{{"filter", {{"email", "b@x.test"}, {"status", "ACTIVE"}}}}));
}

TEST(UserKeySearchNetworkServiceTest, FailuresAndAbsentDataGiveAnEmptyList) {
  SSOWorld w;
  w.fake.script("/api/v1/user-keys/search",
                {FakeResponse::json(200, {{"status", "OK"}, {"message", ""}}), FakeResponse::json(500, {{"status", "ERR"}})});
  UserKeySearchNetworkService service(w.network, w.fake.baseURL(), "api/v1");
  auto none = service.searchUserKeys("x@y.test");
  EXPECT_TRUE(none.data && none.data->empty());
  EXPECT_FALSE(none.error);
  auto failed = service.searchUserKeys("x@y.test");
  EXPECT_TRUE(failed.data && failed.data->empty());
  EXPECT_TRUE(failed.error);
}

}  // namespace
}  // namespace ob::features
