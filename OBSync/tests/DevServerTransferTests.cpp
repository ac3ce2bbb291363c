// Chunk bytes through the local development service: its presigned upload and download
// addresses, its chunk listing and content-hash answers read by the strict decoders.
#include <gtest/gtest.h>

#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/PresignedTransfer.h"
#include "OBSync/API/SyncStatusRecords.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"

using namespace ob::sync;
using ob::devserver::test::json;
using ob::devserver::test::Session;
using ob::devserver::test::signing;

namespace {

json draftBody(const std::string& vaultId) {
  return json{{"parent_id", "root"}, {"vault_id", vaultId}, {"file_id", "file-1"}, {"encrypt_algorithm", "AES-256-GCM"},
              {"metadata_encrypted", "bWV0YQ=="}, {"vault_public_key", "cGs="}, {"vault_key_version", "vk1"},
              {"encap_algorithm", "ML-KEM-768"}, {"encap_dek_by_vault", "ZGVr"}, {"encap_cipher_text_by_vault", "Y3Q="},
              {"prev_version_id", ""}, {"signing", signing(vaultId)}, {"reason", "upload"},
              {"user_signing", {{"message", "m"}, {"signature", "s"}, {"user_key_version", "u"}}}};
}

}  // namespace

TEST(DevServerPresignedTransfer, UploadListDownloadAndHashes) {
  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in", "--quota-bytes", "100000"}};
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  const json draft = alice.call("POST", "/manifest/draft", draftBody(vaultId)).js()["data"][0];
  const std::string manifestId = draft["manifest_id"];
  auto statusBody = alice.call("QUERY", "/sync-status/by-vault",
                               json::parse(SyncStatusByVaultRequestDTO{{vaultId}, {"m", "s", "u"}}.toJSON().dump()));
  const auto status = SyncStatusByVaultResponseDTO::decode(statusBody.body);
  ASSERT_EQ(status.items.size(), 1u) << statusBody.body;
  EXPECT_EQ(status.items[0].manifestId, manifestId);

  const std::string chunk = "encrypted chunk bytes";
  auto url = alice.call("POST", "/upload/generate-url",
                        json{{"vault_id", vaultId}, {"manifest_id", manifestId}, {"content_length", chunk.size()},
                             {"content_hash", "h1"}, {"signing", signing(vaultId)}, {"reason", "upload"}});
  ASSERT_EQ(url.status, 200) << url.body;
  const json target = url.js()["data"][0];
  FormFields fields;
  for (const auto& [name, value] : target["values"].items()) fields.emplace_back(name, value.get<std::string>());

  PresignedTransfer transfer(PresignedAddressPolicy{server.baseUrl(), {}});
  const ob::Bytes data(chunk.begin(), chunk.end());
  auto uploaded = transfer.uploadFileToS3({target["link"], std::nullopt, fields}, data);
  ASSERT_TRUE(uploaded.isSuccess()) << (uploaded.error ? uploaded.error->error.localizedDescription() : "");
  // A tampered address is turned away by the storage, and reported by its status.
  auto tampered = transfer.uploadFileToS3({target["link"].get<std::string>() + "0", std::nullopt, fields}, data);
  ASSERT_TRUE(tampered.error);
  EXPECT_EQ(tampered.error->error.kind(), ob::network::OBNetworkError::Kind::forbidden);

  auto hashesBody = alice.call("QUERY", "/upload/content-hashes",
                               json::parse(ContentHashesRequestDTO{{vaultId, manifestId, std::nullopt}, 0, 10}.toJSON().dump()));
  EXPECT_EQ(ContentHashesResponseDTO::decode(hashesBody.body).contentHashes, std::vector<std::string>{"h1"});

  ASSERT_EQ(alice.call("PUT", "/manifest/submit",
                       json{{"vault_id", vaultId}, {"manifest_id", manifestId}, {"version_id", draft["version_id"]},
                            {"status", "ACTIVE"}, {"signing", signing(vaultId)}, {"reason", "upload"}})
                .status,
            200);
  ChunkByManifestRequestDTO listing{{vaultId, manifestId, "download", std::nullopt},
                                    {vaultId, "m", "s", "1", std::nullopt}, 0, 10};
  auto chunksBody = alice.call("QUERY", "/chunk/by-manifest", json::parse(listing.toJSON().dump()));
  ASSERT_EQ(chunksBody.status, 200) << chunksBody.body;
  const auto chunks = ChunkByManifestResponseDTO::decode(chunksBody.body);
  ASSERT_EQ(chunks.items.size(), 1u);
  ASSERT_TRUE(chunks.items[0].urls && !chunks.items[0].urls->empty());
  auto downloaded = transfer.downloadFromPresignedURL(chunks.items[0].urls->front(), chunk.size());
  ASSERT_TRUE(downloaded.isSuccess());
  EXPECT_EQ(*downloaded.data, data);
  EXPECT_EQ(downloaded.metadata.headers.count("ETag") + downloaded.metadata.headers.count("etag"), 1u);
}
