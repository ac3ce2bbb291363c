// The rotation engine end to end through the real rotation client and the local development
// service: every file is drafted, its chunks re-encrypted and uploaded through presigned
// storage (with the service's content-hash check), submitted and the rotation completed; the
// chunks read back from the service decrypt under each file's new key.
#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/Rotation/DEKRotationAPIClient.h"
#include "OBVault/tests/RotationTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

using namespace ob;
using namespace ob::vault;
using namespace ob::vault::test;
using ob::devserver::test::json;
using ob::devserver::test::Session;

namespace {

using FixedToken = ob::test::FixedTokenAuth;

using DevServerRotationEngine = RotationFixture;

}  // namespace

TEST_F(DevServerRotationEngine, RotatesEveryFileThroughTheService) {
  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in", "--quota-bytes", "10000000"}};
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  const std::string base = server.baseUrl() + "/desktop/v1";
  auto auth = std::make_shared<FixedToken>(alice.tokens.access);
  auto manifests = sync::ManifestAPIClientFactory::createMyVaultClient(network::OBNetwork::withAuthentication(auth), base);
  ManualMainQueue mainQueue;
  NotificationCenter center;
  auto realClient = std::make_shared<sync::DEKRotationAPIClient>(
      nullptr, manifests, auth, base, sync::RotationQuotaContext{{}, {}, nullptr, &mainQueue, &center});

  buildVault({{"A", std::nullopt, true, {}}, {"x", "A", false, {0, 1}}, {"C", std::nullopt, false, {2, 0, 1}}});
  auto service = makeService();
  service->setSyncClient(realClient);
  service->setVaultInfo(info(), vaultId);
  const VaultRotationKey realKey{kUser, alice.workspace, vaultId};
  service->setQueueRepository(queue, realKey.uniqueKey());
  VaultConfig config{"cfg-1", "Vault", "", alice.workspace};
  config.groupKeyVersion = std::nullopt;
  auto started = service->startRotation(realKey, config, repo, seed, hash);
  service->waitUntilIdle();
  const auto done = *persistence->getRotationByVaultId(kUser, alice.workspace, vaultId);
  ASSERT_EQ(done.status, VaultRotationStatus::completed);
  EXPECT_EQ(done.syncedItems, 3);
  EXPECT_TRUE(queue->getDeadLetterItems(done.id).empty());

  const network::RequestOptions options(alice.workspace, alice.organization);
  const network::VaultSignature sig{vaultId, "m", "s", "vk1", std::nullopt};
  const auto rotations = realClient->queryRotations({vaultId, std::nullopt, std::nullopt, std::nullopt}, {alice.workspace});
  ASSERT_EQ(rotations.size(), 1u);
  EXPECT_EQ(rotations[0].rotateId, started.id);
  EXPECT_EQ(rotations[0].status, ServerVaultRotationStatus::completed);

  auto changes = manifests->manifestsByVersionChange({{vaultId, "", ""}, sig, 100, 0}, {}, options);
  ASSERT_TRUE(changes.data);
  std::map<std::string, sync::ManifestRecordDTO> byFile;
  for (const auto& r : changes.data->items) byFile[r.fileId.value_or("")] = r;
  ASSERT_EQ(byFile.size(), 3u);
  for (const auto& f : files) {
    if (f.folder) continue;
    const auto& record = byFile.at(f.id);
    const auto newDek = DEKManager::shared().decryptDEK(*record.encapDekByVault, *record.encapCipherTextByVault, seed,
                                                        std::nullopt, hash);
    EXPECT_NE(newDek, oldKeys[f.id]);
    // The service lists one chunk a page, the offset being its position in the file.
    std::size_t matched = 0;
    for (std::size_t position = 0; position < f.chunkIndexes.size(); ++position) {
      auto chunks = manifests->chunksByManifest(
          {{vaultId, record.manifestId, "download", f.id}, sig, static_cast<std::int64_t>(position), 1}, options);
      ASSERT_TRUE(chunks.data) << f.id << " " << position;
      ASSERT_EQ(chunks.data->items.size(), 1u);
      auto bytes = manifests->downloadFromPresignedURL(chunks.data->items[0].urls->front());
      ASSERT_TRUE(bytes.data);
      for (auto index : f.chunkIndexes) {
        const auto name = chunkName(f.id, index);
        try {
          auto plain = ChunkAEAD::decrypt(*bytes.data, newDek, name);
          matched += Bytes(plain.begin(), plain.end()) == plaintexts[name];
        } catch (const std::exception&) {
        }
      }
    }
    EXPECT_EQ(matched, f.chunkIndexes.size()) << f.id;
  }
}
