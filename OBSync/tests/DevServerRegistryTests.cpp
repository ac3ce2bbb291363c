// The registry and exchange clients against the local development service, through the real
// request pipeline: registration, listing by user key, look-up by slot hash, update, rename,
// a second registration answered 409, deletion; and one transfer session between two devices.
#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Utilities/Base64.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/Exchange/DataTransfer.h"
#include "OBSync/Exchange/OBExchainService.h"
#include "OBSync/Registry/OBSyncService.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

using namespace ob;
using namespace ob::sync;
using ob::devserver::test::json;
using ob::devserver::test::Session;

namespace {

using SessionToken = ob::test::FixedTokenAuth;

std::shared_ptr<network::AsyncNetworkServiceProtocol> pipelineFor(const Session& s) {
  return network::OBNetwork::withAuthentication(std::make_shared<SessionToken>(s.tokens.access));
}

std::string sha256Hex(const std::string& text) {
  return *network::LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(text);
}

Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void submitUserKey(const Session& s, const std::string& device, const std::string& key) {
  ASSERT_EQ(s.call("POST", "/user-key", json{{"device_id", device}, {"public_key", key}, {"encap_algorithm", "ml-kem-768"},
                                            {"key_version", sha256Hex(key)}, {"signing_public_key", ""},
                                            {"status", "ACTIVE"}})
                .status,
            200);
}

VaultCreationRequest registration(const std::string& name) {
  const VaultSettings settings(true, 15, "AES-256", "RSA-PSS", "SHA-256", "ECDH", "PEM", "password", false, "",
                               "default", "open_immediately", std::nullopt);
  return OBSyncService::createVaultRequest(name, "cHVibGljLWtleQ==", "c2FsdA==", "ML-KEM-768", "ZGVr", "Y3Q=", "vk1",
                                           "c2xvdA==", "g1", settings, "c3Br", "Z3Nr", "create_vault", std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, "hashed-" + name);
}

}  // namespace

TEST(DevServerRegistry, RegisterListFindUpdateRenameConflictDelete) {
  devserver::testing::DevServerProcess server{{"--auto-sign-in"}};
  Session alice(server.baseUrl());
  const std::string userKey = "dXNlci1wdWJsaWMta2V5";
  submitUserKey(alice, "device-1", userKey);
  ManualMainQueue main;
  NotificationCenter center;
  OBSyncService service(server.baseUrl() + "/desktop/v1/", pipelineFor(alice), {&main, &center});
  const network::RequestOptions options(alice.workspace);

  const std::string vaultId = alice.call("POST", "/my-vault/gen-id", json{{"device_id", "d"}}).js()["data"][0]["id"];
  ASSERT_TRUE(service.validateRequest(registration("Photos")).isValid);
  auto created = service.callCreateVault(vaultId, registration("Photos"), options);
  ASSERT_TRUE(created.isSuccess()) << (created.error ? created.error->debugDescription() : "");
  ASSERT_TRUE(OBSyncService::isSuccessResponse(*created.data));
  const auto info = OBSyncService::extractVault(*created.data);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vaultId, vaultId);
  EXPECT_EQ(info->groupKeyVersion, "g1");
  EXPECT_EQ(created.data->vaultSettings()->autoLockTimeout, 15);

  auto listed = service.pullListVaultsRequest(sha256Hex(userKey), 0, 10, std::nullopt, options);
  ASSERT_TRUE(listed.isSuccess()) << (listed.error ? listed.error->debugDescription() : "");
  ASSERT_TRUE(listed.data->data);
  ASSERT_EQ(listed.data->data->size(), 1u);
  EXPECT_EQ(listed.data->data->front().vault->vaultId, std::optional<std::string>(vaultId));
  EXPECT_EQ(listed.data->data->front().vault->serverName, std::optional<std::string>("Photos"));

  const auto slotHash = *info->slotHash;
  auto found = service.getVaultBySlotHash({"g1", slotHash, std::nullopt, std::nullopt, std::nullopt},
                                          VaultQueryOptions{true}, options);
  ASSERT_TRUE(found.isSuccess()) << (found.error ? found.error->debugDescription() : "");
  EXPECT_EQ(OBSyncService::extractVault(*found.data)->vaultId, vaultId);

  auto update = registration("Photos");
  update.vaultSetting->autoLockTimeout = 5;
  auto updated = service.updateVault(vaultId, update, network::SigningObject{"m", "c2ln", vaultId, "g1"}, options);
  ASSERT_TRUE(updated.isSuccess()) << (updated.error ? updated.error->debugDescription() : "");
  EXPECT_EQ(updated.data->vaultSettings()->autoLockTimeout, 5);

  auto renamed = service.renameVault(OBSyncService::createRenameVaultRequest(vaultId, "encrypted-new-name", "Z3Nr",
                                                                             network::SigningObject{"m", "c2ln", vaultId, "g1"},
                                                                             "bWV0YQ==", "Y3Q=", "hashed-new"),
                                     options);
  ASSERT_TRUE(renamed.isSuccess()) << (renamed.error ? renamed.error->debugDescription() : "");
  ASSERT_TRUE(renamed.data->isSuccess());
  EXPECT_EQ(renamed.data->data->front().vault.name, "encrypted-new-name");

  auto again = service.callCreateVault(vaultId, registration("Photos"), options);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->statusCode, std::optional<std::int64_t>(409));

  auto all = service.listVaults(options);
  ASSERT_TRUE(all.isSuccess()) << (all.error ? all.error->debugDescription() : "");
  EXPECT_EQ(all.data->vaultInfoList().size(), 1u);
  auto deleted = service.deleteVault(vaultId, options);
  ASSERT_TRUE(deleted.isSuccess());
  EXPECT_EQ(deleted.data->status, "OK");
  EXPECT_TRUE(service.listVaults(options).data->vaultInfoList().empty());

  // An inactive user key: the service answers 404 with the code, the client posts once.
  int posts = 0;
  auto watch = center.addObserver("userKeyExpired", [&](const Notification&) { ++posts; });
  auto expired = service.pullListVaultsRequest(sha256Hex("other-key"), 0, 10, std::nullopt, options);
  ASSERT_TRUE(expired.error);
  EXPECT_EQ(expired.error->statusCode, std::optional<std::int64_t>(404));
  main.drain();
  EXPECT_EQ(posts, 1);

  auto health = service.checkHealth();
  ASSERT_TRUE(health.isSuccess()) << (health.error ? health.error->debugDescription() : "");
  EXPECT_TRUE(health.data->isHealthy());
}

TEST(DevServerExchange, TransferSessionBetweenTwoDevices) {
  devserver::testing::DevServerProcess server{{"--auto-sign-in"}};
  Session senderSession(server.baseUrl(), "alice@example.test", "device-1");
  Session receiverSession(server.baseUrl(), "alice@example.test", "device-2");
  const std::string receiverKey = "cmVjZWl2ZXIta2V5";
  submitUserKey(receiverSession, "device-2", receiverKey);
  const std::string base = server.baseUrl() + "/desktop/v1";
  const OBExchainService sender(ExchainDependencies{base, [&] { return pipelineFor(senderSession); }, nullptr});
  const OBExchainService receiver(ExchainDependencies{base, [&] { return pipelineFor(receiverSession); }, nullptr});

  auto opened = receiver.createKeyExchangeSession("device-2", receiverSession.userId,
                                                  std::chrono::system_clock::now() + std::chrono::minutes(10));
  ASSERT_TRUE(opened.data) << (opened.error ? opened.error->debugDescription() : "");
  EXPECT_EQ(opened.data->status, KeyExchangeStatus::new_);
  const std::string id = opened.data->id;

  auto waiting = sender.firstSenderToServer("NEW");
  ASSERT_TRUE(waiting.data) << (waiting.error ? waiting.error->debugDescription() : "");
  EXPECT_EQ(waiting.data->id, id);
  EXPECT_EQ(waiting.data->receiverPublicKey, std::optional<std::string>(receiverKey));
  ASSERT_TRUE(sender.putKeyProcessingExchangeSession(id, "PROCESSING").data);
  auto keyed = sender.putKeyofExchangingSession(id, "KEY_EXCHANGING", "ZGVr", "Y3Q=");
  ASSERT_TRUE(keyed.data) << (keyed.error ? keyed.error->debugDescription() : "");

  auto seen = receiver.queryKeyExchangeSession(id, std::nullopt);
  ASSERT_TRUE(seen.data);
  EXPECT_EQ(seen.data->status, KeyExchangeStatus::keyExchanging);
  EXPECT_EQ(seen.data->dekEncap, std::optional<std::string>("ZGVr"));
  EXPECT_EQ(seen.data->cipherText, std::optional<std::string>("Y3Q="));

  const DataTransfer payload{"Photos", {Bytes{1, 2, 3}}, SecureBytes(32, 7)};
  const auto text = payload.toJSONText();
  const std::string half1(text.begin(), text.begin() + text.size() / 2), half2(text.begin() + text.size() / 2, text.end());
  for (std::int64_t i = 1; i <= 2; ++i) {
    auto posted = sender.postTransferDataExchangeSession(id, senderSession.userId, ExchangeType::myVaultList,
                                                         base64Encode(asBytes(i == 1 ? half1 : half2)), "c2FsdA==", "c",
                                                         std::nullopt, i, 2, KeyExchangeStatus::new_);
    ASSERT_TRUE(posted.data) << (posted.error ? posted.error->debugDescription() : "");
    EXPECT_EQ(posted.data->totalPackages, 2);
  }

  auto packages = receiver.queryDataExchangeSessions(id, DataExchangeStatus::new_, 0);
  ASSERT_TRUE(packages.data) << (packages.error ? packages.error->debugDescription() : "");
  ASSERT_EQ(packages.data->size(), 2u);
  std::string joined;
  for (const auto& p : *packages.data) {
    const auto bytes = base64Decode(p.dataEncrypted);
    ASSERT_TRUE(bytes);
    joined.append(bytes->begin(), bytes->end());
    auto ack = receiver.updateDataExchangeSession(p.id, DataExchangeStatus::completed, id);
    ASSERT_TRUE(ack.data) << (ack.error ? ack.error->debugDescription() : "");
    EXPECT_EQ(ack.data->status, DataExchangeStatus::completed);
  }
  auto received = DataTransfer::fromJSONText(joined);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->vaultSeed, payload.vaultSeed);
  EXPECT_TRUE(receiver.queryDataExchangeSessions(id, DataExchangeStatus::new_, 2).data->empty());

  auto closed = receiver.updateKeyExchangeSession(id, KeyExchangeStatus::completed);
  ASSERT_TRUE(closed.data) << (closed.error ? closed.error->debugDescription() : "");
  EXPECT_EQ(closed.data->status, KeyExchangeStatus::completed);
  auto late = receiver.updateKeyExchangeSession(id, KeyExchangeStatus::cancelled);
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->statusCode, std::optional<std::int64_t>(409));
}
