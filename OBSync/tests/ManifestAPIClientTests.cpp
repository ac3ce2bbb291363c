#include <gtest/gtest.h>

#include "OBSync/API/ManifestAPIClient.h"

using namespace ob::sync;
using namespace ob::network;

namespace {

// Answers every request with one scripted body and records what was asked.
class ScriptedNetwork : public AsyncNetworkServiceProtocol {
 public:
  std::string body;
  std::vector<RequestDescription> sent;

  OBNetworkResponse<std::any> dataRequestAndWait(RequestDescription described, AnyDecoder decoder) override {
    sent.push_back(described);
    TaskOutcome o;
    o.response = HTTPResponse{200, {}, described.url};
    o.data = ob::Bytes(body.begin(), body.end());
    OBResponseMetadata meta(200, {}, 0, described.url, described.method, std::nullopt);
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

}  // namespace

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
