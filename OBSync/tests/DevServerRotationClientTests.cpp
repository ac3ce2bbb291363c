// The rotation client against the local development service: rotation records with a real
// 409, a draft released by abort after the service's 409, rotated chunks through presigned
// storage with the service's content-hash check, submit, and a real out-of-quota answer.
#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSync/Rotation/DEKRotationAPIClient.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

using namespace ob::sync;
using ob::devserver::test::json;
using ob::devserver::test::Session;
using SyncCode = ob::vault::DEKRotationSyncError::Code;

namespace {

using FixedToken = ob::test::FixedTokenAuth;

template <class F>
std::optional<ob::vault::DEKRotationSyncError> syncError(F&& f) {
  try {
    f();
  } catch (const ob::vault::DEKRotationSyncError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

TEST(DevServerRotationClient, RecordsManifestsChunksAndQuota) {
  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in", "--quota-bytes", "100000"}};
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  const std::string base = server.baseUrl() + "/desktop/v1";
  auto auth = std::make_shared<FixedToken>(alice.tokens.access);
  auto manifests = ManifestAPIClientFactory::createMyVaultClient(ob::network::OBNetwork::withAuthentication(auth), base);
  auto defaults = std::make_shared<ob::platform::UserDefaults>(
      std::filesystem::path(std::getenv("OMBRIX_HOME") ? std::getenv("OMBRIX_HOME") : "/tmp") /
      ("rotation-devserver-" + std::to_string(::getpid()) + ".json"));
  ob::ManualMainQueue mainQueue;
  ob::NotificationCenter center;
  const std::string userId = alice.userId, workspace = alice.workspace;
  DEKRotationAPIClient client(nullptr, manifests, auth, base,
                              {[&] { return std::optional<std::string>(userId); }, [&] { return workspace; }, defaults,
                               &mainQueue, &center});
  const ob::vault::RequestOptions options{alice.workspace};
  const ob::vault::VaultSignature sig{vaultId, "msg", "c2ln", "vk1", std::nullopt};

  ob::vault::CreateRotationRequest create;
  create.vaultId = vaultId;
  create.rotateId = "rot-1";
  create.groupKeyVersion = "g1";
  create.encapAlgorithm = "ML-KEM-768";
  create.encapDekByVault = "bmV3LWRlaw==";
  create.encapCipherTextByVault = "Y3Q=";
  create.signing = sig;
  const auto created = client.createRotation(create, options);
  EXPECT_EQ(created.rotateId, "rot-1");
  EXPECT_EQ(created.status, ob::vault::ServerVaultRotationStatus::waiting);
  const auto duplicate = syncError([&] { client.createRotation(create, options); });
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->code(), SyncCode::serverError);
  EXPECT_EQ(duplicate->statusCode(), 409);
  EXPECT_EQ(client.queryRotations({vaultId, ob::vault::ServerVaultRotationStatus::waiting, 10, 0}, options).size(), 1u);
  EXPECT_EQ(client.queryRotations({}, options).size(), 1u);

  ob::vault::DEKRotationManifestUpdateRequest update;
  update.vaultId = vaultId;
  update.manifestId = "manifest-r";
  update.fileId = "file-r";
  update.versionId = "ver-2";
  update.encryptAlgorithm = "AES-256-GCM";
  update.metadataEncrypted = "bWV0YQ==";
  update.vaultPublicKey = "cGs=";
  update.vaultPublicKeyVersion = "vk1";
  update.encapAlgorithm = "ML-KEM-768";
  update.encapDekByVault = "ZGVr";
  update.encapCipherTextByVault = "Y3Q=";
  update.encryptedDekByParent = "d3JhcHBlZA==";
  update.signature = sig;
  EXPECT_EQ(client.createManifestDraft(update, options), "manifest-r");
  // The service refuses a second draft of the same file (409): released, then drafted again.
  EXPECT_EQ(client.createManifestDraft(update, options), "manifest-r");

  std::vector<ob::vault::RotatedChunk> chunks{{0, ob::Bytes(3000, 0x41)}, {1, ob::Bytes(1200, 0x42)}};
  client.uploadRotatedChunks(vaultId, "manifest-r", chunks, sig, options);
  client.submitManifest(vaultId, "manifest-r", "ver-2", sig, options);

  const auto finished = client.updateRotationStatus(
      {vaultId, "rot-1", ob::vault::ServerVaultRotationStatus::completed, sig}, options);
  EXPECT_EQ(finished.status, ob::vault::ServerVaultRotationStatus::completed);
  const auto gone = syncError([&] {
    client.updateRotationStatus({vaultId, "rot-x", ob::vault::ServerVaultRotationStatus::completed, sig}, options);
  });
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->code(), SyncCode::notFound);

  // A chunk larger than what is left of the quota: the service answers OUT_OF_QUOTA.
  update.fileId = "file-big";
  update.manifestId = "manifest-big";
  update.versionId = "ver-1";
  ASSERT_EQ(client.createManifestDraft(update, options), "manifest-big");
  const auto full = syncError([&] {
    client.uploadRotatedChunks(vaultId, "manifest-big", {{0, ob::Bytes(100001, 0x43)}}, sig, options);
  });
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code(), SyncCode::outOfQuota);
  mainQueue.drain();
  const auto& security = ob::security::OBSecurity::shared();
  EXPECT_TRUE(defaults->boolForKey(security.getOutOfQuotaKey(userId, workspace)));
  EXPECT_EQ(defaults->integerForKey(security.getQuotaSizeKey(userId, workspace)), 100000);
}
