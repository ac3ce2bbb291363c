#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/tests/TestSupport.h"
#include "OBCore/Utilities/Base64.h"
#include "OBSync/Context/VaultContextFactory.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

const Timestamp kT = Timestamp{} + seconds(1749988800);

const Json& aes() {
  static const Json j =
      Json::parse(std::ifstream(std::string(OB_SOURCE_DIR) + "/OBSync/tests/data/context-fixtures.json"))["aes"];
  return j;
}
SecureBytes key(const std::string& name) { return *base64DecodeSecure(aes()[name].get<std::string>()); }
std::string text(const std::string& name) { return aes()[name]; }

struct FixedBatches : ManifestChangeBatchSource {
  std::vector<ManifestByVersionChangeQuery> queries;
  ManifestChangeBatch answer;
  ManifestChangeBatch manifestsByVersionChange(const ManifestByVersionChangeQuery& q,
                                               const std::optional<network::RequestOptions>&) override {
    queries.push_back(q);
    return answer;
  }
};

class SharedContextTest : public ::testing::Test {
 protected:
  std::shared_ptr<VaultContextProtocol> make() {
    SharedVaultContextEnvironment env;
    env.clock = &clock;
    env.mainQueue = &mainQueue;
    env.notifications = &center;
    env.userSigning = [this](const std::string& userId) {
      EXPECT_EQ(userId, "user-1");
      if (failSigning) throw std::runtime_error("no signing key");
      ++signings;
      return network::UserSigningObject{"{\"time\":\"" + std::to_string(signings) + "\"}", "c2ln", "ukv-1"};
    };
    return VaultContextFactory::createSharedVaultContext("vault-s", "user-1", "Shared", "slot-s", key("rootDek"),
                                                         "gkv-1", data.repo, std::move(env));
  }
  ManifestChangeRecord change(std::optional<std::string> dekEncrypted, std::optional<std::string> parentId) {
    ManifestChangeRecord c;
    c.fileId = "file-1";
    c.parentId = std::move(parentId);
    c.dekEncrypted = std::move(dekEncrypted);
    c.metadataEncrypted = text("metadataUnderDek");
    return c;
  }

  testing::SlotDataFixture data;
  ManualClock clock{kT};
  ManualMainQueue mainQueue;
  NotificationCenter center;
  bool failSigning = false;
  int signings = 0;
};

TEST_F(SharedContextTest, SignatureCacheAndFetch) {
  auto ctx = make();
  EXPECT_EQ(ctx->vaultType(), sync::VaultType::sharedVault);
  EXPECT_EQ(ctx->receiverKeyVersion(), std::optional<std::string>("gkv-1"));
  FileManifest row;
  row.parentId = "ROOT";
  EXPECT_EQ(ctx->resolveParentId(row), "-");

  FixedBatches source;
  source.answer.items = std::vector<ManifestChangeRecord>{};
  ctx->fetchRemoteChangesBatch(kT + microseconds(999'900), 5, source, std::nullopt);
  const auto first = source.queries.at(0);
  EXPECT_EQ(first.signature, (network::VaultSignature{"vault-s", "{\"time\":\"1\"}", "c2ln", "", std::string("ukv-1")}));
  EXPECT_EQ(first.lastUpdatedTimeGT, "2025-06-15T12:00:00.999Z");
  clock.advance(seconds(479));
  ctx->fetchRemoteChangesBatch(kT, 5, source, std::nullopt);
  EXPECT_EQ(source.queries.at(1).signature, first.signature);
  clock.advance(seconds(1));
  failSigning = true;  // stale and signing fails: the old signature still goes out
  ctx->fetchRemoteChangesBatch(kT, 5, source, std::nullopt);
  EXPECT_EQ(source.queries.at(2).signature, first.signature);
  failSigning = false;
  ctx->fetchRemoteChangesBatch(kT, 5, source, std::nullopt);
  EXPECT_EQ(source.queries.at(3).signature.message, "{\"time\":\"2\"}");

  // A quota answer on a fetch is just an empty list; no notice.
  const std::string body = R"({"error_code":"OUT_OF_QUOTA"})";
  source.answer = {std::nullopt, Bytes(body.begin(), body.end())};
  EXPECT_TRUE(ctx->fetchRemoteChangesBatch(kT, 5, source, std::nullopt).empty());
  EXPECT_EQ(mainQueue.pending(), 0u);

  std::vector<Json> notices;
  auto o = center.addObserver("sharedVaultQuotaStatusChanged",
                              [&](const Notification& n) { notices.push_back(*n.payloadAs<Json>()); });
  EXPECT_TRUE(ctx->handleOutOfQuotaError(Bytes(body.begin(), body.end())));
  EXPECT_FALSE(ctx->handleOutOfQuotaError(Bytes{'x'}));
  ctx->clearOutOfQuotaStatus();
  EXPECT_TRUE(notices.empty());
  mainQueue.drain();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (Json{{"vaultName", "Shared"}, {"outOfQuota", true}}));
  EXPECT_EQ(notices[1], (Json{{"vaultName", "Shared"}, {"outOfQuota", false}}));
}

TEST_F(SharedContextTest, RootWrappedParentWrappedAndProofs) {
  auto ctx = make();
  // Root-wrapped: no repository read (a closed one would fail it).
  auto closed = data.openSecond();
  closed->close();
  auto top = change(text("dekUnderRoot"), "folder-1");
  auto decrypted = ctx->decryptMetadata(*top.metadataEncrypted, top, closed.get(), nullptr);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(decrypted->dek, key("dek"));
  EXPECT_EQ(decrypted->metadata.fileName, "report.pdf");
  EXPECT_EQ(ctx->proveChangeDek(top, decrypted, data.repo.get(), nullptr), LegacyDekProof::proven());

  // Parent-wrapped (legacy): needs the parent's row with its DEK.
  auto nested = change(text("dekUnderParent"), "folder-1");
  EXPECT_EQ(ctx->decryptMetadata(*nested.metadataEncrypted, nested, data.repo.get(), nullptr), std::nullopt);
  EXPECT_EQ(ctx->proveChangeDek(nested, std::nullopt, data.repo.get(), nullptr), LegacyDekProof::parentMissing());
  data.addItem("folder-1", "ROOT", FileType::directory);
  data.repo->executeSQL("UPDATE file_manifests SET dek = ? WHERE id = 'folder-1'", Bindings{text("parentDek")});
  auto legacy = ctx->decryptMetadata(*nested.metadataEncrypted, nested, data.repo.get(), nullptr);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->dek, key("dek"));

  auto flat = change(text("dekUnderParent"), "-");
  EXPECT_EQ(ctx->decryptMetadata(*flat.metadataEncrypted, flat, data.repo.get(), nullptr), std::nullopt);
  const auto reason = LegacyDekProof::notProven("dek_encrypted does not unwrap with the share's rootDEK / parent DEK");
  EXPECT_EQ(ctx->proveChangeDek(flat, std::nullopt, data.repo.get(), nullptr), reason);
  data.addItem("folder-2", "ROOT", FileType::directory);  // a parent row whose DEK does not fit
  EXPECT_EQ(ctx->proveChangeDek(change(text("dekUnderParent"), "folder-2"), std::nullopt, data.repo.get(), nullptr), reason);
  auto noMetadata = top;
  noMetadata.metadataEncrypted.reset();
  EXPECT_EQ(ctx->proveChangeDek(noMetadata, decrypted, data.repo.get(), nullptr),
            LegacyDekProof::notProven("metadata_encrypted missing"));
  EXPECT_EQ(ctx->decryptMetadata(*top.metadataEncrypted, change(std::nullopt, "x"), data.repo.get(), nullptr), std::nullopt);

  // The DEK unwraps but the metadata does not decrypt under it: the caller gets the error.
  EXPECT_THROW(ctx->decryptMetadata(text("dekUnderParent"), top, data.repo.get(), nullptr), std::exception);
  // Metadata that is not JSON still reads, with every default.
  const std::string notJson = base64Encode(AESCBindgen::encrypt(view(std::string("not json")), key("dek")));
  auto defaults = ctx->decryptMetadata(notJson, top, data.repo.get(), nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->metadata.fileName, "");
  EXPECT_EQ(defaults->metadata.type, "file");
}

TEST_F(SharedContextTest, EncryptWritesTheRowsParent) {
  auto ctx = make();
  FileManifest row;
  row.id = "file-1";
  row.parentId = "folder-7";
  row.dek = text("dek");
  FileMetadata metadata{"a.txt", kT, kT, "file", "user-1", 3, std::string("elsewhere")};
  auto sealed = ctx->encryptMetadata(metadata, row);
  ASSERT_TRUE(sealed);
  auto back = FileMetadata::decodeMetadata(AESCBindgen::decrypt(*base64Decode(*sealed), key("dek")));
  EXPECT_EQ(back.parentId, std::optional<std::string>("folder-7"));
  row.parentId.reset();
  back = FileMetadata::decodeMetadata(AESCBindgen::decrypt(*base64Decode(*ctx->encryptMetadata(metadata, row)), key("dek")));
  EXPECT_EQ(back.parentId, std::nullopt);

  CapturedLog log;
  row.dek = "";
  EXPECT_EQ(ctx->encryptMetadata(metadata, row), std::nullopt);
  EXPECT_TRUE(log.contains("❌ [SharedVaultContext] Invalid itemDek (fileId=file-1, dekLen=0, dekEncryptedLen=0)"));
  for (const auto& l : log.lines) EXPECT_EQ(l.find("a.txt"), std::string::npos) << l;
}

}  // namespace
}  // namespace ob
