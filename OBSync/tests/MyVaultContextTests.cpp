#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/tests/TestSupport.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBSync/Context/VaultContextFactory.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

const Timestamp kT = Timestamp{} + seconds(1749988800);  // 2025-06-15T12:00:00Z

const Json& fixtures() {
  static const Json j = Json::parse(std::ifstream(std::string(OB_SOURCE_DIR) + "/OBSync/tests/data/context-fixtures.json"));
  return j;
}
SecureBytes seed(const std::string& k) { return toSecureBytes(*bytesFromHexString(fixtures()["mlkem"][k]["seed"].get<std::string>())); }
std::string version(const std::string& k) { return fixtures()["mlkem"][k]["version"]; }
SecureBytes aesKey(const std::string& name) { return *base64DecodeSecure(fixtures()["aes"][name].get<std::string>()); }
std::string aesText(const std::string& name) { return fixtures()["aes"][name]; }
Bytes publicKey(const std::string& k) { return Crypto::generateEncapsulationKeyFromSeed(seed(k), "ml-kem-768").publicKey; }

struct VaultWrap {
  std::string ciphertext, encryptedDek;
};
// The DEK wrapped for a vault key: ML-KEM-768 encapsulation, then AES-GCM under the secret.
VaultWrap wrapFor(const std::string& k, const SecureBytes& dek) {
  auto enc = Crypto::encapsulate(publicKey(k), "ml-kem-768");
  return {base64Encode(enc.ciphertext), base64Encode(AESCBindgen::encrypt(dek, enc.sharedSecret))};
}

struct FakeBatchSource : ManifestChangeBatchSource {
  std::mutex lock;
  std::vector<ManifestByVersionChangeQuery> queries;
  std::deque<ManifestChangeBatch> answers;
  ManifestChangeBatch fallback;
  ManifestChangeBatch manifestsByVersionChange(const ManifestByVersionChangeQuery& q,
                                               const std::optional<network::RequestOptions>&) override {
    std::lock_guard g(lock);
    queries.push_back(q);
    if (answers.empty()) return fallback;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::size_t count() {
    std::lock_guard g(lock);
    return queries.size();
  }
};

ManifestChangeBatch rotationRunning() {
  const std::string body = R"({"status":"ERROR","error_code":"ROTATION_IS_RUNNING"})";
  return {std::nullopt, Bytes(body.begin(), body.end())};
}

class ContextTest : public ::testing::Test {
 protected:
  ContextTest() : defaultsStore(folder.path()) {
    std::filesystem::create_directories(folder.path() / "slot");
    info = LiveSQLCipherRepository::open((folder.path() / "slot" / "slot-info.db").string(), testing::slotTestKey());
    SlotDatabaseProvider::initializeInfoSchema_v2(*info);
    const std::string signingSeed = fixtures()["signing"]["seed"];
    const auto signingKey = *bytesFromHexString(signingSeed);
    info->create(SlotKeyMaterial::create("slot-1", version("k0"), SecureString(fixtures()["mlkem"]["k0"]["dk"].get<std::string>()),
                                         "", SecureString(base64Encode(signingKey))));
    info->create(SlotKeyMaterial::create("slot-1", version("k1"), SecureString(fixtures()["mlkem"]["k1"]["dk"].get<std::string>()),
                                         "", SecureString(base64Encode(signingKey))));
    // The root DEK in two key-database rows: the first is wrapped for another vault key.
    for (const auto* k : {"k1", "k0"}) {
      auto w = wrapFor(k, aesKey("rootDek"));
      KeySlotConfig row;
      row.id = k;
      row.encapCipherTextByVault = w.ciphertext;
      row.encryptedDekByVault = w.encryptedDek;
      rootRows.push_back(row);
    }
  }
  std::shared_ptr<MyVaultContext> make(bool passwordVault, SecureBytes s = seed("k0"), std::string slot = "slot-1") {
    MyVaultContextEnvironment env;
    env.clock = &clock;
    env.mainQueue = &mainQueue;
    env.notifications = &center;
    env.defaults = platform::UserDefaults::standard();
    env.workspaceId = [] { return std::string("ws-1"); };
    env.rootDekContainers = [this](const std::filesystem::path& dir, const std::string& userId) {
      ++rootReads;
      EXPECT_EQ(dir, folder.path() / "slot");
      EXPECT_EQ(userId, "user-1");
      return rootRows;
    };
    return std::make_shared<MyVaultContext>("vault-1", "user-1", "Vault", slot, std::move(s), info, passwordVault,
                                            std::move(env));
  }
  ManifestChangeRecord change(const VaultWrap& w, const std::string& versionOf, std::optional<std::string> dekEncrypted,
                              std::optional<std::string> parentId = std::nullopt) {
    ManifestChangeRecord c;
    c.fileId = "file-1";
    c.parentId = std::move(parentId);
    c.metadataEncrypted = aesText("metadataUnderDek");
    c.dekEncrypted = std::move(dekEncrypted);
    c.vaultPublicKeyVersion = versionOf;
    c.encapCipherTextByVault = w.ciphertext;
    c.encapDekByVault = w.encryptedDek;
    return c;
  }

  TempFolder folder;
  ScopedStandardDefaults defaultsStore;
  std::shared_ptr<LiveSQLCipherRepository> info;
  std::vector<KeySlotConfig> rootRows;
  int rootReads = 0;
  ManualClock clock{kT};
  ManualMainQueue mainQueue;
  NotificationCenter center;
};

TEST_F(ContextTest, KeyVersionAndRequestSignatureMatchGoldens) {
  auto ctx = make(true);
  EXPECT_EQ(ctx->currentKeyVersion(), version("k0"));
  auto sig = ctx->generateSignature();
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->message, fixtures()["signing"]["message"].get<std::string>());
  EXPECT_EQ(sig->signature, fixtures()["signing"]["signature"].get<std::string>());  // openssl, same key and digest
  EXPECT_EQ(sig->vaultPublicKeyVersion, version("k0"));
  EXPECT_EQ(sig->userKeyVersion, std::optional<std::string>(""));
  EXPECT_EQ(sig->vaultId, "vault-1");

  CapturedLog log;
  EXPECT_FALSE(make(true, seed("k0"), "other-slot")->generateSignature());
  EXPECT_TRUE(log.contains("⚠️ [MyVaultContext] No key material found for slot=other-slot, version=" + version("k0")));
  EXPECT_FALSE(make(true, SecureBytes(32, 1))->generateSignature());
  EXPECT_TRUE(log.contains("❌ [MyVaultContext] Failed to generate signature: "));
  EXPECT_FALSE(make(true, SecureBytes())->generateSignature());
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(ctx->generateSignature(stopped.get_token()));
  // No key material in any line.
  for (const auto& l : log.lines) EXPECT_EQ(l.find(fixtures()["mlkem"]["k0"]["dk"].get<std::string>().substr(0, 16)), std::string::npos);
}

// Mended: a signing key that yields no signature cached and sent an empty signature for 480 s.
TEST_F(ContextTest, FailedSigningCachesNothingAndTheOldSignatureStillServes) {
  auto ctx = make(false);
  FakeBatchSource source;
  source.fallback.items = std::vector<ManifestChangeRecord>{};
  ctx->fetchRemoteChangesBatch(kT, 10, source, std::nullopt);
  const auto first = source.queries.at(0).signature;
  info->executeSQL("UPDATE slot_key_material SET signing_private_key = 'not base64!'");
  EXPECT_FALSE(ctx->generateSignature());
  clock.advance(seconds(600));
  ctx->fetchRemoteChangesBatch(kT, 10, source, std::nullopt);
  EXPECT_EQ(source.queries.at(1).signature, first);
  EXPECT_FALSE(first.signature.empty());

  auto fresh = make(false);
  CapturedLog log;
  EXPECT_TRUE(fresh->fetchRemoteChangesBatch(kT, 10, source, std::nullopt).empty());
  EXPECT_EQ(source.count(), 2u);  // nothing sent without a signature
  EXPECT_TRUE(log.contains("⚠️ [MyVaultContext] No signature for fetchRemoteChangesBatch"));
}

TEST_F(ContextTest, FetchSignsOnceFor480SecondsAndFloorsTheTime) {
  auto ctx = make(false);
  FakeBatchSource source;
  ManifestChangeRecord item;
  item.fileId = "f";
  source.fallback.items = std::vector<ManifestChangeRecord>{item};
  const auto items = ctx->fetchRemoteChangesBatch(kT + microseconds(999'900), 25, source, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  const auto q = source.queries.at(0);
  EXPECT_EQ(q.lastUpdatedTimeGT, "2025-06-15T12:00:00.999Z");
  EXPECT_EQ(q.limit, 25);
  EXPECT_EQ(q.offset, 0);
  EXPECT_EQ(q.reason, "");
  EXPECT_EQ(q.vaultId, "vault-1");
  clock.advance(seconds(479));
  ctx->fetchRemoteChangesBatch(kT, 25, source, std::nullopt);
  EXPECT_EQ(source.queries.at(1).signature, q.signature);
  clock.advance(seconds(1));
  ctx->fetchRemoteChangesBatch(kT, 25, source, std::nullopt);
  EXPECT_NE(source.queries.at(2).signature.message, q.signature.message);
}

TEST_F(ContextTest, RotationIsRetriedEverySecondAtMostThirtyTimes) {
  auto ctx = make(false);
  FakeBatchSource source;
  source.fallback = rotationRunning();
  std::vector<ManifestChangeRecord> result{ManifestChangeRecord{}};
  std::thread fetch([&] { result = ctx->fetchRemoteChangesBatch(kT, 10, source, std::nullopt); });
  for (int wait = 0; wait < 29; ++wait) {
    clock.waitForSleepers(1);
    clock.advance(seconds(1));
  }
  fetch.join();
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(source.count(), 30u);

  // Twice, then data.
  FakeBatchSource twice;
  twice.answers = {rotationRunning(), rotationRunning()};
  ManifestChangeRecord item;
  item.fileId = "x";
  twice.fallback.items = std::vector<ManifestChangeRecord>{item};
  std::thread second([&] { result = ctx->fetchRemoteChangesBatch(kT, 10, twice, std::nullopt); });
  for (int wait = 0; wait < 2; ++wait) {
    clock.waitForSleepers(1);
    clock.advance(seconds(1));
  }
  second.join();
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].fileId, "x");
  EXPECT_EQ(twice.count(), 3u);

  // Mended: a cancelled fetch stops instead of sending the remaining attempts back to back.
  FakeBatchSource cancelled;
  cancelled.fallback = rotationRunning();
  std::stop_source stop;
  std::thread third([&] { result = ctx->fetchRemoteChangesBatch(kT, 10, cancelled, std::nullopt, stop.get_token()); });
  clock.waitForSleepers(1);
  stop.request_stop();
  third.join();
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(cancelled.count(), 1u);

  // Other failures: no retry.
  FakeBatchSource other;
  const std::string body = R"({"error_code":"SOMETHING_ELSE"})";
  other.fallback = {std::nullopt, Bytes(body.begin(), body.end())};
  EXPECT_TRUE(ctx->fetchRemoteChangesBatch(kT, 10, other, std::nullopt).empty());
  EXPECT_EQ(other.count(), 1u);
}

TEST_F(ContextTest, QuotaNoticesOnTheMainQueue) {
  auto ctx = make(true);
  std::vector<Json> notices;
  auto observation = center.addObserver("vaultOutOfQuota", [&](const Notification& n) { notices.push_back(*n.payloadAs<Json>()); });
  const std::string body = R"({"error_code":"OUT_OF_QUOTA","data":[{"quota_size":1073741824}]})";
  const auto& security = security::OBSecurity::shared();
  const std::string flag = security.getOutOfQuotaKey("user-1", "ws-1");
  const std::string size = security.getQuotaSizeKey("user-1", "ws-1");

  EXPECT_TRUE(ctx->handleOutOfQuotaError(Bytes(body.begin(), body.end())));
  EXPECT_FALSE(defaultsStore->contains(flag));  // not before the main queue runs
  mainQueue.drain();
  EXPECT_TRUE(defaultsStore->boolForKey(flag));
  EXPECT_EQ(defaultsStore->integerForKey(size), 1073741824);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Json{{"vaultName", "Vault"}, {"slotName", "slot-1"}}));
  EXPECT_TRUE(ctx->handleOutOfQuotaError(Bytes(body.begin(), body.end())));
  mainQueue.drain();
  EXPECT_EQ(notices.size(), 1u);

  const std::string other = R"({"error_code":"FORBIDDEN"})";
  EXPECT_FALSE(ctx->handleOutOfQuotaError(Bytes(other.begin(), other.end())));
  EXPECT_FALSE(ctx->handleOutOfQuotaError(Bytes{'{', 'x'}));
  EXPECT_FALSE(ctx->handleOutOfQuotaError(std::nullopt));
  EXPECT_EQ(mainQueue.pending(), 0u);

  ctx->clearOutOfQuotaStatus();
  mainQueue.drain();
  EXPECT_FALSE(defaultsStore->contains(flag));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (Json{{"cleared", true}}));
  ctx->clearOutOfQuotaStatus();
  mainQueue.drain();
  EXPECT_EQ(notices.size(), 2u);
}

TEST_F(ContextTest, ParentIdsByVaultKind) {
  FileManifest nested, top;
  nested.parentId = "folder-1";
  top.parentId = "";
  auto vault = VaultContextFactory::createMyVaultContext("v", "u", "n", "s", seed("k0"), info, features::VaultConfigType::vault);
  auto drive = VaultContextFactory::createMyVaultContext("v", "u", "n", "s", seed("k0"), info, features::VaultConfigType::drive);
  auto note = VaultContextFactory::createMyVaultContext("v", "u", "n", "s", seed("k0"), info, features::VaultConfigType::note);
  EXPECT_EQ(vault->resolveParentId(nested), "-");
  EXPECT_EQ(vault->resolveParentId(top), "-");
  EXPECT_EQ(drive->resolveParentId(nested), "folder-1");
  EXPECT_EQ(drive->resolveParentId(top), "ROOT");
  EXPECT_EQ(note->resolveParentId(FileManifest{}), "ROOT");
  EXPECT_EQ(drive->vaultType(), sync::VaultType::myVault);
  EXPECT_EQ(drive->receiverKeyVersion(), std::nullopt);
}

TEST_F(ContextTest, ItemKeysCurrentOlderAndHistory) {
  auto ctx = make(false);
  const SecureBytes dek = aesKey("dek");
  auto current = wrapFor("k0", dek);
  auto older = wrapFor("k1", dek);
  auto closed = LiveSQLCipherRepository::open((folder.path() / "closed.db").string(), testing::slotTestKey());
  closed->close();
  // The current version needs no database read (a closed repository would fail it).
  EXPECT_EQ(ctx->decapsulatedDEK(version("k0"), current.ciphertext, current.encryptedDek, closed.get()), dek);
  EXPECT_EQ(ctx->decapsulatedDEK(version("k1"), older.ciphertext, older.encryptedDek, info.get()), dek);
  EXPECT_THROW(ctx->decapsulatedDEK(std::nullopt, older.ciphertext, older.encryptedDek, info.get()), std::exception);
  EXPECT_THROW(ctx->decapsulatedDEK(version("k0"), std::nullopt, current.encryptedDek, info.get()), std::exception);
  EXPECT_EQ(ctx->decapsulatedDEK(version("k0"), "%%%", current.encryptedDek, info.get()), std::nullopt);

  CapturedLog log;
  auto ct = *base64Decode(older.ciphertext), enc = *base64Decode(older.encryptedDek);
  EXPECT_EQ(ctx->recoverDEKFromKeyHistory(ct, enc, "file-1"), dek);
  EXPECT_TRUE(log.contains("✅ [MyVaultContext] Recovered DEK with stored key version " + version("k1") + " (fileId=file-1)"));
}

TEST_F(ContextTest, RootDekFromTheSecondRowCachedFor480Seconds) {
  auto ctx = make(false);
  EXPECT_EQ(ctx->resolveRootDek(info.get()), aesKey("rootDek"));
  EXPECT_EQ(rootReads, 1);
  clock.advance(seconds(479));
  EXPECT_EQ(ctx->resolveRootDek(info.get()), aesKey("rootDek"));
  EXPECT_EQ(rootReads, 1);
  clock.advance(seconds(1));
  EXPECT_EQ(ctx->resolveRootDek(info.get()), aesKey("rootDek"));
  EXPECT_EQ(rootReads, 2);

  rootRows.resize(1);  // only the row that does not open
  clock.advance(seconds(480));
  CapturedLog log;
  EXPECT_EQ(ctx->resolveRootDek(info.get()), std::nullopt);
  EXPECT_TRUE(log.contains("Could not decrypt root DEK from any KeySlotConfig row for slot=slot-1"));
}

TEST_F(ContextTest, DriveMetadataAndDekProof) {
  auto ctx = make(false);
  auto data = testing::SlotDataFixture();
  const SecureBytes dek = aesKey("dek");
  auto wrap = wrapFor("k0", dek);

  auto top = change(wrap, version("k0"), aesText("dekUnderRoot"), "ROOT");
  auto decrypted = ctx->decryptMetadata(*top.metadataEncrypted, top, data.repo.get(), info.get());
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(decrypted->dek, dek);
  EXPECT_EQ(decrypted->metadata.fileName, "report.pdf");
  EXPECT_EQ(decrypted->metadata.lastUpdatedTime, Timestamp{} + seconds(978307200));  // 2001-01-01
  EXPECT_EQ(decrypted->metadata.parentId, std::optional<std::string>("folder-1"));
  EXPECT_EQ(ctx->proveChangeDek(top, decrypted, data.repo.get(), info.get()), LegacyDekProof::proven());

  auto nested = change(wrap, version("k0"), aesText("dekUnderParent"), "folder-1");
  EXPECT_EQ(ctx->proveChangeDek(nested, decrypted, data.repo.get(), info.get()), LegacyDekProof::parentMissing());
  auto parentWrap = wrapFor("k1", aesKey("parentDek"));
  data.addItem("folder-1", "ROOT", FileType::directory);
  data.repo->executeSQL("UPDATE file_manifests SET vault_key_version = ?, encap_cipher_text_by_vault = ?, "
                        "encap_dek_by_vault = ? WHERE id = 'folder-1'",
                        Bindings{version("k1"), parentWrap.ciphertext, parentWrap.encryptedDek});
  EXPECT_EQ(ctx->proveChangeDek(nested, decrypted, data.repo.get(), info.get()), LegacyDekProof::proven());

  auto topParentWrapped = change(wrap, version("k0"), aesText("dekUnderParent"), "ROOT");
  EXPECT_EQ(ctx->proveChangeDek(topParentWrapped, decrypted, data.repo.get(), info.get()),
            LegacyDekProof::notProven("top-level dek_encrypted does not unwrap with rootDEK"));
  DecryptedMetadata otherDek{decrypted->metadata, SecureBytes(32, 0x99)};
  EXPECT_EQ(ctx->proveChangeDek(top, otherDek, data.repo.get(), info.get()),
            LegacyDekProof::notProven("encap_dek_by_vault does not carry the proven DEK"));
  EXPECT_EQ(ctx->proveChangeDek(top, std::nullopt, data.repo.get(), info.get()),
            LegacyDekProof::notProven("metadata does not decrypt"));
  auto noDek = change(wrap, version("k0"), std::nullopt, "ROOT");
  EXPECT_EQ(ctx->proveChangeDek(noDek, decrypted, data.repo.get(), info.get()),
            LegacyDekProof::notProven("dek_encrypted missing"));

  // Metadata that is not base64 is nothing; base64 that does not decrypt under the DEK throws.
  EXPECT_EQ(ctx->decryptMetadata("%%%", top, data.repo.get(), info.get()), std::nullopt);
  EXPECT_THROW(ctx->decryptMetadata(aesText("dekUnderRoot"), top, data.repo.get(), info.get()), std::exception);
}

TEST_F(ContextTest, PasswordVaultNeedsBothWrapsToAgree) {
  auto ctx = make(true);
  auto data = testing::SlotDataFixture();
  const SecureBytes dek = aesKey("dek");
  CapturedLog log;

  auto good = change(wrapFor("k0", dek), version("k0"), aesText("dekUnderRoot"), "-");
  auto decrypted = ctx->decryptMetadata(*good.metadataEncrypted, good, data.repo.get(), info.get());
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(ctx->proveChangeDek(good, decrypted, data.repo.get(), info.get()), LegacyDekProof::proven());

  auto mismatch = change(wrapFor("k0", SecureBytes(32, 0x55)), version("k0"), aesText("dekUnderRoot"), "-");
  auto none = ctx->decryptMetadata(*mismatch.metadataEncrypted, mismatch, data.repo.get(), info.get());
  EXPECT_EQ(none, std::nullopt);
  EXPECT_TRUE(log.contains("encap_dek_by_vault does not carry the dek_encrypted DEK for fileId=file-1 — rejected (TOFU §7.1 T24b)"));
  EXPECT_EQ(ctx->proveChangeDek(mismatch, none, data.repo.get(), info.get()),
            LegacyDekProof::notProven("dek_encrypted / encap_dek_by_vault rejected by the vault DEK path"));

  auto missing = change(wrapFor("k0", dek), version("k0"), std::nullopt, "-");
  EXPECT_EQ(ctx->decryptMetadata(*missing.metadataEncrypted, missing, data.repo.get(), info.get()), std::nullopt);
  EXPECT_TRUE(log.contains("❌ [MyVaultContext] dek_encrypted missing for fileId=file-1 — rejected (TOFU §7.1 T24)"));
  // The plaintext name never reaches the log.
  for (const auto& l : log.lines) EXPECT_EQ(l.find("report.pdf"), std::string::npos) << l;
}

TEST_F(ContextTest, EncryptMetadataCarriesTheRealParentForAPasswordVault) {
  auto ctx = make(true);
  const SecureBytes dek = aesKey("dek");
  auto wrap = wrapFor("k1", dek);  // an older key version with its key material stored
  FileManifest row;
  row.id = "file-1";
  row.parentId = "folder-9";
  row.vaultPublicKeyVersion = version("k1");
  row.encapCipherTextByVault = wrap.ciphertext;
  row.encapDekByVault = wrap.encryptedDek;
  FileMetadata metadata{"a.txt", kT, kT, "file", "user-1", 3, std::string("ignored")};
  auto first = ctx->encryptMetadata(metadata, row);
  auto second = ctx->encryptMetadata(metadata, row);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);  // fresh nonce each time
  for (const auto& text : {*first, *second}) {
    auto plain = AESCBindgen::decrypt(*base64Decode(text), dek);
    auto back = FileMetadata::decodeMetadata(plain);
    EXPECT_EQ(back.parentId, std::optional<std::string>("folder-9"));
    EXPECT_EQ(back.fileName, "a.txt");
  }

  CapturedLog log;
  row.encapCipherTextByVault = "ab!d";
  EXPECT_EQ(ctx->encryptMetadata(metadata, row), std::nullopt);
  EXPECT_TRUE(log.contains("Failed to decode ciphertext from base64 (fileId=file-1, len=4)"));
  row.encapCipherTextByVault = wrapFor("k0", SecureBytes(32, 7)).ciphertext;  // fits no stored version
  row.vaultPublicKeyVersion = "old-version";
  EXPECT_EQ(ctx->encryptMetadata(metadata, row), std::nullopt);
  EXPECT_TRUE(log.contains("No slot key material for version old-version"));
  EXPECT_TRUE(log.contains("DEK unwrap failed (fileId=file-1, rowKeyVersion=old-version"));
}

}  // namespace
}  // namespace ob
