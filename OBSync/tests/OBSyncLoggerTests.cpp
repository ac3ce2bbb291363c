#include <gtest/gtest.h>

#include "OBSync/Registry/OBSyncLogger.h"
#include "OBSync/tests/RegistryTestSupport.h"

using namespace ob;
using namespace ob::sync;
using ob::sync::testing::RecordedLog;
using platform::UnifiedLogType;

namespace {

struct Opaque {
  int n = 7;
};
std::ostream& operator<<(std::ostream& o, const Opaque& v) { return o << "Opaque(" << v.n << ")"; }

network::OBNetworkResponse<std::string> failed(std::optional<std::int64_t> status, std::optional<std::string> body) {
  std::optional<Bytes> raw;
  if (body) raw = Bytes(body->begin(), body->end());
  return {std::nullopt, network::OBResponseMetadata::unsent("u", "GET"),
          network::OBErrorDetail(network::OBNetworkError::clientError(status.value_or(0)), status, raw)};
}

}  // namespace

TEST(OBSyncLoggerTest, ResponseLinesWriteNeitherBodyNorSuccessValues) {
  RecordedLog log;
  const auto start = std::chrono::system_clock::now();
  OBSyncLogger::logAPIResponse("https://h/x", network::OBNetworkResponse<std::string>(
                                                  std::string("ok"), network::OBResponseMetadata::unsent("u", "GET"),
                                                  std::nullopt),
                               start, "APIClient");
  EXPECT_TRUE(log.records().empty()) << "an encodable value writes nothing";

  OBSyncLogger::logAPIResponse("e", network::OBNetworkResponse<Opaque>(Opaque{}, network::OBResponseMetadata::unsent("u", "GET"),
                                                                       std::nullopt),
                               start, "C");
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "\U0001F4C4 [C] e Response: Opaque(7)");

  RecordedLog three;
  OBSyncLogger::logAPIResponse("https://h/v", failed(404, std::nullopt), start, "APIClient");
  auto m = three.messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], "\u274C [APIClient] API Error - https://h/v");
  EXPECT_EQ(m[1].rfind("\u274C [APIClient] Error: ", 0), 0u);
  EXPECT_EQ(m[2], "\u274C [APIClient] Status Code: 404");

  RecordedLog four;
  OBSyncLogger::logAPIResponse("p", failed(500, std::string("secret-body-bytes")), start, "X");
  m = four.messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[3], "\U0001F4C4 [X] Error Response Data (17 bytes):");
  EXPECT_EQ(four.all().find("secret-body-bytes"), std::string::npos);
  for (const auto& r : four.records()) {
    EXPECT_EQ(r.subsystem, "com.ombrix");
    EXPECT_EQ(r.category, "General");
    EXPECT_EQ(r.type, UnifiedLogType::info);
  }

  RecordedLog none;
  OBSyncLogger::logAPIResponse("p", failed(std::nullopt, std::nullopt), start, "X");
  EXPECT_EQ(none.messages().size(), 2u) << "no status line without a status";
}

TEST(OBSyncLoggerTest, TransferLinesSkip404AndWriteNothingForRawData) {
  RecordedLog log;
  OBSyncLogger::logS3UploadResponse(false, 1.5, nullptr, 404, "C");
  OBSyncLogger::logS3DownloadResponse(false, 1.5, 10, nullptr, 404, "C");
  OBSyncLogger::logS3UploadResponse(true, 1.5, nullptr, 500, "C");
  OBSyncLogger::logRawResponseData(Bytes{1, 2}, "ctx", "C");
  OBSyncLogger::logS3Upload("https://s3/x?sig=1", "PUT", 3, std::nullopt, "C");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"\u274C [C] S3 Upload Error"});

  RecordedLog more;
  const std::runtime_error boom("boom");
  OBSyncLogger::logS3DownloadResponse(false, 1, std::nullopt, &boom, 503, "C");
  OBSyncLogger::logS3Download("https://s3/y", "C");
  EXPECT_EQ(more.messages(), (std::vector<std::string>{"\u274C [C] Error: boom", "\u274C [C] Status Code: 503",
                                                        "\U0001F310 [C] S3 Download",
                                                        "\U0001F4E4 [C] Method: GET https://s3/y"}));
}

TEST(OBSyncLoggerTest, CategoriesLevelsAndTokenRedaction) {
  RecordedLog log;
  OBSyncLogger::logVault("CREATE_VAULT", "Photos", false);
  OBSyncLogger::logAuth("refresh", true, "eyJhbGciOi-secret");
  OBSyncLogger::logAuth("refresh", false, "");
  OBSyncLogger::logSync("pull", false, std::string("3 left"));
  OBSyncLogger::logSync("push", true);
  OBSyncLogger::logError("upload", std::runtime_error("disk"), std::string("v1"), "C");
  OBSyncLogger::logAPIRequest("https://h/e", "POST", nlohmann::json{{"a", 1}}, "token-abc", "C");

  const auto r = log.records();
  ASSERT_EQ(r.size(), 6u);
  const auto m = log.messages();
  EXPECT_EQ(m[0], "\u274C OBSync Vault: CREATE_VAULT - Photos");
  EXPECT_EQ(r[0].subsystem, "com.obsync.vault");
  EXPECT_EQ(r[0].category, "Vault");
  EXPECT_EQ(r[0].type, UnifiedLogType::info);
  EXPECT_EQ(m[1].rfind("\u2705 OBSync Auth: refresh - Token: <redacted:", 0), 0u);
  EXPECT_EQ(log.all().find("secret"), std::string::npos);
  EXPECT_EQ(r[1].subsystem, "com.obsync.api");
  EXPECT_EQ(m[2], "\u274C OBSync Auth: refresh");
  EXPECT_EQ(m[3], "\u274C Sync: pull - 3 left");
  EXPECT_EQ(r[3].type, UnifiedLogType::error);
  EXPECT_EQ(r[3].subsystem, "com.obsync.sync");
  EXPECT_EQ(r[4].type, UnifiedLogType::info);
  EXPECT_EQ(m[5], "\u274C [C] upload failed: disk (Context: v1)");
  EXPECT_EQ(r[5].subsystem, "com.obsync.error");
  EXPECT_EQ(r[5].type, UnifiedLogType::error);
  EXPECT_EQ(log.all().find("token-abc"), std::string::npos);
}
