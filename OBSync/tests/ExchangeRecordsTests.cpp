#include <gtest/gtest.h>

#include "OBCore/Utilities/Base64.h"
#include "OBSync/Exchange/DataTransfer.h"
#include "OBSync/Exchange/ExchangeRecords.h"
#include "OBSync/tests/RegistryTestSupport.h"

using namespace ob;
using namespace ob::sync;
using nlohmann::json;
using ob::sync::testing::RecordedLog;

namespace {

ExchangeDate at(const char* text) { return *parseExchangeTime(text); }

json session(const std::string& id, const std::string& created, const std::string& status = "NEW") {
  return json{{"id", id},          {"organization_id", "o"}, {"workspace_id", "w"},
              {"user_id", "u"},    {"receiver_device_id", "d"}, {"status", status},
              {"expire_at", "2025-03-01T10:20:00.000Z"}, {"created_time", created}};
}

json package(const std::string& id, const std::string& status = "NEW", const std::string& type = "MY_VAULT_LIST",
             const std::string& created = "2025-09-18T10:00:42.338Z") {
  return json{{"id", id},           {"key_exchange_id", "k"}, {"organization_id", "o"}, {"workspace_id", "w"},
              {"user_id", "u"},     {"receiver_device_id", "d"}, {"exchange_type", type}, {"data_encrypted", "ZGF0YQ=="},
              {"salt", "c2FsdA=="}, {"checksum", "c"},        {"package_index", 1},     {"total_packages", 2},
              {"status", status},   {"expire_at", "2025-09-18T10:10:42.338Z"}, {"created_time", created}};
}

}  // namespace

TEST(ExchangeTimeTest, FractionOnlyFixtures) {
  struct Row {
    const char* text;
    bool parses;
  };
  for (const auto& row : {Row{"2025-03-01T10:15:30.123Z", true}, Row{"2025-03-01T10:15:30.1Z", true},
                          Row{"2025-03-01T10:15:30.123+05:45", true}, Row{"2025-03-01T10:15:30Z", false},
                          Row{"2025-03-01T10:15:30.Z", false}, Row{"2025-03-01 10:15:30.123Z", false},
                          Row{"2025-02-30T10:15:30.123Z", false}, Row{"2025-03-01T24:00:00.000Z", false},
                          Row{"2025-03-01T10:15:30.123", false}, Row{"2025-03-01T10:15:30.123Zx", false},
                          Row{"9999-03-01T10:15:30.123Z", false}, Row{"", false}})
    EXPECT_EQ(parseExchangeTime(row.text).has_value(), row.parses) << row.text;
  EXPECT_EQ(formatExchangeTime(at("2025-03-01T10:15:30.123Z")), "2025-03-01T10:15:30.123Z");
  EXPECT_EQ(formatExchangeTime(at("2025-03-01T16:00:30.5+05:45")), "2025-03-01T10:15:30.500Z");
}

TEST(KeyExchangeRecordsTest, RequestsEncodeTheirTexts) {
  json create = KeyExchangeCreateRequest("dev", "user", KeyExchangeStatus::new_, at("2025-03-01T10:15:30.123Z"));
  EXPECT_EQ(create, (json{{"receiver_device_id", "dev"}, {"user_id", "user"}, {"status", "NEW"},
                          {"expire_at", "2025-03-01T10:15:30.123Z"}}));
  EXPECT_EQ(json(KeyExchangeQueryRequest::withStatus("PROCESSING")), (json{{"filter", {{"status", "PROCESSING"}}}}));
  EXPECT_EQ(json(KeyExchangeQueryRequest::withId("s", std::nullopt)), (json{{"filter", {{"id", "s"}}}}));
  EXPECT_EQ(json(ExchangeType::myVaultList), "MY_VAULT_LIST");
  EXPECT_EQ(json("KEY_EXCHANGE").get<ExchangeType>(), ExchangeType::keyExchange);
  EXPECT_ANY_THROW((void)json("key_exchange").get<ExchangeType>());
  EXPECT_FALSE(keyExchangeStatusFrom("new"));
}

TEST(KeyExchangeRecordsTest, NewestSessionAndTolerantConversion) {
  auto answer = [](std::vector<json> data) {
    return json{{"status", "OK"}, {"data", data}, {"message", ""}}.get<KeyExchangeQueryResponseDTO>();
  };
  EXPECT_FALSE(KeyExchangeCreateResponseDomain::from(answer({})));
  EXPECT_ANY_THROW((void)json({{"status", "OK"}, {"data", json::array()}}).get<KeyExchangeQueryResponseDTO>());

  auto newest = KeyExchangeCreateResponseDomain::from(answer({session("a", "2025-03-01T10:00:00.000Z"),
                                                              session("b", "2025-03-01T12:00:00.000Z"),
                                                              session("c", "2025-03-01T11:00:00.000Z")}));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->id, "b");
  auto tie = KeyExchangeCreateResponseDomain::from(
      answer({session("a", "2025-03-01T10:00:00.000Z"), session("b", "2025-03-01T10:00:00.000Z")}));
  EXPECT_EQ(tie->id, "a");
  // An unreadable first time is never replaced, and then does not convert.
  EXPECT_FALSE(KeyExchangeCreateResponseDomain::from(
      answer({session("a", "2025-03-01T10:00:00Z"), session("b", "2025-03-01T12:00:00.000Z")})));

  auto odd = session("a", "2025-03-01T10:00:00.000Z", "new");
  odd["last_updated_time"] = "2025-03-01T10:00:00Z";
  auto d = KeyExchangeCreateResponseDomain::from(odd.get<KeyExchangeDataDTO>());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, KeyExchangeStatus::new_);
  EXPECT_FALSE(d->lastUpdatedTime);
  EXPECT_FALSE(d->receiverPublicKey);
  EXPECT_FALSE(d->dekEncap);

  auto missing = session("a", "2025-03-01T10:00:00.000Z");
  missing.erase("organization_id");
  EXPECT_ANY_THROW((void)answer({missing}));
}

TEST(DataExchangeRecordsTest, RequestsAndPostedPackages) {
  EXPECT_EQ(json(DataExchangeQueryRequest("k", DataExchangeStatus::new_, std::nullopt)),
            (json{{"filter", {{"key_exchange_id", "k"}, {"status", "NEW"}}}}));
  EXPECT_EQ(json(DataExchangeQueryRequest("k", DataExchangeStatus::new_, 20))["offset"], 20);
  json post = DataTransferCreateRequest("k", "u", ExchangeType::dataTransfer, "d", "s", "c", std::nullopt, 1, 2,
                                        KeyExchangeStatus::new_);
  EXPECT_FALSE(post.contains("signing_object"));
  EXPECT_EQ(post["exchange_type"], "DATA_TRANSFER");
  EXPECT_EQ(post["status"], "NEW");

  auto empty = json{{"status", "OK"}, {"data", json::array()}, {"message", ""}}.get<DataTransferResponseDTO>();
  EXPECT_FALSE(TransferResponseData::from(empty));
  EXPECT_ANY_THROW((void)json({{"status", "OK"}, {"data", {{{"id", "x"}}}}, {"message", ""}}).get<DataTransferResponseDTO>());
  auto sparse = json{{"status", "OK"}, {"data", {{{"total_packages", 3}, {"created_time", "2025-09-18T10:00:42Z"}}}},
                     {"message", ""}}
                    .get<DataTransferResponseDTO>();
  auto t = TransferResponseData::from(sparse);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->totalPackages, 3);
  EXPECT_FALSE(t->timestamp) << "an unreadable time only leaves the timestamp absent";
  EXPECT_FALSE(t->id);

  auto keyed = TransferResponseData::from(session("s", "2025-03-01T10:00:00.000Z").get<KeyExchangeDataDTO>());
  EXPECT_EQ(keyed.packageIndex, std::optional<std::int64_t>(1));
  EXPECT_EQ(keyed.totalPackages, 1);
}

TEST(DataExchangeRecordsTest, InvalidListedPackagesAreDroppedWithTheirLine) {
  struct Row {
    json package;
    std::string line;
  };
  const std::vector<Row> rows{
      {package("p", "new"), "\u274C Invalid data exchange status: new"},
      {package("p", "NEW", "DATA_TRANSFER"), "\u274C Invalid exchange type: DATA_TRANSFER"},
      {package("p", "NEW", "MY_VAULT_LIST", "2025-09-18T10:00:42Z"), "\u274C Invalid createdTime format: 2025-09-18T10:00:42Z"},
      {package("p", "bad", "MY_VAULT_LIST", "bad time"), "\u274C Invalid data exchange status: bad"},
  };
  for (const auto& row : rows) {
    RecordedLog log;
    EXPECT_FALSE(DataExchangeDataDomain::from(row.package.get<DataExchangeDataDTO>()));
    EXPECT_EQ(log.messages(), std::vector<std::string>{row.line});
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].category, "Sync");
  }
  auto listing = json{{"status", "OK"},
                      {"data", {package("1"), package("2", "weird"), package("3", "COMPLETED", "VAULT_DATA")}},
                      {"message", ""},
                      {"total", 3}}
                     .get<DataExchangeQueryResponseDTO>();
  const auto kept = DataExchangeDataDomain::from(listing);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "1");
  EXPECT_EQ(kept[1].id, "3");
  EXPECT_EQ(kept[1].exchangeType, DataExchangeType::vaultData);
  auto wrongType = package("x");
  wrongType["package_index"] = "1";
  EXPECT_ANY_THROW((void)wrongType.get<DataExchangeDataDTO>());
}

TEST(DataTransferTest, DictionaryRoundTripAndStrictBase64) {
  DataTransfer t{"Photos", {Bytes{1, 2, 3}, Bytes{4, 5, 6, 7, 8}}, SecureBytes(32, 9)};
  EXPECT_EQ(t.totalDataSize(), 40);
  const auto text = t.toJSONText();
  const auto parsed = json::parse(text.begin(), text.end());
  EXPECT_EQ(parsed["slot_data"], (json{"AQID", "BAUGBwg="}));
  auto back = DataTransfer::fromJSONText(std::string_view(text.data(), text.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->vaultName, "Photos");
  EXPECT_EQ(back->slotData, t.slotData);
  EXPECT_EQ(back->vaultSeed, t.vaultSeed);

  struct Row {
    json dictionary;
    bool accepted;
  };
  const std::vector<Row> rows{
      {{{"vault_name", "v"}, {"slot_data", {"AQID", "not base64!"}}, {"vault_seed", "AQ=="}}, false},
      {{{"vault_name", "v"}, {"slot_data", {"AQID\n"}}, {"vault_seed", "AQ=="}}, false},
      {{{"vault_name", 5}, {"slot_data", json::array()}, {"vault_seed", "AQ=="}}, false},
      {{{"vault_name", "v"}, {"slot_data", json::array()}}, false},
      {{{"vault_name", "v"}, {"slot_data", {1}}, {"vault_seed", "AQ=="}}, false},
      {{{"vault_name", "v"}, {"slot_data", json::array()}, {"vault_seed", "AQ"}}, false},
      {{{"vault_name", "v"}, {"slot_data", json::array()}, {"vault_seed", "AQ=="}}, true},
  };
  for (const auto& row : rows) EXPECT_EQ(DataTransfer::from(row.dictionary).has_value(), row.accepted) << row.dictionary;
  EXPECT_FALSE(DataTransfer::from(rows.back().dictionary)->isValid());
  EXPECT_TRUE((DataTransfer{"v", {Bytes{}}, SecureBytes{1}}.isValid()));
  EXPECT_FALSE((DataTransfer{"", {Bytes{1}}, SecureBytes{1}}.isValid()));
  EXPECT_FALSE((DataTransfer{"v", {Bytes{1}}, SecureBytes{}}.isValid()));
}

TEST(DataTransferTest, NamesCompareCanonicallyAndSortByScalars) {
  const std::string composed = "Caf\u00E9", decomposed = "Cafe\u0301";
  std::vector<DataTransfer> list{{"b", {Bytes{1}}, {}}, {"A", {Bytes{2}}, {}}, {"b", {Bytes{3}}, {}},
                                 {"a", {Bytes{4}}, {}}, {composed, {Bytes{5}}, {}}, {decomposed, {Bytes{6}}, {}}};
  EXPECT_EQ(DataTransfer::getUniqueVaultNames(list), (std::vector<std::string>{"A", composed, "a", "b"}));
  EXPECT_EQ(DataTransfer::findDataTransfers(list, decomposed).size(), 2u);
  EXPECT_EQ(DataTransfer::getSlotDataList(list, "b"), (std::vector<Bytes>{{1}, {3}}));
  EXPECT_TRUE(DataTransfer::findDataTransfers(list, "B").empty());
  EXPECT_TRUE(DataTransfer::getSlotDataList(list, "B").empty());
  EXPECT_TRUE(DataTransfer::groupByVaultName({}).empty());
  EXPECT_EQ(DataTransfer::groupByVaultName(list).size(), 4u);
  EXPECT_TRUE(DataTransfer::filterSlotData({Bytes{1}}, "b").empty());
}

// The vault seed travelled as plain base64 text in an ordinary string; it is key material.
TEST(DataTransferTest, SeedStaysInWipingBuffers) {
  static_assert(std::is_same_v<decltype(DataTransfer::vaultSeed), SecureBytes>);
  static_assert(std::is_same_v<decltype(std::declval<DataTransfer>().toJSONText()), SecureString>);
  const DataTransfer t{"v", {Bytes{1}}, SecureBytes(32, 0xAB)};
  RecordedLog log;
  const auto text = t.toJSONText();
  EXPECT_NE(std::string_view(text.data(), text.size()).find(base64Encode(Bytes(32, 0xAB))), std::string_view::npos);
  EXPECT_TRUE(log.records().empty()) << "building the text logs nothing";
}
