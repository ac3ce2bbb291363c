// The manifest client against the local development service, through the real pipeline with
// a bearer token: the write round trip, the three manifest reads, chunks, hashes, abort and
// sync status.
#include <gtest/gtest.h>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

using namespace ob::sync;
using ob::devserver::test::json;
using ob::devserver::test::Session;

namespace {

using FixedToken = ob::test::FixedTokenAuth;

std::string why(const std::optional<ob::network::OBErrorDetail>& e) {
  return e ? e->error.localizedDescription() + " " + std::to_string(e->statusCode.value_or(0)) : "";
}

}  // namespace

TEST(DevServerManifestClient, WriteRoundTripAndReads) {
  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in", "--quota-bytes", "100000"}};
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  auto network = ob::network::OBNetwork::withAuthentication(std::make_shared<FixedToken>(alice.tokens.access));
  auto client = ManifestAPIClientFactory::createMyVaultClient(network, server.baseUrl() + "/desktop/v1/");
  const ob::network::RequestOptions options(alice.workspace, alice.organization);
  const ob::network::VaultSignature sig{vaultId, "msg", "c2ln", "vk1", std::nullopt};

  ManifestDraftCreateRequestDTO draft;
  draft.parentId = "ROOT";
  draft.vaultId = vaultId;
  draft.fileId = "file-1";
  draft.encryptAlgorithm = "AES-256-GCM";
  draft.metadataEncrypted = "bWV0YQ==";
  draft.vaultPublicKey = "cGs=";
  draft.vaultPublicKeyVersion = "vk1";
  draft.encapAlgorithm = "ML-KEM-768";
  draft.encapDekByVault = "ZGVr";
  draft.encapCipherTextByVault = "Y3Q=";
  draft.signature = sig;
  draft.reason = "upload";
  auto created = client->createDraft(draft, options);
  ASSERT_TRUE(created.isSuccess() && created.data) << why(created.error);
  const std::string manifestId = created.data->manifestId;
  ASSERT_TRUE(created.data->versionId);

  auto status = client->listSyncStatusByVault({{vaultId}, {"m", "s", "u"}}, options);
  ASSERT_TRUE(status.data) << why(status.error);
  ASSERT_EQ(status.data->items.size(), 1u);
  EXPECT_EQ(status.data->items[0].manifestId, manifestId);

  const std::string chunk = "rotated chunk bytes";
  const ob::Bytes data(chunk.begin(), chunk.end());
  auto url = client->generateUploadURL({vaultId, manifestId, static_cast<std::int64_t>(data.size()),
                                        "aabb", sig, "upload", std::nullopt}, options);
  ASSERT_TRUE(url.data) << why(url.error);
  auto uploaded = client->uploadFileToS3(url.data->target(), data, "application/octet-stream");
  ASSERT_TRUE(uploaded.isSuccess()) << why(uploaded.error);
  auto hashes = client->contentHashesByManifest({{vaultId, manifestId, std::nullopt}, 0, 10}, options);
  ASSERT_TRUE(hashes.data) << why(hashes.error);
  EXPECT_EQ(hashes.data->contentHashes, std::vector<std::string>{"aabb"});

  auto submitted = client->submitManifest({vaultId, manifestId, *created.data->versionId, "ACTIVE", sig, "upload",
                                           std::nullopt, std::nullopt, "file-1"}, options);
  ASSERT_TRUE(submitted.isSuccess()) << why(submitted.error);

  auto changes = client->manifestsByVersionChange({{vaultId, "", ""}, sig, 100, 0}, R"({"source":"test"})", options);
  ASSERT_TRUE(changes.data) << why(changes.error);
  ASSERT_EQ(changes.data->items.size(), 1u);
  const auto& record = changes.data->items[0];
  EXPECT_EQ(record.manifestId, manifestId);
  EXPECT_EQ(record.versionId, created.data->versionId);
  EXPECT_EQ(record.vaultPublicKeyVersion, "vk1");
  ASSERT_TRUE(record.lastUpdatedTime);
  auto later = client->manifestsByVersionChange({{vaultId, *record.lastUpdatedTime, ""}, sig, 100, 0}, {}, options);
  ASSERT_TRUE(later.data) << why(later.error);
  EXPECT_TRUE(later.data->items.empty());

  auto byId = client->manifestById({{vaultId, "file-1", "", ""}, sig}, options);
  ASSERT_TRUE(byId.data) << why(byId.error);
  ASSERT_EQ(byId.data->items.size(), 1u);
  EXPECT_EQ(byId.data->items[0].fileId, "file-1");
  auto byParent = client->manifestsByParent({{vaultId, "ROOT"}}, options);
  ASSERT_TRUE(byParent.data) << why(byParent.error);
  EXPECT_EQ(byParent.data->items.size(), 1u);

  auto chunks = client->chunksByManifest({{vaultId, manifestId, "download", std::nullopt}, sig, 0, 10}, options);
  ASSERT_TRUE(chunks.data) << why(chunks.error);
  ASSERT_EQ(chunks.data->items.size(), 1u);
  ASSERT_TRUE(chunks.data->items[0].urls && !chunks.data->items[0].urls->empty());
  auto downloaded = client->downloadFromPresignedURL(chunks.data->items[0].urls->front(), data.size());
  ASSERT_TRUE(downloaded.isSuccess()) << why(downloaded.error);
  EXPECT_EQ(*downloaded.data, data);

  // A second draft of the same file is refused while one is open; the abort releases it.
  draft.fileId = "file-2";
  auto second = client->createDraft(draft, options);
  ASSERT_TRUE(second.data) << why(second.error);
  auto locked = client->createDraft(draft, options);
  EXPECT_EQ(locked.metadata.status.code, 409);
  auto aborted = client->abortFile(AbortRequest::make(vaultId, second.data->manifestId, "file-2", "upload", sig), options);
  EXPECT_TRUE(aborted.isSuccess()) << why(aborted.error);
  EXPECT_TRUE(client->createDraft(draft, options).isSuccess());
}
