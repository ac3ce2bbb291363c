#include <gtest/gtest.h>

#include <cstdlib>

#include "OBSync/Exchange/OBExchainService.h"
#include "OBSync/Exchange/TransferLogger.h"
#include "OBSync/tests/RegistryTestSupport.h"

using namespace ob;
using namespace ob::sync;
using nlohmann::json;
using ob::sync::testing::RecordedLog;
using ob::sync::testing::ScriptedPipeline;
using platform::UnifiedLogType;

namespace {

struct Fixture {
  std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
  ExchangeDate clock = *parseExchangeTime("2025-10-09T12:03:06.000Z");
  OBExchainService service{ExchainDependencies{"http://h/api", [p = pipeline] { return p; }, [this] { return clock; }}};
};

json session(const std::string& id, const std::string& created) {
  return json{{"id", id},          {"organization_id", "o"}, {"workspace_id", "w"},
              {"user_id", "u"},    {"receiver_device_id", "d"}, {"status", "KEY_EXCHANGING"},
              {"expire_at", "2025-03-01T10:20:00.000Z"}, {"created_time", created}};
}

std::string envelope(const json& data) { return json{{"status", "OK"}, {"data", data}, {"message", ""}}.dump(); }

}  // namespace

TEST(TransferLoggerTest, MarkerGroupsInOrder) {
  struct Row {
    std::string message;
    std::string category;
    UnifiedLogType type;
  };
  const std::vector<Row> rows{
      {"\U0001F511 Failed to wrap", "KeyExchange", UnifiedLogType::info},
      {"Failed to send package 3", "DataExchange", UnifiedLogType::info},
      {"\u274C", "Error", UnifiedLogType::error},
      {"Error while polling", "Error", UnifiedLogType::error},
      {"Polling for more", "DataExchange", UnifiedLogType::info},
      {"stopped polling", "TransferFlow", UnifiedLogType::info},
      {"\U0001F310 [OBExchainService] QUERY http://h/api/data-exchange/list - query data exchange sessions", "Network",
       UnifiedLogType::info},
      {"the api is slow", "TransferFlow", UnifiedLogType::info},
      {"\u23F1\uFE0F waiting", "DataExchange", UnifiedLogType::info},
      {"\u23F1 waiting", "TransferFlow", UnifiedLogType::info},
      {"\u23F9\uFE0F halted", "TransferFlow", UnifiedLogType::info},
      {"password checked", "Authentication", UnifiedLogType::info},
      {"transfer completed", "TransferFlow", UnifiedLogType::info},
  };
  for (const auto& row : rows) {
    RecordedLog log;
    TransferLogger::log(row.message);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].subsystem, "com.obsync.transfer");
    EXPECT_EQ(log.records()[0].category, row.category) << row.message;
    EXPECT_EQ(log.records()[0].type, row.type) << row.message;
  }
}

TEST(TransferLoggerTest, NamedCategoryOperations) {
  RecordedLog log;
  TransferLogger::logFlow("flow", LogLevel::error);
  TransferLogger::logStep("Unwrap key", TransferLogger::StepStatus::failed, std::string("no session"));
  TransferLogger::logOperation("Post", true, std::nullopt, TransferLogger::LogCategory::dataExchange);
  TransferLogger::logError("Post", std::runtime_error("boom"), std::string("p2"));
  const auto r = log.records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].type, UnifiedLogType::info);
  EXPECT_EQ(log.messages()[1], "\u274C Unwrap key - no session");
  EXPECT_EQ(r[1].type, UnifiedLogType::error);
  EXPECT_EQ(r[1].category, "TransferFlow");
  EXPECT_EQ(log.messages()[2], "\u2705 Post");
  EXPECT_EQ(r[2].category, "DataExchange");
  EXPECT_EQ(log.messages()[3], "\u274C Post failed: boom (Context: p2)");
  EXPECT_EQ(r[3].category, "Error");
}

TEST(OBExchainServiceTest, KeyExchangeCallsAndConversions) {
  Fixture f;
  f.pipeline->body = envelope({session("a", "2025-03-01T10:00:00.000Z"), session("b", "2025-03-01T12:00:00.000Z")});
  auto r = f.service.queryKeyExchangeSession("b", std::nullopt);
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->id, "b");
  EXPECT_EQ(r.data->status, KeyExchangeStatus::keyExchanging);
  EXPECT_EQ(f.pipeline->sent.back().url, "http://h/api/key-exchange/list");
  EXPECT_EQ(f.pipeline->sent.back().method, "QUERY");
  EXPECT_EQ(*f.pipeline->sent.back().parameters, (json{{"filter", {{"id", "b"}}}}));
  EXPECT_EQ(f.pipeline->sent.back().headers->value("Accept"), std::optional<std::string>("application/json"));
  EXPECT_FALSE(f.pipeline->sent.back().options);

  (void)f.service.createKeyExchangeSession("dev-2", "u", *parseExchangeTime("2025-10-09T12:02:00.000Z"));
  EXPECT_EQ(f.pipeline->sent.back().parameters->at("expire_at"), "2025-10-09T12:02:00.000Z");
  EXPECT_EQ(f.pipeline->sent.back().parameters->at("status"), "NEW");
  (void)f.service.putKeyofExchangingSession("a", "KEY_EXCHANGING", "ZGVr", "Y3Q=");
  EXPECT_EQ(*f.pipeline->sent.back().parameters,
            (json{{"id", "a"}, {"dek_encap", "ZGVr"}, {"cipher_text", "Y3Q="}, {"status", "KEY_EXCHANGING"}}));
  (void)f.service.firstSenderToServer("NEW");
  EXPECT_EQ(*f.pipeline->sent.back().parameters, (json{{"filter", {{"status", "NEW"}}}}));

  struct Row {
    std::function<network::OBNetworkResponse<KeyExchangeCreateResponseDomain>()> call;
    std::string message;
  };
  f.pipeline->body = envelope(json::array());
  const std::vector<Row> rows{
      {[&] { return f.service.queryKeyExchangeSessions(KeyExchangeQueryRequest::withStatus("NEW")); },
       "Failed to convert Query DTO to Domain model"},
      {[&] { return f.service.updateKeyExchangeSession("a", KeyExchangeStatus::completed); },
       "Failed to convert Update DTO to Domain model"},
      {[&] { return f.service.createKeyExchangeSession("d", "u", f.clock); }, "Failed to convert DTO to Domain model"},
  };
  for (const auto& row : rows) {
    auto failed = row.call();
    EXPECT_FALSE(failed.data);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->error.kind(), network::OBNetworkError::Kind::decodingError);
    EXPECT_EQ(failed.error->error.text(), row.message);
    EXPECT_EQ(failed.error->statusCode, std::optional<std::int64_t>(200));
    EXPECT_FALSE(failed.error->responseData);
  }
}

TEST(OBExchainServiceTest, PackagesAreFilteredByTheirSession) {
  Fixture f;
  json mine = {{"id", "p1"},           {"key_exchange_id", "k"}, {"organization_id", "o"}, {"workspace_id", "w"},
               {"user_id", "u"},       {"receiver_device_id", "d"}, {"exchange_type", "MY_VAULT_LIST"},
               {"data_encrypted", "x"}, {"salt", "s"}, {"checksum", "c"}, {"package_index", 1}, {"total_packages", 1},
               {"status", "NEW"},      {"expire_at", "2025-09-18T10:10:42.338Z"}, {"created_time", "2025-09-18T10:00:42.338Z"}};
  json other = mine;
  other["id"] = "p2";
  other["key_exchange_id"] = "other";
  f.pipeline->body = json{{"status", "OK"}, {"data", {mine, other}}, {"message", ""}, {"total", 2}}.dump();
  RecordedLog log;
  auto r = f.service.queryDataExchangeSessions("k", DataExchangeStatus::new_, 0);
  ASSERT_TRUE(r.data);
  ASSERT_EQ(r.data->size(), 1u);
  EXPECT_EQ(r.data->front().id, "p1");
  EXPECT_EQ(f.pipeline->sent.back().parameters->at("offset"), 0);
  EXPECT_NE(log.all().find("Filtered data exchanges: 1 of 2 match keyExchangeId: k"), std::string::npos);

  (void)f.service.queryDataExchangeSessions("k", DataExchangeStatus::new_, std::nullopt);
  EXPECT_FALSE(f.pipeline->sent.back().parameters->contains("offset"));

  f.pipeline->body = envelope(json::array());
  auto update = f.service.updateDataExchangeSession("p1", DataExchangeStatus::completed, "k");
  ASSERT_TRUE(update.error);
  EXPECT_EQ(update.error->error.text(), "Failed to convert Data Exchange Update DTO to Domain model");

  f.pipeline->body = envelope({{{"id", "p9"}, {"total_packages", 4}, {"package_index", 2}}});
  auto posted = f.service.postTransferDataExchangeSession("k", "u", ExchangeType::myVaultList, "x", "s", "c",
                                                          std::nullopt, 2, 4, KeyExchangeStatus::new_);
  ASSERT_TRUE(posted.data);
  EXPECT_EQ(posted.data->packageIndex, std::optional<std::int64_t>(2));
  EXPECT_FALSE(f.pipeline->sent.back().parameters->contains("signing_object"));
}

// The error line used to end with the whole response's description, which carries the request
// headers (bearer token, device information) and the body.
TEST(OBExchainServiceTest, ErrorLineNamesStatusKindAndPathOnly) {
  Fixture f;
  f.pipeline->status = 500;
  f.pipeline->body = R"({"error_code":"SECRET_BODY","message":"dek_encap=ZGVr"})";
  RecordedLog log;
  auto r = f.service.updateKeyExchangeSession("a", KeyExchangeStatus::cancelled);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->statusCode, std::optional<std::int64_t>(500));
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "\u274C [OBExchainService] Error - Status: 500, Error: " + r.error->userFriendlyMessage() +
                             ", Path: /api/key-exchange");
  EXPECT_EQ(log.all().find("SECRET_BODY"), std::string::npos);
  EXPECT_EQ(log.all().find("Full:"), std::string::npos);
  EXPECT_EQ(log.records()[1].category, "Error");
}

TEST(OBExchainServiceTest, UnwritableBodyIsNeverSent) {
  Fixture f;
  auto r = f.service.postTransferDataExchangeSession("k", std::string("bad \xC3\x28 utf8"), ExchangeType::myVaultList,
                                                     "x", "s", "c", std::nullopt, 1, 1, KeyExchangeStatus::new_);
  EXPECT_TRUE(f.pipeline->sent.empty());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), network::OBNetworkError::Kind::encodingError);
  EXPECT_EQ(r.error->error.text(), "Failed to encode request parameters");
  EXPECT_EQ(r.error->statusCode, std::optional<std::int64_t>(0));
  EXPECT_EQ(r.metadata.status.code, 0);
  EXPECT_EQ(r.metadata.url, std::optional<std::string>("http://h/api/data-exchange"));
}

// The developer command used to take the live access token, and the confirmation flow logged it.
TEST(OBExchainServiceTest, CurlTextNeverCarriesAToken) {
  Fixture f;
  const auto text = f.service.generateCURLForPostTransferDataExchangeSession(
      "k", "u", ExchangeType::myVaultList, "x", "s", "c", network::UserSigningObject{"m", "sig", "v"}, 1, 2,
      KeyExchangeStatus::new_, std::nullopt, std::string("ws-1"));
  EXPECT_EQ(text,
            "curl -X POST \\\n"
            "  \"http://h/api/data-exchange\" \\\n"
            "  -H \"Content-Type: application/json\" \\\n"
            "  -H \"Accept: application/json\" \\\n"
            "  -H \"Authorization: Bearer ${ACCESS_TOKEN}\" \\\n"
            "  -H \"X-Workspace-ID: ${WORKSPACE_ID}\" \\\n"
            "  -H \"X-Organization-ID: ws-1\" \\\n"
            "  -d '{ \"checksum\": \"c\", \"data_encrypted\": \"x\", \"exchange_type\": \"MY_VAULT_LIST\", "
            "\"key_exchange_id\": \"k\", \"package_index\": 1, \"salt\": \"s\", \"signing_object\": {  \"message\": "
            "\"m\",  \"signature\": \"sig\",  \"user_key_version\": \"v\" }, \"status\": \"NEW\", \"total_packages\": 2, "
            "\"user_id\": \"u\"}'");
  const auto sample = f.service.generateSampleCURLForPostTransferDataExchangeSession();
  for (const char* placeholder : {"${ACCESS_TOKEN}", "${WORKSPACE_ID}", "${ORGANIZATION_ID}", "sample-key-exchange-123"})
    EXPECT_NE(sample.find(placeholder), std::string::npos) << placeholder;
  // A quote in a value cannot end the shell word early.
  const auto quoted = f.service.generateCURLForPostTransferDataExchangeSession(
      "k'; rm -rf ~; '", "u", ExchangeType::myVaultList, "x", "s", "c", std::nullopt, 1, 1, KeyExchangeStatus::new_,
      std::nullopt, std::nullopt);
  EXPECT_NE(quoted.find("k'\\''; rm -rf ~; '\\''"), std::string::npos);
}
