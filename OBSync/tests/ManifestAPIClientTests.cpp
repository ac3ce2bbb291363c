#include <gtest/gtest.h>

#include <mutex>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/tests/TestSupport.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "Platform/Logging/UnifiedLog.h"

using namespace ob::sync;
using namespace ob::network;

namespace {

// Answers every request with one scripted body and records what was asked.
class ScriptedNetwork : public AsyncNetworkServiceProtocol {
 public:
  std::string body;
  std::optional<OBErrorDetail> failWith;
  std::vector<RequestDescription> sent;

  OBNetworkResponse<std::any> dataRequestAndWait(RequestDescription described, AnyDecoder decoder) override {
    sent.push_back(described);
    TaskOutcome o;
    o.response = HTTPResponse{200, {}, described.url};
    o.data = ob::Bytes(body.begin(), body.end());
    OBResponseMetadata meta(200, {}, 0, described.url, described.method, std::nullopt);
    if (failWith) return {std::nullopt, OBResponseMetadata(failWith->statusCode.value_or(0), {}, 0, described.url,
                                                           described.method, std::nullopt), failWith};
    try {
      return {decoder(o), meta, std::nullopt};
    } catch (const std::exception& e) {
      return {std::nullopt, meta, OBErrorDetail(OBNetworkError::decodingError(e.what()), 200)};
    }
  }
  OBNetworkResponse<std::any> uploadAndWait(const std::string&, ob::Bytes, std::optional<HTTPHeaders>,
                                            std::optional<RequestOptions>, AnyDecoder) override {
    throw std::logic_error("not used");
  }
  OBNetworkResponse<std::filesystem::path> download(const std::string&, DownloadDestinationFn, std::optional<HTTPHeaders>,
                                                    std::optional<RequestOptions>) override {
    throw std::logic_error("not used");
  }
};

const VaultSignature kSig{"v", "m", "s", "vk", std::nullopt};

ManifestDraftCreateRequestDTO draft(std::string metadata = "meta") {
  ManifestDraftCreateRequestDTO r;
  r.parentId = "p";
  r.vaultId = "v";
  r.fileId = "f";
  r.metadataEncrypted = std::move(metadata);
  r.signature = kSig;
  r.reason = "upload";
  return r;
}

}  // namespace

TEST(ManifestAPIClientTest, OperationsMethodsAndPaths) {
  auto net = std::make_shared<ScriptedNetwork>();
  net->body = "{}";
  struct Expect {
    const char* method;
    const char* path;
  };
  const std::vector<Expect> expected{
      {"POST", "manifest/draft"},       {"POST", "upload/generate-url"},        {"PUT", "manifest/submit"},
      {"PUT", "manifest/abort"},        {"POST", "manifest/by-parent"},         {"QUERY", "manifest/by-version-change"},
      {"QUERY", "manifest/by-version-change"}, {"QUERY", "chunk/by-manifest"}, {"QUERY", "sync-status/by-vault"},
  };
  for (auto type : {VaultType::myVault, VaultType::sharedVault, VaultType::driveShare}) {
    net->sent.clear();
    auto client = ManifestAPIClientFactory::create(net, "https://h/api/", type);
    (void)client->createDraft(draft());
    (void)client->generateUploadURL({"v", "m", 3, std::nullopt, kSig, "r", std::nullopt});
    (void)client->submitManifest({"v", "m", "ver", "ACTIVE", kSig, "r", std::nullopt, std::nullopt, std::nullopt});
    auto aborted = client->abortFile(AbortRequest::make("v", "m", "f", "r", kSig));
    EXPECT_TRUE(aborted.data);  // any object answers an abort
    (void)client->manifestsByParent({{"v", "p"}});
    (void)client->manifestsByVersionChange({{"v", "t", ""}, kSig, 10, 0}, R"({"app":"x"})");
    (void)client->manifestById({{"v", "f", "t", ""}, kSig});
    (void)client->chunksByManifest({{"v", "m", "r", std::nullopt}, kSig, 0, 10});
    (void)client->listSyncStatusByVault({{"v"}, {"m", "s", "u"}});
    ASSERT_EQ(net->sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(net->sent[i].method, expected[i].method);
      EXPECT_EQ(net->sent[i].url, "https://h/api/" + std::string(urlPrefix(type)) + expected[i].path);
      EXPECT_EQ(net->sent[i].encoding, ParameterEncoding::json);
      ASSERT_TRUE(net->sent[i].parameters && net->sent[i].parameters->is_object());
      if (i != 5) EXPECT_FALSE(net->sent[i].headers) << expected[i].path;
    }
    ASSERT_TRUE(net->sent[5].headers);
    EXPECT_EQ(net->sent[5].headers->fields(), (std::vector<HTTPHeaders::Field>{{"X-Source", R"({"app":"x"})"}}));
    EXPECT_TRUE(net->sent[6].parameters->at("filter").contains("file_id"));
    EXPECT_EQ(net->sent[1].parameters->at("content_length"), 3);
    // An empty or absent source sends no header at all.
    (void)client->manifestsByVersionChange({{"v", "t", ""}, kSig, 10, 0}, std::string());
    (void)client->manifestsByVersionChange({{"v", "t", ""}, kSig, 10, 0});
    EXPECT_FALSE(net->sent[net->sent.size() - 2].headers);
    EXPECT_FALSE(net->sent.back().headers);
  }
}

TEST(ManifestAPIClientTest, UnencodableBodyIsNeverSent) {
  CapturedLog log;
  auto net = std::make_shared<ScriptedNetwork>();
  auto client = ManifestAPIClientFactory::createSharedVaultClient(net, "https://h");
  auto r = client->createDraft(draft("\xff\xfe not UTF-8"));
  EXPECT_TRUE(net->sent.empty());
  EXPECT_FALSE(r.data);
  EXPECT_EQ(r.metadata.status.code, 0);
  EXPECT_EQ(r.metadata.url, "https://h/share-with-me/manifest/draft");
  EXPECT_EQ(r.metadata.method, "POST");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error, OBNetworkError::encodingError("Failed to encode request body"));
  EXPECT_FALSE(r.error->statusCode);
  EXPECT_EQ(r.error->url, "https://h/share-with-me/manifest/draft");
  EXPECT_EQ(r.error->httpMethod, "POST");
  EXPECT_TRUE(log.containing("[APIClient]").empty());
}

TEST(ManifestAPIClientTest, ResponseLogOfFailedDraftAndSyncStatus) {
  CapturedLog log;
  auto net = std::make_shared<ScriptedNetwork>();
  auto client = ManifestAPIClientFactory::createMyVaultClient(net, "https://h");
  net->body = R"({"manifest_id":"m"})";
  ASSERT_TRUE(client->createDraft(draft()).data);
  EXPECT_TRUE(log.containing("[APIClient]").empty());  // a decoded answer writes nothing
  net->failWith = OBErrorDetail(OBNetworkError::serverError(500), 500);
  (void)client->createDraft(draft());
  EXPECT_EQ(log.containing("[APIClient]").size(), 3u);
  EXPECT_EQ(log.containing("❌ [APIClient] API Error - https://h/manifest/draft").size(), 1u);
  EXPECT_EQ(log.containing("❌ [APIClient] Status Code: ").size(), 1u);
  net->failWith = OBErrorDetail(OBNetworkError(OBNetworkError::Kind::notFound), 404, ob::Bytes(7, 'x'));
  (void)client->listSyncStatusByVault({{"v"}, {"m", "s", "u"}});
  EXPECT_EQ(log.containing("[APIClient]").size(), 7u);
  EXPECT_EQ(log.containing("❌ [APIClient] API Error - https://h/sync-status/by-vault").size(), 1u);
  EXPECT_EQ(log.containing("📄 [APIClient] Error Response Data (7 bytes):").size(), 1u);
  // Other operations write no response log.
  (void)client->submitManifest({"v", "m", "ver", "ACTIVE", kSig, "r", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(log.containing("[APIClient]").size(), 7u);
}

TEST(ManifestAPIClientTest, EndpointsPerVaultKind) {
  auto net = std::make_shared<ScriptedNetwork>();
  net->body = R"({"data":[{"content_hashes":["h"]}]})";
  const ContentHashesRequestDTO hashes{{"v", "m", std::nullopt}, 0, 10};
  const ChunkByManifestRequestDTO chunks{{"v", "m", "r", std::nullopt}, {"v", "m", "s", "1", std::nullopt}, 0, 10};
  struct Case {
    std::shared_ptr<ManifestAPIClient> client;
    std::string chunkURL;
  };
  const std::vector<Case> cases{
      {ManifestAPIClientFactory::createMyVaultClient(net, "//http://h/api//"), "http://h/api/chunk/by-manifest"},
      {ManifestAPIClientFactory::createSharedVaultClient(net, "http://h/api/"), "http://h/api/share-with-me/chunk/by-manifest"},
      {ManifestAPIClientFactory::createDriveShareClient(net, "http://h/api"),
       "http://h/api/drive-share-with-me/chunk/by-manifest"},
  };
  for (const auto& c : cases) {
    net->sent.clear();
    auto h = c.client->contentHashesByManifest(hashes);
    ASSERT_TRUE(h.data);
    EXPECT_EQ(h.data->contentHashes, std::vector<std::string>{"h"});
    (void)c.client->chunksByManifest(chunks);
    (void)c.client->listSyncStatusByVault({{"v"}, {"m", "s", "u"}});
    ASSERT_EQ(net->sent.size(), 3u);
    EXPECT_EQ(net->sent[2].url, c.chunkURL.substr(0, c.chunkURL.size() - std::string("chunk/by-manifest").size()) +
                                    "sync-status/by-vault");
    EXPECT_EQ(net->sent[0].url, "http://h/api/upload/content-hashes");
    EXPECT_EQ(net->sent[1].url, c.chunkURL);
    for (const auto& s : net->sent) {
      EXPECT_EQ(s.method, "QUERY");
      EXPECT_EQ(s.encoding, ParameterEncoding::json);
      EXPECT_FALSE(s.headers);
    }
    EXPECT_EQ(net->sent[1].parameters->at("signing").at("vault_key_version"), "1");
  }
}

TEST(ManifestAPIClientTest, StrictAnswersSurfaceAsDecodingErrors) {
  auto net = std::make_shared<ScriptedNetwork>();
  auto client = ManifestAPIClientFactory::createMyVaultClient(net, "http://h");
  net->body = R"({"data":{},"content_hashes":["a"]})";
  auto r = client->contentHashesByManifest({{"v", "m", std::nullopt}, 0, 10});
  EXPECT_FALSE(r.data);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::decodingError);
  net->body = R"({"data":[{"id":"x"}]})";
  auto c = client->chunksByManifest({{"v", "m", "r", std::nullopt}, {"v", "m", "s", "1", std::nullopt}, 0, 10});
  ASSERT_TRUE(c.data);
  EXPECT_TRUE(c.data->items.empty());
}
