// The change loop's head, the same-version resume and the small helpers it leans on.
#include <gtest/gtest.h>


#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncTypes.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/RemoteChangeTestSupport.h"

namespace ob::sync::remotetest {
namespace {

using namespace std::chrono_literals;

TEST(RemoteChangeLoop, EntryAndExitLines) {
  {
    Harness h;
    h.run({});
    EXPECT_EQ(h.log.lines(), (std::vector<std::string>{"📥 [SyncEngine] Updating local metadata for 0 changed files...",
                                                       "✅ [SyncEngine] Local metadata updated for 0 files"}));
  }
  {
    Harness h;
    h.services.info = false;
    h.run({change("a")});
    EXPECT_EQ(h.log.lines(), (std::vector<std::string>{"📥 [SyncEngine] Updating local metadata for 1 changed files...",
                                                       "❌ [SyncEngine] Info Repository not available for metadata update"}));
  }
  {
    Harness h;
    h.services.repo = nullptr;
    h.run({change("a")});
    EXPECT_TRUE(h.log.has("❌ [SyncEngine] Data Repository not available for metadata update"));
    EXPECT_FALSE(h.services.processing);
  }
}

TEST(RemoteChangeLoop, UnsafeIdentifiersAreIgnoredBeforeTheFailureMemory) {
  struct Case {
    const char* name;
    std::string manifestId;
    std::optional<std::string> fileId;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {"manifest id of 128", std::string(128, 'm'), std::string("f"), false},
      {"manifest id of 129", std::string(129, 'm'), std::string("f"), true},
      {"empty file id", "m1", std::string(""), true},
      {"slash in file id", "m1", std::string("a/b"), true},
      {"dot in file id", "m1", std::string("a.b"), true},
      {"line break in manifest id", "m1\nforged", std::string("f"), true},
      {"no file id: passed over later", "m1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto ch = change("f");
    ch.manifestId = c.manifestId;
    ch.fileId = c.fileId;
    h.services.skip.insert(c.manifestId);  // would be skipped if it got that far
    h.run({ch});
    EXPECT_EQ(h.log.count("⛔️ [SyncEngine] Ignoring change with an unsafe identifier"), c.ignored ? 1u : 0u);
    EXPECT_EQ(h.log.count("⏭️ [SyncEngine] Skipping change"), c.ignored ? 0u : 1u);
    EXPECT_FALSE(h.services.processing);
    for (const auto& line : h.log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  Harness h;
  auto ch = change("f");
  ch.manifestId = "m1\nforged";
  h.run({ch});
  EXPECT_TRUE(h.log.has("📥 [SyncEngine] Processing change: m1\\x0Aforged (file: f) - status: "));
  EXPECT_TRUE(h.log.has("⛔️ [SyncEngine] Ignoring change with an unsafe identifier (manifest m1\\x0Aforged…, file f…)"));
}

TEST(RemoteChangeLoop, SkipLineAndNoFileId) {
  Harness h;
  auto skipped = change("f");
  skipped.manifestId = "m9";
  h.services.skip.insert("m9");
  auto noFile = change("g");
  noFile.manifestId = "m10";
  noFile.fileId.reset();
  h.run({skipped, noFile});
  EXPECT_TRUE(h.log.has("⏭️ [SyncEngine] Skipping change m9 version v2 — it failed 10 pull cycles in a row; the pull "
                        "cursor moves past it"));
  EXPECT_TRUE(h.log.has("📥 [SyncEngine] Processing change: m10 (file: unknown) - status: "));
  EXPECT_TRUE(h.log.has("🆕 [SyncEngine] Creating new record for manifest: m10"));
  EXPECT_EQ(h.services.processing->manifestId, "m10");
  EXPECT_FALSE(h.changed);
}

TEST(RemoteChangeLoop, SignatureRefreshAtAge) {
  struct Case {
    std::optional<std::chrono::seconds> age;  // none: no signature yet
    bool refreshed;
  };
  for (const auto& c : std::vector<Case>{{479s, false}, {480s, true}, {std::nullopt, true}}) {
    SCOPED_TRACE(c.age ? c.age->count() : -1);
    Harness h;
    if (c.age) h.services.signatureAt = h.services.clock - *c.age;
    else h.services.signature.reset();
    auto ch = change("f");
    ch.fileId.reset();
    h.run({ch});
    EXPECT_EQ(h.services.generateCalls, c.refreshed ? 1 : 0);
    EXPECT_EQ(h.log.count("🔑 [SyncEngine] Signature refreshed in updateLocalMetadata"), c.refreshed ? 1u : 0u);
    if (c.refreshed) {
      EXPECT_EQ(h.services.signatureAt, h.services.clock);
      EXPECT_EQ(h.services.signature->message, "fresh");
    }
  }
}

TEST(RemoteChangeLoop, NoSignatureDefersThePage) {
  Harness h;
  h.services.signature.reset();
  h.services.generated.push_back(std::nullopt);
  h.addRow("a");
  EXPECT_THROW(h.run({change("a"), change("b")}), SignatureVerificationDeferred);
  EXPECT_TRUE(h.log.has("⚠️ [SyncEngine] generateSignature failed, skipping pull sync..."));
  EXPECT_EQ(h.services.signatureAt, h.services.clock) << "the failed attempt is remembered";
  EXPECT_EQ(h.services.processing->fileId, "a");
  EXPECT_TRUE(h.services.evaluated.empty());
}

TEST(RemoteChangeLoop, CancellationBetweenChanges) {
  Harness h;
  std::stop_source source;
  h.services.metadata["meta-a"] = meta("a", "directory");
  h.services.onProcessing = [&](const ManifestRecordDTO&) { source.request_stop(); };
  h.run({change("a"), change("b")}, source.get_token());
  EXPECT_TRUE(h.row("a").has_value()) << "the change under way finishes";
  EXPECT_EQ(h.log.count("📥 [SyncEngine] Processing change: m-b"), 0u);
  EXPECT_TRUE(h.log.has("🛑 [SyncEngine] Sync task cancelled in updateLocalMetadata loop"));
  EXPECT_EQ(h.log.count("Local metadata updated"), 0u);
}

TEST(RemoteChangeLoop, SameVersionResume) {
  using P = FileManifestPullStatus;
  struct Case {
    FileType type;
    P before, after;
    const char* line;  // none when nothing is logged
  };
  const std::vector<Case> cases = {
      {FileType::file, P::pulled, P::pulled,
       "⏭️ [SyncEngine] Skipping update for file x as it is the latest version and fully pulled"},
      {FileType::file, P::error, P::waiting,
       "🔄 [SyncEngine] File x version matches but pull incomplete (status: ERROR), marking for resume"},
      {FileType::file, P::integrityFailed, P::waiting,
       "🔄 [SyncEngine] File x version matches but pull incomplete (status: INTEGRITY_FAILED), marking for resume"},
      {FileType::directory, P::waiting, P::none,
       "🔄 [SyncEngine] File x version matches but pull incomplete (status: WAITING), marking for resume"},
      {FileType::file, P::waiting, P::waiting, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.before)));
    Harness h;
    auto r = h.addRow("x", c.type, true, "v2");
    r.pullStatus = c.before;
    h.db.repo->update(r);
    auto deletion = change("x");
    deletion.status = "DELETED";  // same version: treated as unchanged, deletes nothing
    h.run({deletion});
    EXPECT_EQ(h.row("x")->pullStatus, c.after);
    EXPECT_TRUE(h.services.evaluated.empty());
    EXPECT_TRUE(h.log.has("⏭️ [SyncEngine] File x already exists in database, skipping"));
    if (c.line) EXPECT_TRUE(h.log.has(c.line));
    EXPECT_EQ(h.log.count("🔄"), c.line && std::string(c.line).find("🔄") == 0 ? 1u : 0u);
    EXPECT_FALSE(h.changed);
  }
}

TEST(RemoteChangeLoop, RoutingByStatusAndSync) {
  // Deletion status wins over a pending push; a change without version goes to admission.
  Harness h;
  h.addRow("synced");
  h.addRow("pending", FileType::file, false);
  h.addRow("noversion");
  h.services.verdicts["synced"] = ManifestChangeVerdict::ignore("x");
  h.services.verdicts["pending"] = ManifestChangeVerdict::ignore("x");
  h.services.verdicts["noversion"] = ManifestChangeVerdict::ignore("x");
  auto del = change("pending");
  del.status = "DELETED";
  auto lower = change("synced");
  lower.status = "deleted";
  h.run({del, lower, change("noversion", std::nullopt)});
  EXPECT_TRUE(h.log.has("⛔️ [SyncEngine] Deletion of pending not applied (ignore(\"x\")) — file kept, version "
                        "reconciled to v2…"));
  EXPECT_EQ(h.row("synced")->currentVersion, "v2") << "lower-case status is an update";
  EXPECT_EQ(h.row("noversion")->currentVersion, "");
  EXPECT_EQ(h.services.evaluated, (std::vector<std::string>{"pending", "synced", "noversion"}));
}

TEST(RemoteChangeHelpers, IdentifierRuleAndNonEmpty) {
  const std::vector<std::pair<std::optional<std::string>, bool>> ids = {
      {std::nullopt, true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {std::string("Ab-_09z"), true},
      {std::string(""), false},
      {std::string("a.b"), false},
      {std::string("a b"), false},
      {std::string("caf\xC3\xA9"), false},
      {std::string("a\r\n"), false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [id, ok] : ids) EXPECT_EQ(SyncEngine::isSafeOptionalIdentifier(id), ok) << id.value_or("<none>");
  EXPECT_EQ(SyncEngine::nonEmpty(" "), std::optional<std::string>(" "));
  EXPECT_EQ(SyncEngine::nonEmpty(""), std::nullopt);
}

TEST(RemoteChangeHelpers, DecorationNoticeCarriesThreeTexts) {
  ManualClock clock;
  ManualMainQueue main;
  testing::ManualExecutor executor;
  auto engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
  NotificationCenter center;
  engine->setNotificationCenter(&center);
  std::vector<nlohmann::json> seen;
  auto observation = center.addObserver("driveItemDecorationChanged", [&](const Notification& n) {
    auto* info = n.payloadAs<nlohmann::json>();
    ASSERT_NE(info, nullptr);
    seen.push_back(*info);
  });
  engine->postDecorationChange("Vault A", "item-1", FileDecorationState::waitingSync);
  engine->postDecorationChange("Vault A", "item-1", FileDecorationState::none);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"vaultName", "Vault A"}, {"itemId", "item-1"}, {"decorationState", "WAITING_SYNC"}}));
  EXPECT_EQ(seen[1].at("decorationState"), "NONE");
  engine->stopBackgroundSync();
}

TEST(RemoteChangeHelpers, EngineEntryUsesItsServices) {
  ManualClock clock;
  ManualMainQueue main;
  testing::ManualExecutor executor;
  auto engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<testing::NoAuth>()});
  Harness h;
  h.services.metadata["meta-a"] = meta("a", "directory");
  engine->setRemoteChangeServices(std::shared_ptr<RemoteChangeServices>(&h.services, [](RemoteChangeServices*) {}));
  bool changed = false;
  engine->updateLocalMetadata("", {change("a")}, changed, network::RequestOptions("ws-1"));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(h.row("a"));
  engine->stopBackgroundSync();
}

TEST(RemoteChangeHelpers, StatusEqualityIgnoresTheError) {
  auto e1 = std::make_exception_ptr(std::runtime_error("a"));
  auto e2 = std::make_exception_ptr(std::logic_error("b"));
  EXPECT_EQ(SyncStatus::failed(e1), SyncStatus::failed(e2));
  EXPECT_EQ(SyncStatus::outOfQuota(), SyncStatus::outOfQuota());
  EXPECT_NE(SyncStatus::idle(), SyncStatus::syncing());
  for (const auto& other : {SyncStatus::idle(), SyncStatus::syncing(), SyncStatus::stopping(), SyncStatus::completed(),
                            SyncStatus::outOfQuota()})
    EXPECT_NE(SyncStatus::failed(e1), other);
}

TEST(RemoteChangeHelpers, VerdictDescription) {
  AcceptedManifestChange accepted{ExpectedContent::merkleRoot("abc"), std::nullopt, true};
  EXPECT_EQ(RemoteChangeApplication::describe(ManifestChangeVerdict::fail("bad sig")), "fail(\"bad sig\")");
  EXPECT_EQ(RemoteChangeApplication::describe(ManifestChangeVerdict::apply(accepted)),
            "apply(AcceptedManifestChange(expectedContent: merkleRoot(\"abc\"), messageTime: nil, isSigned: true))");
}

}  // namespace
}  // namespace ob::sync::remotetest
