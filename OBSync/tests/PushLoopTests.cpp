// The push cycle's folder and deletion branches, refusals, order, admission, failure handling
// and notifications, on the scripted loopback service with a real slot database.
#include <gtest/gtest.h>

#include "OBNetwork/Client/HTTPTypes.h"
#include "OBSync/Engine/SyncEnginePushText.h"
#include "OBSync/tests/PushLoopTestSupport.h"

namespace {

using namespace ob;
using namespace ob::testing;
using namespace ob::testing::pushloop;
using ob::test::FakeResponse;
using nlohmann::json;
using sync::SyncEngine;
using sync::VaultType;

constexpr const char* kDraft = "/v1/manifest/draft";
constexpr const char* kSubmit = "/v1/manifest/submit";

FakeResponse draftOk() { return FakeResponse::json(200, {{"data", json::array({{{"manifest_id", "M-1"}}})}}); }
FakeResponse refused(int status, const std::string& code) {
  return FakeResponse::json(status, {{"status", "ERROR"}, {"error_code", code}, {"message", "no"}});
}

enum class Kind { folder, deleted };
enum class End { synced, removed, draftFailed, submitFailed, untouched, parked };

struct BranchCase {
  const char* name;
  Kind kind;
  VaultType vault;
  FakeResponse draft;
  FakeResponse submit;
  bool result;
  End end;
  std::size_t submits;
  bool vaultGone = false;
};

void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class PushBranches : public PushBench, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(PushBranches, AnswerDecidesRowCounterAndError) {
  const auto& c = GetParam();
  context->type = c.vault;
  service.respond(kDraft, c.draft);
  service.respond(kSubmit, c.submit);
  const bool folder = c.kind == Kind::folder;
  add(row("item", folder ? FileType::directory : FileType::file,
          folder ? FileStatus::active : FileStatus::deleted));

  EXPECT_EQ(push(), c.result);
  EXPECT_EQ(service.requestCount(kDraft), 1u);
  EXPECT_EQ(service.requestCount(kSubmit), c.submits);
  // Every row the branch wrote is announced to the File Provider side; an untouched one is not.
  EXPECT_EQ(fileProviderSignals > 0, c.end != End::untouched);

  auto stored = slot.item("item");
  if (c.end == End::removed) {
    EXPECT_FALSE(stored);
  } else {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->isSync, c.end == End::synced);
    switch (c.end) {
      case End::synced: {
        const auto draft = json::parse(service.requests(kDraft)[0].body);
        EXPECT_EQ(stored->manifestId, "M-1");
        EXPECT_EQ(stored->previousVersion, "V-OLD");
        EXPECT_EQ(stored->currentVersion, draft["version_id"]);
        break;
      }
      case End::draftFailed:
      case End::submitFailed:
        EXPECT_EQ(stored->decorationState, FileDecorationState::error);
        EXPECT_EQ(stored->decorationLabel, c.end == End::draftFailed ? "Draft failed" : "Submit failed");
        break;
      case End::parked:
        EXPECT_EQ(stored->pullStatus, FileManifestPullStatus::error);
        EXPECT_EQ(stored->decorationLabel, "No longer shared");
        break;
      default:
        EXPECT_EQ(stored->decorationState, FileDecorationState::none);
        EXPECT_EQ(stored->pullStatus, FileManifestPullStatus::none);
    }
  }
  if (c.vaultGone) {
    EXPECT_EQ(engine->syncStatus.value().kind(), sync::SyncStatus::Case::failed);
    EXPECT_EQ(engine->syncStatus.value().errorDescription(), "Vault not found on server");
  } else {
    EXPECT_FALSE(engine->lastSyncError());
  }
}

const FakeResponse kOk = FakeResponse::json(200, {{"data", json::array({{{"manifest_id", "M-1"}}})}});

INSTANTIATE_TEST_SUITE_P(
    Answers, PushBranches,
    ::testing::Values(
        BranchCase{"FolderAccepted", Kind::folder, VaultType::myVault, draftOk(), kOk, true, End::synced, 1},
        BranchCase{"FolderDraft404", Kind::folder, VaultType::myVault, refused(404, "NOT_FOUND"), kOk, false,
                   End::draftFailed, 0},
        BranchCase{"FolderDraft409", Kind::folder, VaultType::myVault, refused(409, "CONFLICT"), kOk, false,
                   End::draftFailed, 0},
        BranchCase{"FolderDraft503", Kind::folder, VaultType::myVault, FakeResponse::empty(503), kOk, false,
                   End::draftFailed, 0},
        BranchCase{"FolderDraft200WithoutBody", Kind::folder, VaultType::myVault, FakeResponse::empty(200), kOk,
                   false, End::draftFailed, 0},
        BranchCase{"FolderVaultGone", Kind::folder, VaultType::myVault, refused(404, "SIGNATURE_VAULT_NOT_FOUND"), kOk,
                   true, End::untouched, 0, true},
        BranchCase{"FolderShareGoneOutsideDriveShare", Kind::folder, VaultType::sharedVault,
                   refused(404, "DRIVE_SHARING_NOT_FOUND"), kOk, false, End::draftFailed, 0},
        BranchCase{"FolderShareGone", Kind::folder, VaultType::driveShare, refused(404, "DRIVE_SHARING_NOT_FOUND"),
                   kOk, false, End::parked, 0},
        BranchCase{"FolderLowerCaseCodeIsOrdinary", Kind::folder, VaultType::driveShare,
                   refused(404, "drive_sharing_not_found"), kOk, false, End::draftFailed, 0},
        BranchCase{"FolderSubmit503", Kind::folder, VaultType::myVault, draftOk(), FakeResponse::empty(503), false,
                   End::submitFailed, 1},
        BranchCase{"FolderSubmitQuota", Kind::folder, VaultType::myVault, draftOk(), refused(403, "OUT_OF_QUOTA"),
                   false, End::submitFailed, 1},
        BranchCase{"DeletionAccepted", Kind::deleted, VaultType::myVault, draftOk(), kOk, true, End::removed, 1},
        BranchCase{"DeletionDraft503", Kind::deleted, VaultType::myVault, FakeResponse::empty(503), kOk, false,
                   End::untouched, 0},
        BranchCase{"DeletionDraft200WithoutBody", Kind::deleted, VaultType::myVault, FakeResponse::empty(200), kOk,
                   false, End::untouched, 0},
        BranchCase{"DeletionVaultGone", Kind::deleted, VaultType::driveShare,
                   refused(404, "SIGNATURE_VAULT_NOT_FOUND"), kOk, true, End::untouched, 0, true},
        BranchCase{"DeletionShareGone", Kind::deleted, VaultType::driveShare, refused(404, "DRIVE_SHARING_NOT_FOUND"),
                   kOk, false, End::parked, 0},
        // A refused deletion keeps the local row: dropping it would lose the deletion.
        BranchCase{"DeletionSubmit409", Kind::deleted, VaultType::myVault, draftOk(), refused(409, "CONFLICT"), false,
                   End::submitFailed, 1},
        BranchCase{"DeletionSubmit404", Kind::deleted, VaultType::myVault, draftOk(), FakeResponse::empty(404), false,
                   End::submitFailed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushBench, RequestsCarryTheRowIdBothWaysAndOneVersion) {
  service.respond(kDraft, draftOk());
  service.respond(kSubmit, kOk);
  auto folder = row("dir", FileType::directory);
  folder.merkleRoot = "ab";  // a folder's content signature covers no root
  add(folder);
  add(row("gone", FileType::directory, FileStatus::deleted));
  ASSERT_TRUE(push());

  const auto drafts = service.requests(kDraft);
  const auto submits = service.requests(kSubmit);
  ASSERT_EQ(drafts.size(), 2u);
  ASSERT_EQ(submits.size(), 2u);
  // Folders go first; the deleted folder is a file-pass deletion.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto d = json::parse(drafts[i].body);
    const auto s = json::parse(submits[i].body);
    const std::string id = i == 0 ? "dir" : "gone";
    EXPECT_EQ(d["file_id"], id);
    EXPECT_EQ(d["manifest_id"], id);
    EXPECT_FALSE(d.contains("status"));
    EXPECT_EQ(d["prev_version_id"], "V-OLD");
    EXPECT_EQ(d["encrypt_algorithm"], "AES-256");
    EXPECT_EQ(d["encap_algorithm"], "ML-KEM-768");
    EXPECT_EQ(d["metadata_encrypted"], "bWV0YWRhdGE=");
    EXPECT_EQ(s["version_id"], d["version_id"]);
    EXPECT_EQ(s["manifest_id"], "M-1");
    EXPECT_EQ(s["file_id"], id);
    EXPECT_EQ(s["status"], i == 0 ? "ACTIVE" : "DELETED");
    const auto draftStatement = json::parse(d["user_signing"]["message"].get<std::string>());
    const auto submitStatement = json::parse(s["user_signing"]["message"].get<std::string>());
    EXPECT_EQ(draftStatement.dump().find("\"ab\""), std::string::npos);
    EXPECT_EQ(draftStatement.value("file_id", draftStatement.value("fileId", "")), id);
    EXPECT_NE(d["user_signing"]["signature"], "");
    (void)submitStatement;
  }
  const std::string version = json::parse(drafts[0].body)["version_id"];
  EXPECT_EQ(version.size(), 36u);
  EXPECT_EQ(version, [&] {
    std::string up = version;
    for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
  }());
}

TEST_F(PushBench, OrderAdmissionAndSkips) {
  service.respond(kDraft, draftOk());
  service.respond(kSubmit, kOk);
  auto at = [](int s) { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + s)); };
  auto newerFolder = row("folder-new", FileType::directory);
  newerFolder.createdTime = at(50);
  auto olderFolder = row("folder-old", FileType::directory);
  olderFolder.createdTime = at(10);
  auto deletedLater = row("deleted-later", FileType::file, FileStatus::deleted);
  deletedLater.createdTime = at(90);
  auto pending = row("pending", FileType::file, FileStatus::pending);
  auto untyped = row("untyped", std::nullopt);
  for (const auto& r : {newerFolder, olderFolder, deletedLater, pending, untyped}) add(r);

  ASSERT_TRUE(push());
  std::vector<std::string> order;
  for (const auto& r : service.requests(kDraft)) order.push_back(json::parse(r.body)["file_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"folder-old", "folder-new", "deleted-later"}));
  // A row without a type belongs to neither pass; a pending row waits for its chunks.
  EXPECT_FALSE(slot.item("untyped")->isSync);
  EXPECT_FALSE(slot.item("pending")->isSync);
  EXPECT_TRUE(logs.contains("⏭️ [SyncEngine] Skipping file with pending status (chunks not ready): pending.name (ID: pending)"));
  EXPECT_TRUE(logs.contains("📊 [SyncEngine] Found 5 files pending upload"));
  EXPECT_TRUE(engine->lastSyncTime.value().has_value());
}

TEST(PushOrder, DeletionsFirstThenOldestWithUndatedFirst) {
  auto make = [](const char* id, std::optional<int> at, FileStatus status) {
    FileManifest m;
    m.id = id;
    m.status = status;
    if (at) m.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(*at));
    return m;
  };
  std::vector<FileManifest> rows{make("active-old", 10, FileStatus::active), make("deleted-new", 90, FileStatus::deleted),
                                 make("undated", std::nullopt, FileStatus::active),
                                 make("deleted-undated", std::nullopt, FileStatus::deleted),
                                 make("tie-1", 50, FileStatus::active), make("tie-2", 50, FileStatus::active)};
  auto ids = [](std::vector<FileManifest> v, auto order) {
    std::stable_sort(v.begin(), v.end(), order);
    std::vector<std::string> out;
    for (const auto& r : v) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(rows, SyncEngine::pushOrder),
            (std::vector<std::string>{"deleted-undated", "deleted-new", "undated", "active-old", "tie-1", "tie-2"}));
  EXPECT_EQ(ids(rows, SyncEngine::isOlderManifest),
            (std::vector<std::string>{"undated", "deleted-undated", "active-old", "tie-1", "tie-2", "deleted-new"}));
}

TEST_F(PushBench, NoRowsLeavesEverythingAlone) {
  platform::UserDefaults::standard()->set(engine->syncNotificationSentKey("SYNC_FAILED"), 1.0);
  EXPECT_TRUE(push());
  EXPECT_FALSE(engine->lastSyncTime.value().has_value());
  EXPECT_TRUE(platform::UserDefaults::standard()->contains("sync_notif_sent_SYNC_FAILED_vault-1"));
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(PushBench, ItemsThatCannotBePreparedAreSkippedOrCounted) {
  service.respond(kDraft, draftOk());
  service.respond(kSubmit, kOk);
  add(row("dir", FileType::directory));

  context->signature.reset();  // no request signature: skipped, not counted
  EXPECT_TRUE(push());
  EXPECT_TRUE(logs.contains("⚠️ [SyncEngine] generateSignature failed, skipping item: dir.name"));

  // A signature without its signature text is none: nothing unsigned goes out.
  context->signature = network::VaultSignature{"vault-1", "m", "", "vk-1", std::nullopt};
  EXPECT_TRUE(push());
  EXPECT_EQ(service.requestCount(kDraft), 0u);

  context->signature = network::VaultSignature{"vault-1", "m", "c2ln", "vk-1", std::nullopt};
  context->encrypted = std::string();  // no metadata: refused locally and counted
  EXPECT_FALSE(push());
  EXPECT_TRUE(logs.contains("⛔️ [SyncEngine] Skipping push — no metadata_encrypted for dir.name (ID: dir, "
                            "vaultType: my_vault, rowKeyVersion: "));
  EXPECT_EQ(service.requestCount(kDraft), 0u);

  context->encrypted = std::string("bWV0YQ==");
  EXPECT_TRUE(push());
  EXPECT_TRUE(slot.item("dir")->isSync);
}

TEST_F(PushBench, SignatureServesItemsFor480Seconds) {
  service.respond(kDraft, FakeResponse::empty(503));
  add(row("a", FileType::directory));
  add(row("b", FileType::directory));
  push();
  EXPECT_EQ(context->signatureCalls, 1);
  clock.advance(std::chrono::milliseconds(479'999));
  push();
  EXPECT_EQ(context->signatureCalls, 1);
  clock.advance(std::chrono::milliseconds(1));
  push();
  EXPECT_EQ(context->signatureCalls, 2);
}

TEST_F(PushBench, VaultGoneEndsThePassButTheOtherPassRuns) {
  service.respond(kDraft, refused(404, "SIGNATURE_VAULT_NOT_FOUND"));
  add(row("d1", FileType::directory));
  add(row("d2", FileType::directory));
  add(row("x", FileType::file, FileStatus::deleted));
  EXPECT_TRUE(push());
  // One draft per pass: the second folder is not visited, the deletion pass still runs.
  EXPECT_EQ(service.requestCount(kDraft), 2u);
  EXPECT_TRUE(logs.contains("🛑 [SyncEngine] SIGNATURE_VAULT_NOT_FOUND on createDraft (folder) — aborting sync cycle"));
  EXPECT_TRUE(logs.contains("🛑 [SyncEngine] SIGNATURE_VAULT_NOT_FOUND on createDraft (delete) — aborting sync cycle"));
  EXPECT_TRUE(engine->lastSyncError());
}

TEST_F(PushBench, VaultGoneAfterAStopKeepsTheStoppedState) {
  service.respond(kDraft, refused(404, "SIGNATURE_VAULT_NOT_FOUND"));
  add(row("d1", FileType::directory));
  std::stop_source stopped;
  stopped.request_stop();
  // The loop sees the stop before its first item; the call itself must not set the error.
  EXPECT_TRUE(push(stopped.get_token()));
  EXPECT_FALSE(engine->lastSyncError());
  EXPECT_TRUE(logs.contains("🛑 [SyncEngine] Sync task cancelled in processPendingSyncFiles loop"));
}

TEST_F(PushBench, PendingRowReadFailureBreaksOff) {
  sync::SyncCycles cycles;
  cycles.getPendingSyncFiles = [](const network::RequestOptions&) -> std::vector<FileManifest> {
    throw std::runtime_error("disk gone");
  };
  engine->setCycles(cycles);
  EXPECT_FALSE(push());
  EXPECT_TRUE(logs.contains("❌ [SyncEngine] Push sync failed: disk gone"));
  EXPECT_TRUE(logs.contains("📤 [SyncEngine] ===== PUSH SYNC FINISHED ====="));
  EXPECT_TRUE(engine->lastSyncError());
  EXPECT_FALSE(engine->lastSyncTime.value().has_value());
  EXPECT_TRUE(platform::UserDefaults::standard()->contains("sync_notif_sent_SYNC_FAILED_vault-1"));
}

TEST_F(PushBench, DatabaseErrorOfAnItemMarksItAndTheLoopGoesOn) {
  service.respond(kDraft, draftOk());
  service.respond(kSubmit, kOk);
  add(row("a", FileType::directory));
  add(row("b", FileType::directory));
  // The chunk table is gone: reading any item's chunk rows throws.
  slot.repo->executeSQL("DROP TABLE chunk_metadata");
  EXPECT_FALSE(push());
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(slot.item(id)->decorationLabel, "Sync failed") << id;
    EXPECT_EQ(slot.item(id)->decorationState, FileDecorationState::error) << id;
  }
  EXPECT_TRUE(logs.contains("❌ [SyncEngine] Failed to sync file a.name"));
  EXPECT_TRUE(logs.contains("❌ [SyncEngine] Sync Error Description: "));
  EXPECT_FALSE(logs.contains("Network Error"));
  EXPECT_EQ(service.requestCount(kDraft), 0u);
}

TEST_F(PushBench, FailedSavesAreCountedAndCancellationEndsTheCall) {
  service.respond(kDraft, FakeResponse::empty(503));
  add(row("a", FileType::directory));
  add(row("b", FileType::directory));
  // Every save of a row now fails: the "Draft failed" save, then the "Sync failed" one.
  slot.repo->executeSQL(
      "CREATE TRIGGER no_save BEFORE UPDATE ON file_manifests BEGIN SELECT RAISE(FAIL, 'read-only'); END");
  EXPECT_FALSE(push());
  EXPECT_EQ(service.requestCount(kDraft), 2u);  // the loop went on after the first item
  EXPECT_TRUE(logs.contains("❌ [SyncEngine] Failed to sync file b.name"));
  EXPECT_FALSE(slot.item("a")->decorationLabel);

  // Stopped while the first item is under way: its failed save only ends the call.
  std::stop_source stop;
  context->onSignature = [&] { stop.request_stop(); };
  clock.advance(std::chrono::seconds(480));  // the next item asks for a signature again
  EXPECT_FALSE(push(stop.get_token()));      // the refused draft was counted before the save
  EXPECT_TRUE(logs.contains("🛑 [SyncEngine] Sync task cancelled while syncing a.name — leaving it pending"));
  EXPECT_EQ(service.requestCount(kDraft), 3u);
}

// ---- Notifications ----

class RecordingSender : public SyncEngine::SyncNotificationSender {
 public:
  struct Sent {
    std::string user, code, key;
    std::map<std::string, std::string> params;
  };
  void send(const std::string& user, const std::string& code, const std::string& key,
            const std::map<std::string, std::string>& params) override {
    sent.push_back({user, code, key, params});
  }
  std::vector<Sent> sent;
};

TEST_F(PushBench, FailureNotificationsAreThrottledPerVaultAndReset) {
  auto sender = std::make_shared<RecordingSender>();
  engine->setSyncNotificationSender(sender);
  service.respond(kDraft, FakeResponse::empty(503));
  service.respond(kSubmit, kOk);
  add(row("dir", FileType::directory));
  auto defaults = platform::UserDefaults::standard();

  EXPECT_FALSE(push());
  executor.runAll();
  ASSERT_EQ(sender->sent.size(), 1u);
  EXPECT_EQ(sender->sent[0].user, "user-1");
  EXPECT_EQ(sender->sent[0].code, "SYNC_FAILED");
  EXPECT_EQ(sender->sent[0].params, (std::map<std::string, std::string>{{"drive_or_vault_name", "Vault"}}));
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(clock.wallNow().time_since_epoch()).count();
  EXPECT_EQ(sender->sent[0].key, "SYNC_FAILED-vault-1-h" + std::to_string(hours));
  EXPECT_TRUE(defaults->object("sync_notif_sent_SYNC_FAILED_vault-1")->is_number());

  clock.advance(std::chrono::seconds(5));
  EXPECT_FALSE(push());
  clock.advance(std::chrono::seconds(1794));
  EXPECT_FALSE(push());
  executor.runAll();
  EXPECT_EQ(sender->sent.size(), 1u);  // within 1800 s of the first
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(push());
  executor.runAll();
  EXPECT_EQ(sender->sent.size(), 2u);

  // A successful push removes both records; the next failure notifies at once.
  defaults->set("sync_notif_sent_STORAGE_FULL_vault-1", 1.0);
  service.respond(kDraft, draftOk());
  EXPECT_TRUE(push());
  EXPECT_FALSE(defaults->contains("sync_notif_sent_SYNC_FAILED_vault-1"));
  EXPECT_FALSE(defaults->contains("sync_notif_sent_STORAGE_FULL_vault-1"));
}

TEST_F(PushBench, NotificationRecordsAndKeys) {
  auto sender = std::make_shared<RecordingSender>();
  engine->setSyncNotificationSender(sender);
  auto defaults = platform::UserDefaults::standard();
  // Not a date: no throttle, replaced by one.
  defaults->set("sync_notif_sent_SYNC_FAILED_vault-1", "yesterday");
  engine->sendSyncNotificationIfNeeded("SYNC_FAILED", {});
  EXPECT_TRUE(defaults->object("sync_notif_sent_SYNC_FAILED_vault-1")->is_number());
  // Other codes are never throttled and leave no record.
  engine->sendSyncNotificationIfNeeded("SYNC_COMPLETED", {});
  engine->sendSyncNotificationIfNeeded("SYNC_COMPLETED", {});
  EXPECT_FALSE(defaults->contains("sync_notif_sent_SYNC_COMPLETED_vault-1"));
  executor.runAll();
  EXPECT_EQ(sender->sent.size(), 3u);

  // No user: nothing sent, nothing stored. No vault id: "unknown".
  engine->setVaultContext(std::nullopt, std::optional<std::string>(""), std::nullopt, std::nullopt);
  engine->sendSyncNotificationIfNeeded("STORAGE_FULL", {});
  EXPECT_FALSE(defaults->contains("sync_notif_sent_STORAGE_FULL_unknown"));
  engine->setVaultContext(std::nullopt, std::optional<std::string>("user-1"), std::nullopt, std::nullopt);
  EXPECT_EQ(engine->syncNotificationSentKey("STORAGE_FULL"), "sync_notif_sent_STORAGE_FULL_unknown");
  engine->sendSyncNotificationIfNeeded("STORAGE_FULL", {});
  EXPECT_TRUE(defaults->contains("sync_notif_sent_STORAGE_FULL_unknown"));
  executor.runAll();
  ASSERT_EQ(sender->sent.size(), 4u);
  EXPECT_EQ(sender->sent[3].key.rfind("STORAGE_FULL-unknown-h", 0), 0u);
}

TEST_F(PushBench, NoSenderInstalledSendsNothingButThrottles) {
  engine->sendSyncNotificationIfNeeded("SYNC_FAILED", {});
  EXPECT_EQ(executor.pending(), 0u);
  EXPECT_TRUE(platform::UserDefaults::standard()->contains("sync_notif_sent_SYNC_FAILED_vault-1"));
}

// ---- What logs may show ----

TEST(PushLogText, AddressesLoseQueryUserAndFragment) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://bucket.s3.example.com/k/chunk-1?X-Amz-Signature=abc&X-Amz-Credential=k",
       "https://bucket.s3.example.com/k/chunk-1"},
      {"failed: http://user:pw@host:9000/p#frag more", "failed: http://host:9000/p more"},
      {"\"url\":\"https://h/x?sig=1\"", "\"url\":\"https://h/x\""},
      {"https://h?token=1", "https://h"},
      {"no address here", "no address here"},
      {"two https://a/b?c=d and https://e/f?g=h", "two https://a/b and https://e/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::detail::withoutAddressSecrets(c.in), c.out) << c.in;
}

TEST(PushLogText, BodiesHideSecretsAndStopAt4KiB) {
  const std::string body = json{{"error_code", "X"},
                                {"url", "https://h/p?sig=s"},
                                {"encap_seed", "c2VlZA=="},
                                {"signing", {{"signature", "c2ln"}, {"message", "m"}}},
                                {"note", "see https://h/q?X-Amz-Signature=zz"}}
                               .dump();
  const auto shown = sync::detail::loggableBody(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  for (const char* secret : {"sig=s", "c2VlZA==", "c2ln", "X-Amz-Signature"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(shown.find("\"error_code\": \"X\""), std::string::npos);
  EXPECT_NE(shown.find("https://h/q"), std::string::npos);

  const std::string big(10'000, 'a');
  const auto cut = sync::detail::loggableBody(ByteView(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
  EXPECT_LE(cut.size(), 4096u + 32u);
  const std::uint8_t binary[] = {0x00, 0xff, 0x10};
  EXPECT_EQ(sync::detail::loggableBody(ByteView(binary, 3)), "<binary body of 3 bytes>");
}

TEST_F(PushBench, RefusedBodiesAreLoggedWithoutSecrets) {
  service.respond(kDraft, FakeResponse::json(400, {{"error_code", "BAD"},
                                                   {"url", "https://s3.example/b/k?X-Amz-Signature=deadbeef"},
                                                   {"encap_seed", "U0VFRA=="},
                                                   {"signature", "c2lnbmF0dXJl"}}));
  add(row("dir", FileType::directory));
  EXPECT_FALSE(push());
  EXPECT_TRUE(logs.contains("❌ [SyncEngine] API Error - createDraft (folder)"));
  EXPECT_TRUE(logs.contains("📄 [SyncEngine] createDraft-folder Response Data ("));
  for (const char* secret : {"X-Amz-Signature", "deadbeef", "U0VFRA==", "c2lnbmF0dXJl"}) {
    // The engine's own lines (the HTTP pipeline's diagnostics are its own concern).
    for (const auto& line : logs.snapshot()) {
      if (line.find("[SyncEngine]") != std::string::npos) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
