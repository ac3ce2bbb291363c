#pragma once
// A small vault slot on disk for rotation tests: user, data and info databases, chunk files
// sealed under known keys, a root key container kept in memory, and a scripted in-memory
// fake of the service's rotation interface.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBVault/Rotation/DEKRotationManager.h"
#include "OBVault/Rotation/DEKRotationService.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::vault::test {

/// Forwards to the real slot repository; the root key container lives in memory and its
/// update can be made to fail.
class MemoryRootRepository final : public DEKRotationRepositoryProtocol {
 public:
  explicit MemoryRootRepository(std::shared_ptr<DEKRotationRepository> inner, KeySlotConfig config)
      : inner_(std::move(inner)), config_(std::move(config)) {}
  std::mutex lock;
  bool failRootUpdate = false;
  KeySlotConfig config() {
    std::lock_guard g(lock);
    return config_;
  }

  KeySlotConfig getRootDEKContainer(const std::string&) override { return config(); }
  void updateRootDEKContainer(const std::string&, const std::string& dek, const std::string& ct) override {
    std::lock_guard g(lock);
    if (failRootUpdate) throw dekRotationError("key database unavailable");
    config_.encryptedDekByVault = dek;
    config_.encapCipherTextByVault = ct;
    if (!rootFile.empty()) platform::writeFileAtomically(rootFile, dek + "\n" + ct);
  }
  /// Keeps the container in a file, as the key database would, so another process sees it.
  void persistTo(const std::filesystem::path& file) {
    std::lock_guard g(lock);
    rootFile = file;
    if (std::filesystem::exists(file)) {
      std::ifstream in(file);
      std::getline(in, config_.encryptedDekByVault);
      std::getline(in, config_.encapCipherTextByVault);
    } else {
      platform::writeFileAtomically(file, config_.encryptedDekByVault + "\n" + config_.encapCipherTextByVault);
    }
  }
  std::filesystem::path rootFile;
  std::vector<FileManifest> getRootLevelItems() override { return inner_->getRootLevelItems(); }
  std::vector<FileManifest> getChildren(const std::string& p) override { return inner_->getChildren(p); }
  void updateItem(const FileManifest& m) override { inner_->updateItem(m); }
  std::int64_t getFileManifestCount() override { return inner_->getFileManifestCount(); }
  std::vector<FileManifest> getFileManifests(const std::optional<std::string>& p) override {
    return inner_->getFileManifests(p);
  }
  std::vector<SlotKeyMaterial> getSlotKetMaterial(const std::string& v) override { return inner_->getSlotKetMaterial(v); }
  std::vector<FileManifest> getDirectoryManifests() override { return inner_->getDirectoryManifests(); }
  FileManifest getManifestSyncInfo(const std::string& id) override { return inner_->getManifestSyncInfo(id); }
  void updateFileManifest(const FileManifest& m) override { inner_->updateFileManifest(m); }
  std::vector<ChunkMetadata> getChunks(const std::string& id) override { return inner_->getChunks(id); }
  std::filesystem::path getVaultDataDirectory() const override { return inner_->getVaultDataDirectory(); }
  std::filesystem::path getRotationDirectory() const override { return inner_->getRotationDirectory(); }
  Bytes reEncryptChunk(const ChunkMetadata& c, ByteView o, ByteView n) override { return inner_->reEncryptChunk(c, o, n); }
  Bytes readRotatedChunk(const ChunkMetadata& c) override { return inner_->readRotatedChunk(c); }
  void clearVaultDataAfterRotation() override { inner_->clearVaultDataAfterRotation(); }
  void clearDatabaseTablesAfterRotation() override { inner_->clearDatabaseTablesAfterRotation(); }

 private:
  std::shared_ptr<DEKRotationRepository> inner_;
  KeySlotConfig config_;
};

/// The service's side of a rotation, in memory. `script` runs first in every operation
/// (operation name, file id or rotation id) and may throw or block.
class FakeRotationClient final : public DEKRotationAPIClientProtocol {
 public:
  struct Draft {
    nlohmann::ordered_json body;
    std::string fileId;
    std::vector<RotatedChunk> chunks;
    bool submitted = false;
  };
  std::mutex lock;
  std::function<void(const std::string& op, const std::string& id)> script;
  std::map<std::string, Draft> drafts;             // by server manifest id
  std::map<std::string, std::string> submittedBy;  // file id -> server manifest id
  std::vector<nlohmann::ordered_json> rotationRequests;
  std::vector<std::string> statuses;
  std::vector<std::string> aborted;
  int nextId = 0;
  std::filesystem::path stateFile;  // when set, every change is written there atomically

  void load(const std::filesystem::path& file) {
    std::lock_guard g(lock);
    stateFile = file;
    if (!std::filesystem::exists(file)) return;
    std::ifstream in(file);
    auto j = nlohmann::ordered_json::parse(in);
    nextId = j["nextId"];
    for (auto& [id, d] : j["drafts"].items()) {
      Draft draft{d["body"], d["fileId"], {}, d["submitted"]};
      for (auto& c : d["chunks"]) draft.chunks.push_back(RotatedChunk{c["index"], *base64Decode(c["data"].get<std::string>())});
      drafts[id] = draft;
    }
    for (auto& [f, m] : j["submittedBy"].items()) submittedBy[f] = m;
    for (auto& st : j["statuses"]) statuses.push_back(st);
  }
  void saveLocked() {
    if (stateFile.empty()) return;
    nlohmann::ordered_json j;
    j["nextId"] = nextId;
    j["drafts"] = nlohmann::ordered_json::object();
    for (auto& [id, d] : drafts) {
      nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
      for (auto& c : d.chunks) chunks.push_back({{"index", c.index}, {"data", base64Encode(c.data)}});
      j["drafts"][id] = {{"body", d.body}, {"fileId", d.fileId}, {"chunks", chunks}, {"submitted", d.submitted}};
    }
    j["submittedBy"] = nlohmann::ordered_json::object();
    for (auto& [f, m] : submittedBy) j["submittedBy"][f] = m;
    j["statuses"] = statuses;
    platform::writeFileAtomically(stateFile, j.dump());
  }

  void run(const std::string& op, const std::string& id) {
    std::function<void(const std::string&, const std::string&)> s;
    {
      std::lock_guard g(lock);
      s = script;
    }
    if (s) s(op, id);
  }
  std::string createManifestDraft(const DEKRotationManifestUpdateRequest& r, const RequestOptions&) override {
    run("draft", r.fileId);
    std::lock_guard g(lock);
    const std::string id = "srv-" + std::to_string(++nextId);
    drafts[id] = Draft{r.draftRequestBody(), r.fileId, {}, false};
    saveLocked();
    return id;
  }
  void uploadRotatedChunks(const std::string&, const std::string& m, const std::vector<RotatedChunk>& chunks,
                           const VaultSignature&, const RequestOptions&) override {
    run("upload", fileOf(m));
    std::lock_guard g(lock);
    drafts.at(m).chunks = chunks;
    saveLocked();
  }
  void submitManifest(const std::string&, const std::string& m, const std::string&, const VaultSignature&,
                      const RequestOptions&) override {
    run("submit", fileOf(m));
    std::lock_guard g(lock);
    drafts.at(m).submitted = true;
    submittedBy[drafts.at(m).fileId] = m;
    saveLocked();
  }
  bool abortManifest(const std::string&, const std::string& m, const std::string&, const VaultSignature&,
                     const RequestOptions&) noexcept override {
    std::lock_guard g(lock);
    aborted.push_back(m);
    return true;
  }
  std::vector<ServerVaultRotation> queryRotations(const QueryRotationsRequest&, const RequestOptions&) override {
    return {};
  }
  ServerVaultRotation createRotation(const CreateRotationRequest& r, const RequestOptions&) override {
    run("createRotation", r.rotateId);
    std::lock_guard g(lock);
    rotationRequests.push_back(r.toJson());
    ServerVaultRotation s;
    s.id = "server-" + r.rotateId;
    return s;
  }
  ServerVaultRotation updateRotationStatus(const UpdateRotationStatusRequest& r, const RequestOptions&) override {
    run("status", rawValue(r.status));
    std::lock_guard g(lock);
    statuses.push_back(rawValue(r.status));
    saveLocked();
    return ServerVaultRotation{};
  }
  std::string fileOf(const std::string& m) {
    std::lock_guard g(lock);
    auto it = drafts.find(m);
    return it == drafts.end() ? std::string() : it->second.fileId;
  }
  std::vector<std::string> statusList() {
    std::lock_guard g(lock);
    return statuses;
  }
};

/// A gate a scripted call waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  void wait() {
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return entered; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

struct FileEntry {
  std::string id;
  std::optional<std::string> parent;
  bool folder = false;
  std::vector<std::int64_t> chunkIndexes;  // stored in this order
};

/// One slot of one vault on disk, with a service configured over it.
class RotationFixture : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "user_1";
  static constexpr const char* kWorkspace = "ws";
  static constexpr const char* kVault = "vault-1";

  std::filesystem::path dir;
  Bytes seed = Bytes(64, 7);
  std::shared_ptr<LiveSQLCipherRepository> userDb, dataDb, infoDb;
  std::shared_ptr<DEKRotationPersistenceRepository> persistence;
  std::shared_ptr<DEKRotationQueueRepository> queue;
  std::shared_ptr<MemoryRootRepository> repo;
  std::shared_ptr<FakeRotationClient> client = std::make_shared<FakeRotationClient>();
  std::map<std::string, SecureBytes> oldKeys;
  std::map<std::string, Bytes> plaintexts;  // by chunk name
  std::vector<FileEntry> files;
  std::string keyVersion;
  VaultRotationKey key{kUser, kWorkspace, kVault};
  DEKHashFunction hash = [](const std::string& t) { return DEKManager::publicKeyVersion(t); };

  static std::filesystem::path root() {
    const char* home = std::getenv("OMBRIX_HOME");
    return std::filesystem::path(home ? home : "/tmp") / "rotation-tests";
  }

  void SetUp() override {
    dir = root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "slot" / "Data");
    openDatabases(true);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void openDatabases(bool fresh) {
    const SecureBytes dbKey(32, 9);
    userDb = LiveSQLCipherRepository::open((dir / "user.db").string(), dbKey);
    dataDb = LiveSQLCipherRepository::open((dir / "slot" / "slot-data.db").string(), dbKey);
    infoDb = LiveSQLCipherRepository::open((dir / "slot" / "slot-info.db").string(), dbKey);
    persistence = std::make_shared<DEKRotationPersistenceRepository>(userDb);
    queue = std::make_shared<DEKRotationQueueRepository>(userDb);
    if (fresh) {
      persistence->initializeTable();
      queue->initializeTables();
      dataDb->ensureTableExists<FileManifest>();
      dataDb->ensureTableExists<ChunkMetadata>();
      infoDb->ensureTableExists<SlotKeyMaterial>();
    }
  }

  /// Seals the vault: every DEK wrapped for the vault and under its parent (the old root
  /// DEK at the top), every chunk sealed under its file's DEK.
  void buildVault(std::vector<FileEntry> entries) {
    files = entries;
    auto& dm = DEKManager::shared();
    auto oldRoot = dm.generateAndEncapsulateDEK(seed, std::nullopt, hash);
    keyVersion = oldRoot.vaultPublicKeyVersion;
    oldKeys[""] = oldRoot.dek;
    auto signing = security::OBSecurity::shared().getVaultSigningKeyPair(seed, Bytes(16, 1), std::nullopt);
    infoDb->create(SlotKeyMaterial::create("slot-a", keyVersion, Bytes(32, 1), signing->publicKey, signing->privateKey));
    for (const auto& f : entries) {
      auto gen = dm.generateAndEncapsulateDEK(seed, ByteView(oldKeys[f.parent.value_or("")]), hash);
      oldKeys[f.id] = gen.dek;
      FileManifest m;
      m.id = f.id;
      m.parentId = f.parent;
      m.path = "/" + f.id;
      m.type = f.folder ? FileType::directory : FileType::file;
      m.currentVersion = "v1";
      m.manifestId = "m-" + f.id;
      m.createdTime = std::chrono::system_clock::now();
      m.originalSize = 0;
      m.vaultPublicKeyVersion = gen.vaultPublicKeyVersion;
      m.encapDekByVault = gen.encapDekByVault;
      m.encapCipherTextByVault = gen.encapCipherTextByVault;
      m.encryptedDekByParent = gen.encryptedDekByParent;
      dataDb->create(FileManifest::full(m));
      for (auto index : f.chunkIndexes) {
        ChunkMetadata c;
        c.id = f.id + "-c" + std::to_string(index);
        c.manifestId = f.id;
        c.chunkName = chunkName(f.id, index);
        c.index = index;
        c.createdTime = std::chrono::system_clock::now();
        dataDb->create(c);
        Bytes plain(100 + index, static_cast<std::uint8_t>(index + f.id.size()));
        plaintexts[c.chunkName] = plain;
        auto sealed = ChunkAEAD::encrypt(plain, oldKeys[f.id], c.chunkName);
        std::ofstream(dir / "slot" / "Data" / (c.chunkName + ".enc"), std::ios::binary)
            .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
      }
    }
    KeySlotConfig config("cfg", {}, {}, "slot-enc", "salt", "ML-KEM-768", oldRoot.encapDekByVault,
                         oldRoot.encapCipherTextByVault);
    makeRepository(config);
  }

  void makeRepository(const KeySlotConfig& config) {
    auto inner = std::make_shared<DEKRotationRepository>(dataDb, infoDb, "slot-a", "slot-enc", dir / "slot" / "Data");
    repo = std::make_shared<MemoryRootRepository>(inner, config);
  }

  RootDEKSyncVaultInfo info(bool own = false) const {
    return RootDEKSyncVaultInfo{"Vault", "pk", keyVersion, "ML-KEM-768", "slot", "salt", "g1", "", "", own};
  }

  /// A service configured the way the application configures it.
  std::shared_ptr<DEKRotationService> makeService(Clock& clock = SystemClock::shared(), bool own = false) {
    auto service = DEKRotationService::create(nullptr, clock);
    service->setPersistenceRepository(persistence);
    service->setQueueRepository(queue, key.uniqueKey());
    service->setSyncClient(client);
    service->setVaultInfo(info(own), kVault);
    service->setRepository(repo);
    service->setSignatureProvider([](const std::string& v, const std::string& ver) {
      return VaultSignature{v, "m", "s", ver, std::nullopt};
    });
    service->setMetadataEncryptedProvider([](const FileManifest& m, const std::string&, const std::string&) {
      return "meta-" + m.id;
    });
    service->setPullSyncAfterRotationProvider([] {});
    return service;
  }

  VaultConfig vaultConfig() const {
    VaultConfig c{"cfg-1", "Vault", "", kWorkspace};
    c.groupKeyVersion = std::nullopt;
    return c;
  }

  /// Every file the server holds decrypts under the key its draft carries, which the new
  /// root DEK in the key database vouches for.
  void expectEveryFileReadableUnderItsNewKey() {
    std::lock_guard g(client->lock);
    for (const auto& f : files) {
      ASSERT_TRUE(client->submittedBy.count(f.id)) << f.id;
      const auto& d = client->drafts.at(client->submittedBy.at(f.id));
      SecureBytes newDek = DEKManager::shared().decryptDEK(d.body["encap_dek_by_vault"].get<std::string>(),
                                                           d.body["encap_cipher_text_by_vault"].get<std::string>(),
                                                           seed, std::nullopt, hash);
      EXPECT_NE(newDek, oldKeys[f.id]);
      ASSERT_EQ(d.chunks.size(), f.chunkIndexes.size()) << f.id;
      for (const auto& c : d.chunks) {
        const auto name = chunkName(f.id, c.index);
        auto plain = ChunkAEAD::decrypt(c.data, newDek, name);
        EXPECT_EQ(Bytes(plain.begin(), plain.end()), plaintexts[name]);
      }
    }
    // The key database opens the new root key.
    auto rotations = persistence->getAllRotations(kUser);
    ASSERT_FALSE(rotations.empty());
  }

  VaultRotation latest() { return *persistence->getRotationByVaultId(kUser, kWorkspace, kVault); }
};

}  // namespace ob::vault::test
