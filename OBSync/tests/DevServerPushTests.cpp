// The push cycle against the local development service: a real slot database, the personal
// vault context with its keys, and the user's signing key. Folders reach the service parent
// first, an empty file follows them, a deletion replaces the file's current version, a row
// without a type stays local.
#include <gtest/gtest.h>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBSync/Context/MyVaultContext.h"
#include "OBSync/tests/PushLoopTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"

namespace {

using namespace ob;
using ob::devserver::test::json;
using ob::devserver::test::Session;

// The personal context, counting how often a push clears its out-of-quota state.
class CountingContext final : public VaultContextProtocol {
 public:
  explicit CountingContext(std::shared_ptr<MyVaultContext> inner) : inner_(std::move(inner)) {}
  int quotaClears = 0;

  sync::VaultType vaultType() const override { return inner_->vaultType(); }
  const std::string& vaultId() const override { return inner_->vaultId(); }
  const std::string& userId() const override { return inner_->userId(); }
  const std::string& vaultName() const override { return inner_->vaultName(); }
  const std::string& slotName() const override { return inner_->slotName(); }
  std::optional<network::VaultSignature> generateSignature(std::stop_token stop) override {
    return inner_->generateSignature(stop);
  }
  std::optional<DecryptedMetadata> decryptMetadata(const std::string& text, const ManifestChangeRecord& change,
                                                   SQLCipherRepositoryProtocol* data, SQLCipherRepositoryProtocol* info,
                                                   std::stop_token stop) override {
    return inner_->decryptMetadata(text, change, data, info, stop);
  }
  std::optional<std::string> encryptMetadata(const FileMetadata& metadata, const FileManifest& row,
                                             std::stop_token stop) override {
    return inner_->encryptMetadata(metadata, row, stop);
  }
  bool handleOutOfQuotaError(const std::optional<Bytes>& body) override { return inner_->handleOutOfQuotaError(body); }
  void clearOutOfQuotaStatus() override {
    ++quotaClears;
    inner_->clearOutOfQuotaStatus();
  }
  std::optional<std::string> receiverKeyVersion() const override { return inner_->receiverKeyVersion(); }
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp since, std::int64_t limit,
                                                            ManifestChangeBatchSource& client,
                                                            const std::optional<network::RequestOptions>& options,
                                                            std::stop_token stop) override {
    return inner_->fetchRemoteChangesBatch(since, limit, client, options, stop);
  }
  std::string resolveParentId(const FileManifest& row) override { return inner_->resolveParentId(row); }

 private:
  std::shared_ptr<MyVaultContext> inner_;
};

class DevServerPush : public security::test::SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    SecurityEnvironmentTest::SetUp();
    ASSERT_TRUE(security::OBSecurity::shared().generateUserSeedAndStore("user-1"));
    platform::UserDefaults::setStandard(std::make_shared<platform::UserDefaults>(folder.path() / "defaults.json"));
    vaultId = devserver::test::createVault(alice);
    network = network::OBNetwork::withAuthentication(std::make_shared<ob::test::FixedTokenAuth>(alice.tokens.access));
    client = sync::ManifestAPIClientFactory::createMyVaultClient(network, server.baseUrl() + "/desktop/v1/");

    info = LiveSQLCipherRepository::open((folder.path() / "slot-info.db").string(), ob::testing::slotTestKey());
    SlotDatabaseProvider::initializeInfoSchema_v2(*info);
    MyVaultContextEnvironment env;
    env.clock = &clock;
    context = std::make_shared<MyVaultContext>(vaultId, "user-1", "Vault", "slot-1", seed, info, false, env);
    info->create(SlotKeyMaterial::create("slot-1", context->currentKeyVersion(), SecureString(""), "",
                                         SecureString("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=")));

    sync::SyncEngineEnvironment engineEnv;
    engineEnv.mainQueue = &main;
    engineEnv.clock = &clock;
    engineEnv.executor = &executor;
    engineEnv.authService = std::make_shared<ob::test::FixedTokenAuth>(alice.tokens.access);
    engine = sync::SyncEngine::create(engineEnv);
    // File Provider signals are counted here rather than written for another process.
    engine->onFileProviderSignalNeeded = [this](const std::vector<std::string>&) { ++fileProviderSignals; };
    engine->setRepositories(slot.repo, info);
    engine->setVaultContext(std::optional<std::string>(vaultId), std::optional<std::string>("user-1"),
                            std::optional<std::string>("Vault"), std::optional<std::string>("slot-1"));
    engine->setManifestAPIClient(client);
    counting = std::make_shared<CountingContext>(context);
    engine->setVaultContext(std::static_pointer_cast<VaultContextProtocol>(counting));
    main.drain();
  }
  void TearDown() override {
    engine.reset();
    platform::UserDefaults::setStandard(nullptr);
    SecurityEnvironmentTest::TearDown();
  }

  // A row whose DEK is wrapped for the vault's current key, as the file-system side writes it.
  FileManifest row(const std::string& id, std::optional<std::string> parent, std::optional<FileType> type,
                   FileStatus status = FileStatus::active) {
    const auto publicKey = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768").publicKey;
    auto wrapped = Crypto::encapsulate(publicKey, "ml-kem-768");
    FileManifest m;
    m.id = id;
    m.parentId = std::move(parent);
    m.path = id;
    m.type = type;
    m.status = status;
    m.fileName = id;
    m.currentVersion = "V0";
    m.createdTime = clock.wallNow();
    m.originalSize = 0;
    m.vaultPublicKeyVersion = context->currentKeyVersion();
    m.encapCipherTextByVault = base64Encode(wrapped.ciphertext);
    m.encapDekByVault = base64Encode(AESCBindgen::encrypt(SecureBytes(32, 0x42), wrapped.sharedSecret));
    return FileManifest::full(m);
  }

  bool push() {
    const bool ok = engine->performPushSync(network::RequestOptions(alice.workspace, alice.organization), {});
    main.drain();
    return ok;
  }

  std::map<std::string, sync::ManifestRecordDTO> serverRecords() {
    auto sig = context->generateSignature();
    EXPECT_TRUE(sig);
    auto changes = client->manifestsByVersionChange({{vaultId, "", ""}, *sig, 100, 0}, R"({"source":"test"})",
                                                    network::RequestOptions(alice.workspace, alice.organization));
    EXPECT_TRUE(changes.data);
    std::map<std::string, sync::ManifestRecordDTO> out;
    if (changes.data) {
      for (const auto& r : changes.data->items) out[r.fileId.value_or("")] = r;
    }
    return out;
  }

  TempFolder folder;
  devserver::testing::DevServerProcess server{{"--auto-sign-in"}};
  Session alice{server.baseUrl()};
  std::string vaultId;
  std::shared_ptr<network::OBNetwork> network;
  std::shared_ptr<sync::ManifestAPIProtocol> client;
  std::shared_ptr<LiveSQLCipherRepository> info;
  const SecureBytes seed = SecureBytes(64, 0x21);
  ManualClock clock;
  ManualMainQueue main;
  ob::testing::ManualExecutor executor;
  ob::testing::SlotDataFixture slot;
  std::shared_ptr<MyVaultContext> context;
  std::shared_ptr<CountingContext> counting;
  std::shared_ptr<sync::SyncEngine> engine;
  int fileProviderSignals = 0;
};

TEST_F(DevServerPush, FolderTreeDeletionAndUntypedRow) {
  // A file the service already holds, deleted on this device.
  sync::ManifestDraftCreateRequestDTO draft;
  draft.parentId = "ROOT";
  draft.vaultId = vaultId;
  draft.fileId = "file-1";
  draft.encryptAlgorithm = "AES-256";
  draft.metadataEncrypted = "bWV0YQ==";
  draft.vaultPublicKey = "cGs=";
  draft.vaultPublicKeyVersion = "vk1";
  draft.encapAlgorithm = "ML-KEM-768";
  draft.encapDekByVault = "ZGVr";
  draft.encapCipherTextByVault = "Y3Q=";
  draft.signature = *context->generateSignature();
  draft.reason = "upload";
  const network::RequestOptions options(alice.workspace, alice.organization);
  auto created = client->createDraft(draft, options);
  ASSERT_TRUE(created.data);
  ASSERT_TRUE(client->submitManifest({vaultId, created.data->manifestId, *created.data->versionId, "ACTIVE",
                                      draft.signature, "upload", std::nullopt, std::nullopt, "file-1"},
                                     options)
                  .isSuccess());

  auto child = row("dir-b", "dir-a", FileType::directory);
  auto parent = row("dir-a", "ROOT", FileType::directory);
  parent.createdTime = child.createdTime.value() - std::chrono::seconds(10);
  auto gone = row("file-1", "ROOT", FileType::file, FileStatus::deleted);
  gone.currentVersion = *created.data->versionId;
  auto empty = row("empty", "dir-b", FileType::file);  // no chunks: straight to the submit
  for (const auto& r : {child, parent, gone, empty, row("untyped", "ROOT", std::nullopt)}) slot.repo->create(r);

  ASSERT_TRUE(push());

  auto records = serverRecords();
  for (const char* id : {"dir-a", "dir-b", "empty"}) {
    ASSERT_TRUE(records.count(id)) << id;
    const auto stored = slot.item(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isSync) << id;
    EXPECT_EQ(stored->manifestId, records[id].manifestId) << id;
    EXPECT_EQ(records[id].versionId, stored->currentVersion) << id;
    EXPECT_EQ(stored->previousVersion, "V0") << id;
    EXPECT_EQ(records[id].status, "ACTIVE") << id;
    EXPECT_TRUE(records[id].userSigning) << id;
  }
  ASSERT_TRUE(records.count("file-1"));
  EXPECT_EQ(records["file-1"].status, "DELETED");
  EXPECT_NE(records["file-1"].versionId, created.data->versionId);
  EXPECT_FALSE(slot.item("file-1"));
  EXPECT_EQ(counting->quotaClears, 1);  // the one file, not the folders or the deletion
  EXPECT_FALSE(records.count("untyped"));
  EXPECT_FALSE(slot.item("untyped")->isSync);

  // Nothing left for the service: a second cycle sends nothing new.
  const auto before = serverRecords().size();
  EXPECT_TRUE(push());
  EXPECT_EQ(serverRecords().size(), before);
}

}  // namespace
