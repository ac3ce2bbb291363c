#include "tests/device/SyncDevice.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/testing/FixedTokenAuth.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Context/MyVaultContext.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Exchange/DataTransfer.h"
#include "OBSync/Exchange/OBExchainService.h"
#include "OBSync/Registry/OBSyncService.h"
#include "OBSync/Staging/ChunkStagingCommitter.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/ItemChange.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "Platform/Defaults/UserDefaults.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "devserver/tests/TestClient.h"

namespace ob::testing::device {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr const char* kSlotName = "slot-1";
constexpr const char* kKem = "ml-kem-768";

// Secret Service item names of this device.
constexpr const char* kTokenItem = "sync-device.access-token";
constexpr const char* kDatabaseKeyItem = "sync-device.database-key";
constexpr const char* kVaultSeedItem = "sync-device.vault-seed";
constexpr const char* kSlotSigningItem = "sync-device.slot-signing-key";
constexpr const char* kExchangeSeedItem = "sync-device.exchange-seed";

security::OBSecurity& keychain() { return security::OBSecurity::shared(); }

SecureBytes randomBytes(std::size_t n) {
  SecureBytes out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
  return out;
}

SecureBytes storedSecret(const char* item) {
  auto value = keychain().retrieveStoredData(item);
  if (!value) throw std::runtime_error(std::string("missing secret ") + item);
  return std::move(*value);
}

// Key material passes through plain strings and byte vectors on its way into the sealed
// package; they are wiped as soon as they are done with.
void wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }
void wipe(Bytes& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }
void wipeSecrets(json& slot) {
  for (const char* key : {"slot_signing_key", "user_seed"}) {
    if (slot.contains(key) && slot[key].is_string()) wipe(slot[key].get_ref<std::string&>());
  }
}

std::string textOf(ByteView b) { return std::string(b.begin(), b.end()); }
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

json readJSON(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return json::object();
  return json::parse(in, nullptr, false);
}

void writeJSON(const fs::path& p, const json& value) {
  const fs::path temp = p.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << value.dump(2);
  }
  fs::rename(temp, p);
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream in(path);
  std::string piece;
  while (std::getline(in, piece, '/')) {
    if (!piece.empty()) out.push_back(piece);
  }
  if (out.empty()) throw std::invalid_argument("empty path");
  return out;
}

// The test's own minimal service client for what the application's sign-in does through a
// browser: the development service signs the user in at once.
struct Account {
  std::string base, token, userId, workspace, organization, deviceId;
  std::vector<std::string> headers() const {
    return {"Authorization: Bearer " + token, "Content-Type: application/json",
            "X-Device-Info: {\"di\":\"" + deviceId + "\",\"ii\":\"install-" + deviceId + "\"}",
            "X-Workspace-ID: " + workspace, "X-Organization-ID: " + organization};
  }
  devserver::test::HttpResult call(const std::string& method, const std::string& path, const json& body) const {
    return devserver::test::http(method, base + "/desktop/v1" + path, body.dump(), headers());
  }
};

}  // namespace

std::string sha256Hex(ByteView data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return hexEncodedString(ByteView(digest, sizeof digest));
}

Bytes contentPattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9) + (i >> 16) * 7);
  return b;
}

std::string commitCheckpointName(int step, std::size_t index) {
  static const char* names[] = {"intentWritten", "movedAside", "movedIn", "rowsWritten", "asideRemoved"};
  const char* name = step >= 0 && step < 5 ? names[step] : "unknown";
  return std::string("commit-") + name + "-" + std::to_string(index);
}

// Everything an operation opens; made on demand, closed with the device.
struct SyncDevice::State {
  json config;  // device.json
  fs::path home;
  ManualMainQueue main;
  ManualClock fpClock;
  std::function<void(std::string_view)> checkpoint;

  // The mount's side.
  std::unique_ptr<fileprovider::RuntimeSecretStore> secrets;
  std::unique_ptr<fileprovider::SQLCipherKeychainHelper> helper;
  std::unique_ptr<fileprovider::VaultKeyManager> keyManager;
  std::shared_ptr<fileprovider::FileProviderExtension> extension;
  // The engine's side.
  std::shared_ptr<LiveSQLCipherRepository> data, info;
  std::shared_ptr<MyVaultContext> context;
  std::shared_ptr<sync::SyncEngine> engine;
  std::shared_ptr<platform::UserDefaults> defaults;

  fs::path slotDirectory() const { return home / "vault" / kSlotName; }
  fs::path dataDirectory() const { return slotDirectory() / "Data"; }
  void save() const { writeJSON(home / "device.json", config); }

  Account account() const {
    Account a;
    a.base = config.value("base_url", "");
    a.token = textOf(storedSecret(kTokenItem));
    a.userId = config.value("user_id", "");
    a.workspace = config.value("workspace", "");
    a.organization = config.value("organization", "");
    a.deviceId = config.value("device_id", "");
    return a;
  }
  network::RequestOptions options() const {
    return network::RequestOptions(config.value("workspace", ""), config.value("organization", std::string()));
  }
  std::shared_ptr<network::OBNetwork> pipeline() const {
    return network::OBNetwork::withAuthentication(std::make_shared<ob::test::FixedTokenAuth>(account().token));
  }
  KeySlotConfig rootKey() const {
    const auto& r = config.at("root_key");
    return KeySlotConfig("root-" + config.value("vault_id", ""), KeySlotConfig::storedTimestamp(),
                         KeySlotConfig::storedTimestamp(), r.value("slot", ""), "", kKem,
                         r.value("encrypted_dek_by_vault", ""), r.value("encap_ciphertext_by_vault", ""));
  }
  std::string domainIdentifier() const {
    return std::string(fileprovider::vaultDomainPrefix) + config.value("user_id", "") + "." +
           config.value("workspace", "") + "." + config.value("vault_name", "") + ".0123456789abcdef." + kSlotName +
           "." + config.value("vault_id", "");
  }

  // The slot databases and info rows a device keeps for its vault.
  void openDatabases() {
    if (data) return;
    const auto key = storedSecret(kDatabaseKeyItem);
    fs::create_directories(dataDirectory());
    data = LiveSQLCipherRepository::open((slotDirectory() / fileprovider::slotDataFileName).string(), key);
    SlotDatabaseProvider::initializeDataSchema_v2(*data);
    info = LiveSQLCipherRepository::open((slotDirectory() / "slot-info.db").string(), key);
    SlotDatabaseProvider::initializeInfoSchema_v2(*info);
  }

  fileprovider::FileProviderExtension& mount() {
    if (extension) return *extension;
    openDatabases();
    secrets = std::make_unique<fileprovider::RuntimeSecretStore>();
    helper = std::make_unique<fileprovider::SQLCipherKeychainHelper>();
    keyManager = std::make_unique<fileprovider::VaultKeyManager>(fpClock, *helper);
    fileprovider::ExtensionEnvironment e;
    e.clock = &fpClock;
    e.secrets = secrets.get();
    e.keychainHelper = helper.get();
    e.keyManager = keyManager.get();
    e.loadKeyBundle = [](const std::string&) { return std::optional<security::VaultKeyBundle>(); };
    e.deleteKeyBundle = [](const std::string&) {};
    auto groupDefaults = std::make_shared<platform::UserDefaults>(home / "group-defaults.json");
    e.groupDefaults = [groupDefaults] { return groupDefaults; };
    e.vaultType = [](const std::string&, const std::string&, const std::string&) { return std::optional<std::string>(); };
    e.signal = [](const std::vector<std::string>&) {};
    e.keysCleared = [] {};
    e.chunkSize = kChunkSize;
    e.enqueueParentDecoration = [](const std::string& item, const std::string& parent, SQLCipherRepositoryProtocol& r) {
      ParentDecorationManager::enqueue(item, parent, r);
    };
    // Decoy chunk files would only blur what the tests compare.
    e.shouldCreateDecoy = [](SQLCipherRepositoryProtocol&, std::int64_t) { return false; };
    const KeySlotConfig root = rootKey();
    e.rootKeySlot = [root](const fs::path&, const std::string&, const std::string&) {
      return std::make_unique<KeySlotConfig>(root);
    };
    extension = fileprovider::FileProviderExtension::create(fileprovider::DomainIdentity::parse(domainIdentifier()),
                                                            slotDirectory(), e);
    const auto slotRecord = base64DecodeSecure(root.slot);
    const auto applied = extension->applyRuntimeKeys(storedSecret(kDatabaseKeyItem), storedSecret(kVaultSeedItem),
                                                     slotRecord ? *slotRecord : SecureBytes(16, 1));
    if (!applied.ok) throw std::runtime_error("keys not applied: " + applied.message);
    return *extension;
  }

  // Chunk rows of new files reach the database through the mount's queue.
  void flushMount() {
    if (!extension) return;
    for (int i = 0; i < 100; ++i) {
      auto queue = extension->chunkInsertionQueue();
      if (!queue) return;
      // A batch without rows (an empty file) still has its status to settle: flush once at least.
      queue->flush();
      if (queue->getStatus().pending == 0) return;
    }
    throw std::runtime_error("chunk rows still queued");
  }

  sync::SyncEngine& syncEngine() {
    if (engine) return *engine;
    openDatabases();
    defaults = std::make_shared<platform::UserDefaults>(home / "defaults.json");
    platform::UserDefaults::setStandard(defaults);
    const auto a = account();
    MyVaultContextEnvironment env;
    env.mainQueue = &main;
    env.defaults = defaults;
    const std::string workspace = a.workspace;
    env.workspaceId = [workspace] { return workspace; };
    const KeySlotConfig root = rootKey();
    env.rootDekContainers = [root](const fs::path&, const std::string&) { return std::vector<KeySlotConfig>{root}; };
    const std::string vaultId = config.value("vault_id", ""), vaultName = config.value("vault_name", "");
    context = std::make_shared<MyVaultContext>(vaultId, a.userId, vaultName, kSlotName, storedSecret(kVaultSeedItem),
                                               info, false, env);
    sync::SyncEngineEnvironment engineEnv;
    engineEnv.mainQueue = &main;
    engineEnv.authService = std::make_shared<ob::test::FixedTokenAuth>(a.token);
    engine = sync::SyncEngine::create(engineEnv);
    engine->onFileProviderSignalNeeded = [](const std::vector<std::string>&) {};
    engine->setRepositories(data, info);
    engine->setVaultContext(std::optional<std::string>(vaultId), std::optional<std::string>(a.userId),
                            std::optional<std::string>(vaultName), std::optional<std::string>(kSlotName));
    engine->setEncapSeed(storedSecret(kVaultSeedItem));
    engine->setVaultDataDirectory(dataDirectory());
    engine->setManifestAPIClient(sync::ManifestAPIClientFactory::createMyVaultClient(pipeline(), a.base + "/desktop/v1/"));
    engine->setVaultContext(std::static_pointer_cast<VaultContextProtocol>(context));
    sync::SyncEngine::PullServices services;
    services.scheduleVaultSizeUpdate = [] {};
    services.checkpoint = [this](std::string_view point) {
      if (checkpoint) checkpoint(point);
    };
    engine->setPullServices(services);
    sync::SyncEngine::FilePushHooks pushHooks;  // the engine's own, plus the checkpoint
    pushHooks.checkpoint = [this](std::string_view point) {
      if (checkpoint) checkpoint(point);
    };
    engine->setFilePushHooks(pushHooks);
    main.drain();
    return *engine;
  }

  // The active row at `path`, walking names from the root.
  std::optional<FileManifest> rowAt(const std::string& path) {
    openDatabases();
    const auto pieces = splitPath(path);
    std::optional<std::string> parent;
    std::optional<FileManifest> found;
    for (const auto& name : pieces) {
      found.reset();
      for (const auto& row : activeRows()) {
        if (row.fileName != name) continue;
        const bool atRoot = !parent;
        if (atRoot ? isRootParent(row) : row.parentId == parent) {
          found = row;
          break;
        }
      }
      if (!found) return std::nullopt;
      parent = found->id;
    }
    return found;
  }

  std::vector<FileManifest> activeRows() {
    return data->getAllWithWhere<FileManifest>("status = ?", Bindings{std::string(rawValue(FileStatus::active))});
  }
  bool isRootParent(const FileManifest& row) {
    if (!row.parentId || row.parentId->empty()) return true;
    return !data->get<FileManifest>(*row.parentId).has_value();
  }
  std::string parentIdentifier(const std::string& path) {
    auto pieces = splitPath(path);
    pieces.pop_back();
    if (pieces.empty()) return fileprovider::rootContainerItemIdentifier;
    std::string parentPath;
    for (const auto& p : pieces) parentPath += "/" + p;
    auto parent = rowAt(parentPath);
    if (!parent) throw std::runtime_error("no folder " + parentPath);
    return parent->id;
  }
  std::string pathOf(const FileManifest& row) {
    std::string path = row.fileName.value_or("?");
    auto parent = row.parentId;
    for (int depth = 0; parent && !parent->empty() && depth < 64; ++depth) {
      auto p = data->get<FileManifest>(*parent);
      if (!p) break;
      path = p->fileName.value_or("?") + "/" + path;
      parent = p->parentId;
    }
    return path;
  }
};

SyncDevice::SyncDevice(fs::path home) : home_(std::move(home)), state_(std::make_unique<State>()) {
  fs::create_directories(home_);
  state_->home = home_;
  state_->config = readJSON(home_ / "device.json");
  if (!state_->config.is_object()) state_->config = json::object();
}

SyncDevice::~SyncDevice() {
  if (state_->engine) {
    state_->engine->stopBackgroundSync();
    state_->main.drain();
  }
  state_->engine.reset();
  state_->extension.reset();
  if (state_->data) state_->data->close();
  if (state_->info) state_->info->close();
  platform::UserDefaults::setStandard(nullptr);
}

void SyncDevice::setCheckpoint(std::function<void(std::string_view)> checkpoint) {
  state_->checkpoint = checkpoint;
  if (!checkpoint) {
    sync::ChunkStagingCommitter::setStepHookForTesting({});
    return;
  }
  sync::ChunkStagingCommitter::setStepHookForTesting([checkpoint](sync::ChunkStagingCommitter::Step step, std::size_t i) {
    checkpoint(commitCheckpointName(static_cast<int>(step), i));
  });
}

// ---- Account and vault ----

void SyncDevice::signIn(const std::string& baseUrl, const std::string& email, const std::string& deviceId) {
  using devserver::test::http;
  auto authorized = http("GET", baseUrl + "/v1/oauth/authorize?client_id=ombrix-desktop&response_type=code"
                                          "&redirect_uri=ombrix%3A%2F%2Fauth&scope=openid&state=s1&code_challenge=" +
                                          devserver::test::kRfcChallenge +
                                          "&code_challenge_method=S256&login_hint=" + email);
  if (authorized.status != 302) throw std::runtime_error("sign-in refused: " + std::to_string(authorized.status));
  const auto code = devserver::test::queryValue(authorized.headers["location"], "code");
  auto tokens = http("POST", baseUrl + "/desktop/v1/auth/token",
                     json{{"client_id", "ombrix-desktop"}, {"code", code}, {"code_verifier", devserver::test::kRfcVerifier},
                          {"redirect_uri", "ombrix://auth"}}.dump(),
                     {"Content-Type: application/json"});
  if (tokens.status != 200) throw std::runtime_error("token refused: " + std::to_string(tokens.status));
  const std::string token = tokens.js()["data"][0]["access_token"];
  keychain().storeData(bytesOf(token), kTokenItem);
  auto me = http("GET", baseUrl + "/desktop/v1/me", {},
                 {"Authorization: Bearer " + token, "Content-Type: application/json",
                  "X-Device-Info: {\"di\":\"" + deviceId + "\",\"ii\":\"install-" + deviceId + "\"}"});
  if (me.status != 200) throw std::runtime_error("profile refused: " + std::to_string(me.status));
  const auto profile = me.js()["data"][0];
  auto& c = state_->config;
  c["base_url"] = baseUrl;
  c["email"] = email;
  c["device_id"] = deviceId;
  c["user_id"] = profile["user_id"];
  c["workspace"] = profile["workspaces"][0]["workspace_id"];
  c["organization"] = profile["workspaces"][0]["organization_id"];
  state_->save();
  if (!keychain().retrieveStoredData(kDatabaseKeyItem)) keychain().storeData(randomBytes(32), kDatabaseKeyItem);

  // The device's exchange key: a second device of the user is found by it.
  if (!keychain().retrieveStoredData(kExchangeSeedItem)) keychain().storeData(randomBytes(64), kExchangeSeedItem);
  const auto pair = Crypto::generateEncapsulationKeyFromSeed(storedSecret(kExchangeSeedItem), kKem);
  const std::string publicKey = base64Encode(pair.publicKey);
  auto submitted = state_->account().call(
      "POST", "/user-key",
      json{{"device_id", deviceId}, {"public_key", publicKey}, {"encap_algorithm", kKem},
           {"key_version", DEKManager::publicKeyVersion(publicKey)}, {"signing_public_key", ""}, {"status", "ACTIVE"}});
  if (submitted.status != 200) throw std::runtime_error("device key refused: " + submitted.body);
}

void SyncDevice::createVault(const std::string& vaultName) {
  auto& c = state_->config;
  const auto account = state_->account();
  if (!keychain().generateUserSeedAndStore(account.userId)) throw std::runtime_error("no user seed");
  const SecureBytes seed = randomBytes(64);
  keychain().storeData(seed, kVaultSeedItem);
  keychain().storeData(randomBytes(32), kSlotSigningItem);

  const auto vaultKey = Crypto::generateEncapsulationKeyFromSeed(seed, kKem);
  const std::string publicKey = base64Encode(vaultKey.publicKey);
  const std::string keyVersion = DEKManager::publicKeyVersion(publicKey);
  const auto root = DEKManager::shared().generateAndEncapsulateDEK(seed, std::nullopt, DEKManager::publicKeyVersion);
  const std::string slot = base64Encode(randomBytes(48));
  c["root_key"] = {{"slot", slot},
                   {"encrypted_dek_by_vault", root.encapDekByVault},
                   {"encap_ciphertext_by_vault", root.encapCipherTextByVault}};

  const auto generated = account.call("POST", "/my-vault/gen-id", json{{"device_id", account.deviceId}});
  if (generated.status != 200) throw std::runtime_error("no vault id: " + generated.body);
  const std::string vaultId = generated.js()["data"][0]["id"];
  sync::OBSyncService service(account.base + "/desktop/v1/", state_->pipeline(), {&state_->main, nullptr});
  const sync::VaultSettings settings(true, 15, "AES-256", "RSA-PSS", "SHA-256", "ECDH", "PEM", "password", false, "",
                                     "default", "open_immediately", std::nullopt);
  auto request = sync::OBSyncService::createVaultRequest(
      vaultName, publicKey, base64Encode(randomBytes(16)), "ML-KEM-768", root.encapDekByVault,
      root.encapCipherTextByVault, keyVersion, slot, "g1", settings, base64Encode(randomBytes(32)),
      base64Encode(randomBytes(32)), "create_vault", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, sha256Hex(bytesOf(vaultName)));
  auto created = service.callCreateVault(vaultId, request, state_->options());
  state_->main.drain();
  if (!created.isSuccess()) {
    throw std::runtime_error("vault not registered: " + (created.error ? created.error->debugDescription() : std::string()));
  }
  c["vault_id"] = vaultId;
  c["vault_name"] = vaultName;
  state_->save();
  state_->openDatabases();
  state_->info->create(SlotKeyMaterial::create(kSlotName, keyVersion, SecureString(""), "",
                                               SecureString(base64Encode(storedSecret(kSlotSigningItem)))));
}

std::string SyncDevice::requestVault() {
  const auto account = state_->account();
  const sync::OBExchainService exchange(sync::ExchainDependencies{account.base + "/desktop/v1",
                                                                  [this] { return std::static_pointer_cast<network::AsyncNetworkServiceProtocol>(state_->pipeline()); },
                                                                  nullptr});
  auto opened = exchange.createKeyExchangeSession(account.deviceId, account.userId,
                                                  std::chrono::system_clock::now() + std::chrono::minutes(10));
  if (!opened.data) throw std::runtime_error("no exchange session");
  state_->config["exchange_session"] = opened.data->id;
  state_->save();
  return opened.data->id;
}

int SyncDevice::sendVault() {
  const auto account = state_->account();
  const sync::OBExchainService exchange(sync::ExchainDependencies{account.base + "/desktop/v1",
                                                                  [this] { return std::static_pointer_cast<network::AsyncNetworkServiceProtocol>(state_->pipeline()); },
                                                                  nullptr});
  int sent = 0;
  for (;;) {
    auto waiting = exchange.firstSenderToServer("NEW");
    if (!waiting.data || waiting.data->id.empty()) break;
    const auto& session = *waiting.data;
    const auto receiverKey = base64Decode(session.receiverPublicKey.value_or(""));
    if (!receiverKey || receiverKey->empty()) throw std::runtime_error("session without a device key");
    if (!exchange.putKeyProcessingExchangeSession(session.id, "PROCESSING").data) throw std::runtime_error("session not taken");
    const auto wrap = Crypto::encapsulate(*receiverKey, kKem);
    const SecureBytes transferKey = randomBytes(32);
    const auto wrapped = AESCBindgen::encrypt(transferKey, wrap.sharedSecret);
    if (!exchange.putKeyofExchangingSession(session.id, "KEY_EXCHANGING", base64Encode(wrapped),
                                            base64Encode(wrap.ciphertext))
             .data) {
      throw std::runtime_error("transfer key not stored");
    }
    // The vault: its name, its slot (root-key record and slot signing key, with the user's
    // seed so the new device signs as the same user) and its seed.
    json slot = state_->config.at("root_key");
    slot["vault_id"] = state_->config.value("vault_id", "");
    slot["slot_signing_key"] = base64Encode(storedSecret(kSlotSigningItem));
    slot["user_seed"] = base64Encode(*keychain().getUserSeed(account.userId));
    std::string slotText = slot.dump();
    wipeSecrets(slot);
    sync::DataTransfer payload{state_->config.value("vault_name", ""), {bytesOf(slotText)}, storedSecret(kVaultSeedItem)};
    wipe(slotText);
    const auto text = payload.toJSONText();
    wipe(payload.slotData.front());
    const auto sealed = AESCBindgen::encrypt(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                             transferKey);
    auto posted = exchange.postTransferDataExchangeSession(session.id, account.userId, sync::ExchangeType::myVaultList,
                                                           base64Encode(sealed), "", sha256Hex(sealed), std::nullopt, 1,
                                                           1, sync::KeyExchangeStatus::keyExchanging);
    if (!posted.data) throw std::runtime_error("vault package not posted");
    ++sent;
  }
  return sent;
}

void SyncDevice::receiveVault() {
  auto& c = state_->config;
  const auto account = state_->account();
  const sync::OBExchainService exchange(sync::ExchainDependencies{account.base + "/desktop/v1",
                                                                  [this] { return std::static_pointer_cast<network::AsyncNetworkServiceProtocol>(state_->pipeline()); },
                                                                  nullptr});
  const std::string id = c.value("exchange_session", "");
  auto session = exchange.queryKeyExchangeSession(id, std::nullopt);
  if (!session.data || !session.data->dekEncap || !session.data->cipherText) throw std::runtime_error("no transfer key yet");
  const auto pair = Crypto::generateEncapsulationKeyFromSeed(storedSecret(kExchangeSeedItem), kKem);
  const auto ciphertext = base64Decode(*session.data->cipherText);
  const auto wrapped = base64Decode(*session.data->dekEncap);
  if (!ciphertext || !wrapped) throw std::runtime_error("unreadable transfer key");
  const auto shared = Crypto::decapsulate(*ciphertext, pair.privateKey, kKem);
  const SecureBytes transferKey = AESCBindgen::decrypt(*wrapped, shared);
  auto packages = exchange.queryDataExchangeSessions(id, sync::DataExchangeStatus::new_, 0);
  if (!packages.data || packages.data->empty()) throw std::runtime_error("no vault package");
  for (const auto& package : *packages.data) {
    const auto sealed = base64Decode(package.dataEncrypted);
    if (!sealed) throw std::runtime_error("unreadable package");
    const auto plain = AESCBindgen::decrypt(*sealed, transferKey);
    auto transfer = sync::DataTransfer::fromJSONText(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!transfer || !transfer->isValid()) throw std::runtime_error("unreadable vault transfer");
    std::string slotText = textOf(transfer->slotData.front());
    wipe(transfer->slotData.front());
    auto slot = json::parse(slotText);
    wipe(slotText);
    keychain().storeData(transfer->vaultSeed, kVaultSeedItem);
    const auto signing = base64DecodeSecure(slot.value("slot_signing_key", ""));
    const auto userSeed = base64DecodeSecure(slot.value("user_seed", ""));
    if (!signing || !userSeed) throw std::runtime_error("unreadable slot");
    keychain().storeData(*signing, kSlotSigningItem);
    if (!keychain().updateUserSeed(account.userId, *userSeed)) throw std::runtime_error("user seed not stored");
    c["root_key"] = {{"slot", slot.value("slot", "")},
                     {"encrypted_dek_by_vault", slot.value("encrypted_dek_by_vault", "")},
                     {"encap_ciphertext_by_vault", slot.value("encap_ciphertext_by_vault", "")}};
    c["vault_id"] = slot.value("vault_id", "");
    c["vault_name"] = transfer->vaultName;
    wipeSecrets(slot);
    exchange.updateDataExchangeSession(package.id, sync::DataExchangeStatus::completed, id);
  }
  exchange.updateKeyExchangeSession(id, sync::KeyExchangeStatus::completed);
  c.erase("exchange_session");
  state_->save();
  state_->openDatabases();
  const auto vaultKey = Crypto::generateEncapsulationKeyFromSeed(storedSecret(kVaultSeedItem), kKem);
  state_->info->create(SlotKeyMaterial::create(kSlotName, DEKManager::publicKeyVersion(base64Encode(vaultKey.publicKey)),
                                               SecureString(""), "",
                                               SecureString(base64Encode(storedSecret(kSlotSigningItem)))));
}

// ---- Items ----

void SyncDevice::write(const std::string& path, const Bytes& content) {
  auto& mount = state_->mount();
  const fs::path source = home_ / "write-source.tmp";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  fileprovider::Progress progress;
  const auto pieces = splitPath(path);
  if (auto existing = state_->rowAt(path)) {
    fileprovider::ItemChangeTemplate change{existing->id, pieces.back(), state_->parentIdentifier(path), "public.data"};
    mount.modifyItem(change, fileprovider::changedField::contents, source, progress);
  } else {
    mount.createItem(fileprovider::ItemTemplate{pieces.back(), state_->parentIdentifier(path), "public.data"}, source,
                     progress);
  }
  state_->flushMount();
  fs::remove(source);
}

void SyncDevice::mkdir(const std::string& path) {
  auto& mount = state_->mount();
  if (state_->rowAt(path)) return;
  fileprovider::Progress progress;
  mount.createItem(fileprovider::ItemTemplate{splitPath(path).back(), state_->parentIdentifier(path),
                                              fileprovider::folderContentType},
                   std::nullopt, progress);
}

void SyncDevice::remove(const std::string& path) {
  auto& mount = state_->mount();
  auto row = state_->rowAt(path);
  if (!row) throw std::runtime_error("no item " + path);
  fileprovider::Progress progress;
  mount.deleteItem(row->id, progress);
}

// ---- The device's mount ----

SyncDevice::MountKeys SyncDevice::mountKeys() {
  MountKeys keys;
  keys.domainIdentifier = state_->domainIdentifier();
  keys.userId = state_->config.value("user_id", "");
  keys.vaultName = state_->config.value("vault_name", "");
  keys.slotDirectory = state_->slotDirectory();
  keys.databaseKey = storedSecret(kDatabaseKeyItem);
  keys.vaultSeed = storedSecret(kVaultSeedItem);
  keys.rootKey = std::make_shared<const KeySlotConfig>(state_->rootKey());
  return keys;
}

// (end of section)

std::optional<Bytes> SyncDevice::read(const std::string& path) {
  auto& mount = state_->mount();
  auto row = state_->rowAt(path);
  if (!row || row->type != FileType::file) return std::nullopt;
  fileprovider::Progress progress;
  auto fetched = mount.fetchContents(row->id, progress);
  std::ifstream in(fetched.url, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), {});
  std::error_code ec;
  fs::remove(fetched.url, ec);
  return out;
}

// ---- Sync ----

bool SyncDevice::push() {
  state_->flushMount();
  auto& engine = state_->syncEngine();
  const bool ok = engine.performPushSync(state_->options(), {});
  state_->main.drain();
  return ok;
}

void SyncDevice::pull(int rounds) {
  auto& engine = state_->syncEngine();
  for (int i = 0; i < rounds; ++i) {
    engine.performPullSync(std::string("two-device"), state_->options(), {});
    state_->main.drain();
    engine.pullFilesWaiting(std::string("two-device"), state_->options(), {});
    state_->main.drain();
    const auto waiting = state_->data->getAllWithWhere<FileManifest>(
        "pull_status = ? AND is_sync = 1", Bindings{std::string(rawValue(FileManifestPullStatus::waiting))});
    if (waiting.empty()) return;
  }
}

json SyncDevice::dump(const std::optional<std::string>& folder) {
  // Files and rows are taken before anything is read back: opening the mount runs its own
  // start-up sweep over "Data", which must not tidy up what the sync side left.
  state_->openDatabases();
  json out = json::object();

  json files = json::array(), leftovers = json::array();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(state_->dataDirectory(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto relative = fs::relative(it->path(), state_->dataDirectory()).string();
    if (it->is_directory()) continue;
    if (relative.find('/') == std::string::npos && relative.front() != '.') {
      files.push_back(relative);
    } else {
      leftovers.push_back(relative);
    }
  }
  std::sort(files.begin(), files.end());
  out["data_files"] = files;
  out["leftovers"] = leftovers;

  // Chunk rows by file, indices in order (a repeated index is a repeated row).
  std::map<std::string, std::vector<std::int64_t>> byFile;
  for (const auto& c : state_->data->getAll<ChunkMetadata>()) byFile[c.manifestId].push_back(c.index);
  json chunkSets = json::object();
  for (auto& [id, indices] : byFile) {
    std::sort(indices.begin(), indices.end());
    chunkSets[id] = indices;
  }
  out["chunk_rows"] = chunkSets;

  json conflicts = json::array();
  try {
    state_->data->ensureTableExists<FileManifestConflict>();
    for (const auto& c : state_->data->getAll<FileManifestConflict>()) {
      conflicts.push_back(json{{"id", c.id}, {"version", c.currentVersion}, {"manifest_id", c.manifestId.value_or("")},
                               {"name", c.fileName.value_or("")}, {"size", c.originalSize.value_or(-1)}});
    }
  } catch (const std::exception& e) {
    out["conflict_error"] = e.what();
  }
  out["conflicts"] = conflicts;

  json items = json::array();
  const auto rows = state_->activeRows();
  for (const auto& row : rows) {
    json item{{"id", row.id},
              {"path", state_->pathOf(row)},
              {"type", row.type == FileType::directory ? "folder" : "file"},
              {"size", row.originalSize.value_or(-1)},
              {"version", row.currentVersion},
              {"is_sync", row.isSync},
              {"pull_status", std::string(rawValue(row.pullStatus))}};
    items.push_back(item);
  }
  for (auto& item : items) {
    const std::string path = item["path"];
    const bool below = !folder || path.rfind(*folder + "/", 0) == 0;
    if (item["type"] != "file" || !below) continue;
    try {
      if (auto bytes = read(path)) item["sha256"] = sha256Hex(*bytes);
    } catch (const std::exception& e) {
      item["read_error"] = e.what();
    }
  }
  std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
  out["items"] = items;
  return out;
}

}  // namespace ob::testing::device
