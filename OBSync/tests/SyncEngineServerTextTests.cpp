// Reading what the server sent: dates, identifiers, error bodies, logged answers; and the
// chunk filters of a resumed upload.
#include <gtest/gtest.h>

#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/SyncEngineSupportTestSupport.h"

namespace ob::sync {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

TEST(SyncEngineServerText, DatesNeedTheFullInternetFormWithAZone) {
  const Time noon = Time(1'761'393'600s);  // 2025-10-25T12:00:00Z
  const struct {
    std::optional<std::string> text;
    std::optional<Time> expected;
  } cases[] = {
      {"2025-10-25T12:00:00.123Z", noon + 123ms},
      {"2025-10-25T12:00:00Z", noon},
      {"2025-10-25T14:30:00+02:30", noon},
      {"2025-10-25T10:00:00.5-02:00", noon + 500ms},
      {"2025-10-25T12:00:00.123456Z", noon + 123456us},
      {"2025-10-25T12:00:00", std::nullopt},
      {"2025-10-25", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"2025-10-25 12:00:00Z", std::nullopt},
      {"2025-10-25T12:00:00+0200", std::nullopt},
      {"2025-13-25T12:00:00Z", std::nullopt},
      {"2025-10-25T12:00:00.Z", std::nullopt},
      {"2025-10-25T12:00:00Zjunk", std::nullopt},
      {" 2025-10-25T12:00:00Z", std::nullopt},
      // Outside what the clock can count: refused, never overflowed.
      {"1012-10-25T12:00:00.123Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:00:00Z", Time(0s)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(SyncEngine::parseServerDate(c.text), c.expected);
  }
}

TEST(SyncEngineServerText, SafeIdentifiers) {
  const struct {
    std::string text;
    bool safe;
  } cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"-", true},
      {"_", true},
      {"Ab9-x_Z", true},
      {"a.b", false},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {"a\r\n", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SyncEngine::isSafeIdentifier(c.text), c.safe);
  }
}

TEST(SyncEngineServerText, BatchMembershipAndSigningText) {
  ManifestRecordDTO a, b;
  a.manifestId = "Abc";
  b.manifestId = "abc";
  EXPECT_FALSE(SyncEngine::batchContainsManifest({}, a));
  EXPECT_TRUE(SyncEngine::batchContainsManifest({b, a}, a));
  EXPECT_FALSE(SyncEngine::batchContainsManifest({b}, a));

  EXPECT_FALSE(SyncEngine::encodeUserSigning(std::nullopt));
  EXPECT_EQ(SyncEngine::encodeUserSigning(UserSigningObject{"m", "s", "kv"}),
            R"({"message":"m","signature":"s","user_key_version":"kv"})");
}

TEST(SyncEngineServerText, ErrorCodes) {
  CapturedLog log;
  auto bytes = [](std::string_view s) { return std::optional<Bytes>(Bytes(s.begin(), s.end())); };
  const struct {
    std::optional<Bytes> body;
    std::optional<std::string> code;
    bool logged;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {bytes(R"({"error_code":"OUT_OF_QUOTA","message":"full"})"), "OUT_OF_QUOTA", false},
      {bytes(R"({"error_code":42})"), std::nullopt, false},
      {bytes(R"({"message":"x"})"), std::nullopt, false},
      {bytes(R"([{"error_code":"X"}])"), std::nullopt, false},
      {bytes("<html>bad gateway</html>"), std::nullopt, true},
      {bytes(""), std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto before = log.containing("Failed to parse error response").size();
    EXPECT_EQ(SyncEngine::parseErrorCode(c.body), c.code);
    EXPECT_EQ(log.containing("Failed to parse error response").size() - before, c.logged ? 1u : 0u);
  }
}

TEST(SyncEngineServerText, LoggedAnswersHideTransferTargetsAndStayShort) {
  CapturedLog log;
  const std::string json =
      R"({"data":{"uploads":[{"url":"https://bucket.example/k?X-Amz-Signature=abc123","headers":{"x-amz-acl":"private"},)"
      R"("fields":{"policy":"cG9s"},"index":0}]},"status":"ok"})";
  SyncEngine::logResponseData(view(json), "generateUploadURL");
  EXPECT_EQ(log.containing("📄 [SyncEngine] generateUploadURL Response Data (" + std::to_string(json.size()) + " bytes):")
                .size(),
            1u);
  auto pretty = log.containing("generateUploadURL JSON Response:\n");
  ASSERT_EQ(pretty.size(), 1u);
  EXPECT_EQ(pretty[0].find("X-Amz-Signature"), std::string::npos);
  EXPECT_EQ(pretty[0].find("bucket.example"), std::string::npos);
  EXPECT_EQ(pretty[0].find("private"), std::string::npos);
  EXPECT_EQ(pretty[0].find("cG9s"), std::string::npos);
  EXPECT_NE(pretty[0].find("\"index\": 0"), std::string::npos);

  SyncEngine::logResponseData(ByteView(), "createDraft");
  EXPECT_EQ(log.containing("createDraft Response Data (0 bytes):").size(), 1u);
  EXPECT_EQ(log.containing("createDraft Raw Response: ").size(), 1u);

  const Bytes binary{0xff, 0xfe, 0x00, 0x80};
  SyncEngine::logResponseData(binary, "submitManifest");
  EXPECT_EQ(log.containing("submitManifest Binary Response: 4 bytes").size(), 1u);

  const std::string huge(100'000, 'z');
  SyncEngine::logResponseData(view(huge), "big");
  auto raw = log.containing("big Raw Response: ");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_LT(raw[0].size(), 4096u + 200u);
  EXPECT_NE(raw[0].find("(95904 more bytes)"), std::string::npos);
}

TEST(SyncEngineServerText, ChunkFiltersSplitByUploadStatus) {
  std::vector<ChunkMetadata> chunks(4);
  const ChunkUploadStatus statuses[] = {ChunkUploadStatus::pending, ChunkUploadStatus::uploaded,
                                        ChunkUploadStatus::error, ChunkUploadStatus::uploaded};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].id = "c" + std::to_string(i);
    chunks[i].uploadStatus = statuses[i];
  }
  auto ids = [](const std::vector<ChunkMetadata>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(SyncEngine::uploadedChunks(chunks)), (std::vector<std::string>{"c1", "c3"}));
  EXPECT_EQ(ids(SyncEngine::chunksNeedingUpload(chunks)), (std::vector<std::string>{"c0", "c2"}));
}

}  // namespace
}  // namespace ob::sync
