#include <gtest/gtest.h>

#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/VaultType.h"

using namespace ob::sync;

TEST(VaultTypeTest, RawValuesAndPrefixesAreExact) {
  EXPECT_EQ(vaultTypeFromRawValue("my_vault"), VaultType::myVault);
  EXPECT_EQ(vaultTypeFromRawValue("shared_vault"), VaultType::sharedVault);
  EXPECT_EQ(vaultTypeFromRawValue("drive_share"), VaultType::driveShare);
  for (const char* bad : {"My_Vault", "shared-vault", "", "drive_share "}) {
    EXPECT_FALSE(vaultTypeFromRawValue(bad)) << bad;
  }
  EXPECT_EQ(urlPrefix(VaultType::myVault), "");
  EXPECT_EQ(urlPrefix(VaultType::sharedVault), "share-with-me/");
  EXPECT_EQ(urlPrefix(VaultType::driveShare), "drive-share-with-me/");
  EXPECT_THROW(nlohmann::json("MY_VAULT").get<VaultType>(), RecordDecodingError);
}

const char* kRecord = R"({"id":"r1","chunk_id":"c1","manifest_id":"m1"})";
const char* kRecordNoChunkId = R"({"id":"r2","manifest_id":"m1"})";

TEST(ChunkRecordsTest, ChunkListingShapes) {
  struct Case {
    std::string body;
    std::size_t count;
  };
  const std::string r = kRecord, bad = kRecordNoChunkId;
  const std::vector<Case> cases{
      {"[" + r + "," + r + "]", 2},
      {"[]", 0},
      {R"({"data":[)" + r + "]}", 1},
      {"{}", 0},
      {R"({"data":null})", 0},
      {R"({"data":{}})", 0},
      {R"({"data":"x"})", 0},
      {R"({"items":[)" + r + "]}", 0},
      {R"({"data":[)" + r + "," + bad + "]}", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkByManifestResponseDTO::decode(c.body).items.size(), c.count) << c.body;
  }
  for (const std::string failing : {"[" + bad + "]", std::string("\"text\""), std::string("12"), std::string("{")}) {
    EXPECT_THROW(ChunkByManifestResponseDTO::decode(failing), RecordDecodingError) << failing;
  }
}

TEST(ChunkRecordsTest, ChunkRecordKeysAndOptionals) {
  auto rec = ChunkRecordDTO::fromJSON(parseBody(kRecord));
  EXPECT_EQ(rec.id(), "r1");
  EXPECT_FALSE(rec.urls);
  EXPECT_EQ(rec.toJSON().dump(), kRecord);
  EXPECT_THROW(ChunkRecordDTO::fromJSON(parseBody(R"({"_id":"r1","chunk_id":"c1","manifest_id":"m1"})")),
               RecordDecodingError);
  EXPECT_THROW(ChunkRecordDTO::fromJSON(parseBody(R"({"id":"r1","chunk_id":"c1","manifest_id":"m1","urls":[1]})")),
               RecordDecodingError);
  EXPECT_FALSE(ChunkRecordDTO::fromJSON(parseBody(R"({"id":"r1","chunk_id":"c1","manifest_id":"m1","status":null})")).status);
  EXPECT_THROW(ChunkRecordDTO::fromJSON(parseBody(R"({"id":null,"chunk_id":"c1","manifest_id":"m1"})")), RecordDecodingError);
  auto full = ChunkRecordDTO::fromJSON(parseBody(
      R"({"id":"r","chunk_id":"c","manifest_id":"m","urls":["https://s/a?X=1","https://s/b"],"workspace_id":"w"})"));
  ASSERT_TRUE(full.urls);
  EXPECT_EQ(full.urls->at(1), "https://s/b");
  EXPECT_EQ(ChunkRecordDTO::fromJSON(full.toJSON()), full);
}

TEST(ChunkRecordsTest, ContentHashShapes) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> decodes{
      {R"({"content_hashes":["aa","bb"]})", V{"aa", "bb"}},
      {R"({"data":{"content_hashes":["cc"]}})", V{"cc"}},
      {R"({"data":[{"content_hashes":["dd"]},{"content_hashes":["ee"]}]})", V{"dd"}},
      {R"({"data":[],"content_hashes":["ff"]})", V{"ff"}},
      {R"({"data":"x","content_hashes":["ff"]})", V{"ff"}},
      {R"({"content_hashes":[]})", V{}},
  };
  for (const auto& [body, want] : decodes) {
    EXPECT_EQ(ContentHashesResponseDTO::decode(body).contentHashes, want) << body;
  }
  for (const char* failing : {R"({"data":{},"content_hashes":["a"]})", R"({"data":[{}],"content_hashes":["a"]})",
                              R"(["a"])", R"({"content_hashes":[1]})", R"({"content_hashes":"a"})", "{}"}) {
    EXPECT_THROW(ContentHashesResponseDTO::decode(failing), RecordDecodingError) << failing;
  }
}

TEST(ChunkRecordsTest, RequestsEncodeInOrderAndIntegersAreStrict) {
  ob::network::VaultSignature sig{"v1", "msg", "sig", "3", std::nullopt};
  ChunkByManifestRequestDTO req{{"v1", "m1", "download", std::nullopt}, sig, 0, 100};
  EXPECT_EQ(req.toJSON().dump(),
            R"({"filter":{"vault_id":"v1","manifest_id":"m1","reason":"download"},"signing":{"vault_id":"v1",)"
            R"("message":"msg","signature":"sig","vault_key_version":"3"},"offset":0,"limit":100})");
  EXPECT_EQ(ChunkByManifestRequestDTO::fromJSON(req.toJSON()), req);
  ContentHashesRequestDTO ch{{"v1", "m1", "f1"}, 0, 52428800};
  EXPECT_EQ(ch.toJSON().dump(),
            R"({"filter":{"vault_id":"v1","manifest_id":"m1","file_id":"f1"},"offset":0,"limit":52428800})");
  EXPECT_EQ(ContentHashesRequestDTO::fromJSON(ch.toJSON()), ch);
  const std::string filter = R"({"filter":{"vault_id":"v","manifest_id":"m"},"offset":0,"limit":)";
  for (const char* limit : {"\"52428800\"", "1.5", "1e3", "9223372036854775808", "null", "true"}) {
    EXPECT_THROW(ContentHashesRequestDTO::fromJSON(parseBody(filter + limit + "}")), RecordDecodingError) << limit;
  }
  EXPECT_EQ(ContentHashesRequestDTO::fromJSON(parseBody(filter + "9223372036854775807}")).limit, INT64_MAX);
  EXPECT_EQ(ContentHashesRequestDTO::fromJSON(parseBody(filter + "-1}")).limit, -1);
}

#include "OBSync/API/SyncStatusRecords.h"

TEST(SyncStatusRecordsTest, AnswerShapes) {
  struct Case {
    std::string body;
    std::size_t count;
  };
  for (const Case& c : std::vector<Case>{{R"({"status":"OK","data":[{"manifest_id":"m","file_id":"f"}]})", 1},
                                         {R"({"data":null})", 0},
                                         {"{}", 0},
                                         {R"({"data":[{"manifest_id":"m","parent_id":null}],"error_code":"E"})", 1}}) {
    const auto r = SyncStatusByVaultResponseDTO::decode(c.body);
    EXPECT_EQ(r.items.size(), c.count) << c.body;
    EXPECT_EQ(SyncStatusByVaultResponseDTO::fromJSON(r.toJSON()), r) << c.body;
  }
  for (const char* failing : {R"([{"manifest_id":"m"}])", R"({"data":[{"file_id":"f"}]})", R"({"data":{}})",
                              R"({"status":1,"data":[]})", R"({"data":[{"manifest_id":"m"},{"manifest_id":2}]})"}) {
    EXPECT_THROW(SyncStatusByVaultResponseDTO::decode(failing), RecordDecodingError) << failing;
  }
  EXPECT_EQ(SyncStatusByVaultResponseDTO::decode(R"({"message":"x","data":[],"status":"s"})").toJSON().dump(),
            R"({"status":"s","data":[],"message":"x"})");
  SyncStatusByVaultRequestDTO req{{"v"}, {"m", "s", "u"}};
  EXPECT_EQ(req.toJSON().dump(),
            R"({"filter":{"vault_id":"v"},"signing":{"message":"m","signature":"s","user_key_version":"u"}})");
}
