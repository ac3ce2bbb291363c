// The branches of remote change application against a real slot database and data folder:
// deletions, conflicts, updates with their content check, new rows and the ancestor climb.
#include <gtest/gtest.h>

#include <fstream>

#include "OBSync/tests/RemoteChangeTestSupport.h"

namespace ob::sync::remotetest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// ---- Deletion ----

TEST(RemoteDeletion, RemovesOnlySafeChunkFilesInsideTheFolder) {
  struct Name {
    std::string chunkName;
    bool removed;
  };
  const std::vector<Name> names = {
      {"f_chunk_0", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a\\b", false},
      {std::string("f_chunk_1\0x", 11), false},
  };
  Harness h;
  h.addRow("f");
  const fs::path outside = h.dataFolder.path().parent_path() / ("outside-" + h.dataFolder.path().filename().string());
  fs::create_directories(outside);
  touch(outside / "victim.enc");
  touch(outside / "f_chunk_1.enc");
  fs::create_directories(h.dataFolder.path() / "a");
  int i = 0;
  for (const auto& n : names) {
    h.db.repo->create(ChunkMetadata{"c" + std::to_string(i), "f", n.chunkName, 1, i, at(1), std::nullopt});
    ++i;
  }
  touch(h.dataFolder.path() / "f_chunk_0.enc");
  touch(h.dataFolder.path() / "a" / "b.enc");
  touch(h.dataFolder.path() / "f_chunk_1.enc");  // what a name cut at NUL would reach
  // A chunk file that is a link to a file outside: the link goes, its target stays.
  fs::create_symlink(outside / "victim.enc", h.dataFolder.path() / "link.enc");
  h.db.repo->create(ChunkMetadata{"c-link", "f", "link", 1, 99, at(1), std::nullopt});
  h.db.repo->create(DecoyChunk{"d0", "f", "f_decoy_0", 1, 0, at(1)});
  touch(h.dataFolder.path() / "f_decoy_0.enc");

  auto del = change("f");
  del.status = "DELETED";
  h.services.verdicts["f"] = ManifestChangeVerdict::deletion(AcceptedManifestChange{});
  h.run({del});

  EXPECT_FALSE(fs::exists(h.dataFolder.path() / "f_chunk_0.enc"));
  EXPECT_TRUE(fs::exists(h.dataFolder.path() / "a" / "b.enc"));
  EXPECT_TRUE(fs::exists(h.dataFolder.path() / "f_chunk_1.enc"));
  EXPECT_FALSE(fs::is_symlink(h.dataFolder.path() / "link.enc"));
  EXPECT_TRUE(fs::exists(outside / "victim.enc"));
  EXPECT_TRUE(fs::exists(outside / "f_chunk_1.enc"));
  EXPECT_FALSE(fs::exists(h.dataFolder.path() / "f_decoy_0.enc"));
  EXPECT_TRUE(h.db.repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{std::string("f")}).empty());
  EXPECT_TRUE(h.db.repo->getAllWithWhere<DecoyChunk>("manifest_id = ?", Bindings{std::string("f")}).empty());
  EXPECT_FALSE(h.row("f"));
  EXPECT_EQ(h.services.staging, std::vector<std::string>{"m-f"});
  EXPECT_EQ(h.services.cleared, std::vector<std::string>{"f"});
  EXPECT_EQ(h.services.commits, (std::vector<std::tuple<std::string, bool>>{{"f", true}}));
  EXPECT_TRUE(h.changed);
  fs::remove_all(outside);
}

TEST(RemoteDeletion, StagingNamesFallBackToTheFileId) {
  Harness h;
  auto r = h.addRow("f");
  r.manifestId = "";
  h.db.repo->update(r);
  h.db.repo->create(PendingManifestUpdate{"f", "", "v3", "{}", at(1), 0, std::nullopt});
  auto del = change("f");
  del.status = "DELETED";
  h.services.verdicts["f"] = ManifestChangeVerdict::deletion(AcceptedManifestChange{});
  h.run({del});
  EXPECT_EQ(h.services.staging, (std::vector<std::string>{"f", "f"}));
}

TEST(RemoteDeletion, RefusedDeletionOnlyMovesTheVersion) {
  struct Case {
    std::optional<std::string> version;
    bool moved;
  };
  for (const auto& c : std::vector<Case>{{"abcdefghijk", true}, {"v2", true}, {"v1", false}, {std::nullopt, false}, {"", false}}) {
    SCOPED_TRACE(c.version.value_or("<none>"));
    Harness h;
    h.addRow("f");
    h.db.repo->create(ChunkMetadata{"c0", "f", "f_chunk_0", 1, 0, at(1), std::nullopt});
    auto del = change("f", c.version);
    del.status = "DELETED";
    h.services.verdicts["f"] = ManifestChangeVerdict::fail("unsigned");
    h.run({del});
    auto row = h.row("f");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->currentVersion, c.moved ? *c.version : "v1");
    EXPECT_EQ(h.changed, c.moved);
    EXPECT_EQ(h.db.repo->getAll<ChunkMetadata>().size(), 1u);
    if (c.version == "abcdefghijk")
      EXPECT_TRUE(h.log.has("⛔️ [SyncEngine] Deletion of f not applied (fail(\"unsigned\")) — file kept, version "
                            "reconciled to abcdefgh…"));
    if (c.version == "v2") EXPECT_EQ(h.log.count("version reconciled to v2…"), 1u);
    EXPECT_TRUE(h.services.commits.empty());
  }
}

TEST(RemoteDeletion, ConfirmedDeletionOfAnUnpushedEditKeepsTheEdit) {
  Harness h;
  h.addRow("f", FileType::file, /*isSync=*/false);
  h.db.repo->create(ChunkMetadata{"c0", "f", "f_chunk_0", 1, 0, at(1), std::nullopt});
  touch(h.dataFolder.path() / "f_chunk_0.enc");
  auto del = change("f");
  del.status = "DELETED";
  h.services.verdicts["f"] = ManifestChangeVerdict::deletion(AcceptedManifestChange{});
  h.run({del});

  auto row = h.row("f");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isSync) << "still a pending push";
  EXPECT_EQ(row->currentVersion, "v2");
  EXPECT_EQ(row->previousVersion, "v1");
  EXPECT_TRUE(fs::exists(h.dataFolder.path() / "f_chunk_0.enc"));
  EXPECT_EQ(h.db.repo->getAll<ChunkMetadata>().size(), 1u);
  auto conflict = h.db.repo->get<FileManifestConflict>(std::string("f"));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->status, FileStatus::deleted);
  EXPECT_EQ(conflict->currentVersion, "v2");
  EXPECT_EQ(conflict->manifestId, del.manifestId);
  EXPECT_TRUE(h.services.commits.empty()) << "no tombstone";
}

// ---- Conflict ----

TEST(RemoteConflict, PerVerdictWithAndWithoutDraft) {
  struct Case {
    const char* name;
    ManifestChangeVerdict verdict;
    bool draft;
    std::optional<std::string> changeRoot;
    std::optional<std::string> rootAfter;
    bool committed;
  };
  const auto accepted = [](ExpectedContent e) { return AcceptedManifestChange{std::move(e), std::nullopt, true}; };
  const std::vector<Case> cases = {
      // The local root stays whatever the server promises: it describes the chunks still to push.
      {"apply, promised root", ManifestChangeVerdict::apply(accepted(ExpectedContent::merkleRoot("new"))), false,
       "srv", "old-root", true},
      {"apply, unchecked with server root", ManifestChangeVerdict::apply(accepted(ExpectedContent::unchecked())), true,
       "srv", "old-root", true},
      {"apply, unchecked without root", ManifestChangeVerdict::apply(accepted(ExpectedContent::unchecked())), false,
       std::nullopt, "old-root", true},
      {"apply, empty", ManifestChangeVerdict::apply(accepted(ExpectedContent::empty())), false, "srv", "old-root",
       true},
      {"fail", ManifestChangeVerdict::fail("bad"), true, "srv", "old-root", false},
      {"ignore", ManifestChangeVerdict::ignore("later"), false, "srv", "old-root", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto r = h.addRow("f", FileType::file, false);
    r.dek = "local-dek";
    if (c.draft) {
      r.pendingDraftManifestId = "draft-1";
      r.pendingDraftVersionId = "dv";
      r.pendingDraftMerkleRoot = "dr";
      r.pendingDraftCreatedAt = at(5);
    }
    h.db.repo->update(r);
    h.services.verdicts["f"] = c.verdict;
    h.services.receiverKey = "rk-3";
    auto ch = change("f");
    ch.merkleRoot = c.changeRoot;
    ch.encapDekByVault = "srv-encap";
    h.run({ch});

    auto row = h.row("f");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isSync);
    EXPECT_EQ(row->currentVersion, "v2");
    EXPECT_EQ(row->previousVersion, "v1");
    EXPECT_EQ(row->merkleRoot, c.rootAfter);
    EXPECT_FALSE(row->pendingDraftManifestId);
    EXPECT_FALSE(row->pendingDraftCreatedAt);
    auto conflict = h.db.repo->get<FileManifestConflict>(std::string("f"));
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->status, FileStatus::active);
    EXPECT_EQ(conflict->currentVersion, "v2");
    EXPECT_EQ(conflict->previousVersion, "v1");
    EXPECT_EQ(conflict->encapDekByVault, "srv-encap");
    EXPECT_EQ(conflict->dek, "local-dek");
    EXPECT_EQ(h.services.commits.size(), c.committed ? 1u : 0u);
    ASSERT_EQ(h.client.aborts.size(), c.draft ? 1u : 0u);
    if (c.draft) {
      EXPECT_EQ(h.client.aborts[0].manifestId, "draft-1");
      EXPECT_EQ(h.client.aborts[0].fileId, "f");
      EXPECT_EQ(h.client.aborts[0].vaultId, "vault-1");
      EXPECT_EQ(h.client.aborts[0].receiverKeyVersion, "rk-3");
      EXPECT_TRUE(h.log.has("⚠️ [SyncEngine] Aborting pending draft draft-1 before delete retry"));
    }
    EXPECT_TRUE(h.log.has("⚠️ [SyncEngine] Conflict reconciled for f: version → v2, local push pending"));
    EXPECT_FALSE(h.changed);
  }
}

TEST(RemoteConflict, LaterConflictReplacesTheEarlierAndNoVersionIsEmpty) {
  Harness h;
  h.addRow("f", FileType::file, false);
  h.services.client = nullptr;  // no client: the draft fields still clear
  h.run({change("f", "v2"), change("f", std::nullopt)});
  auto conflicts = h.db.repo->getAll<FileManifestConflict>();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].currentVersion, "");
  EXPECT_TRUE(h.log.has("⚠️ [SyncEngine] Conflict reconciled for f: version → , local push pending"));
}

// ---- Update ----

TEST(RemoteUpdate, RefusalsMoveOnlyTheVersion) {
  struct Case {
    const char* name;
    ManifestChangeVerdict verdict;
    bool deferred;
    bool metadata;
    bool written;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ignore with deferred proof", ManifestChangeVerdict::ignore("x"), true, true, false, {}},
      {"ignore", ManifestChangeVerdict::ignore("x"), false, true, true, {}},
      {"fail", ManifestChangeVerdict::fail("bad sig"), false, true, true,
       {"⛔️ [SyncEngine] Update for f rejected (bad sig) — previous version kept"}},
      {"apply without metadata", ManifestChangeVerdict::apply({}), false, false, true,
       {"❌ [SyncEngine] metadata_encrypted missing for fileId=f — rejected",
        "⛔️ [SyncEngine] Update for f rejected by the vault context — previous version kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.addRow("f");
    h.services.verdicts["f"] = c.verdict;
    auto ch = change("f");
    if (c.deferred) h.services.deferredManifests.insert(ch.manifestId);
    if (!c.metadata) ch.metadataEncrypted.reset();
    h.run({ch});
    auto row = h.row("f");
    EXPECT_EQ(row->currentVersion, c.written ? "v2" : "v1");
    EXPECT_EQ(row->fileName, "f.txt");
    EXPECT_EQ(row->merkleRoot, "old-root");
    EXPECT_EQ(h.changed, c.written);
    for (const auto& l : c.lines) EXPECT_TRUE(h.log.has(l)) << l;
    EXPECT_TRUE(h.services.commits.empty());
  }
}

TEST(RemoteUpdate, AcceptedFolderTakesTheNewFields) {
  struct Case {
    const char* name;
    ExpectedContent expected;
    std::optional<std::string> changeRoot;
    std::optional<std::string> root;
    std::optional<std::string> label;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {"promised root", ExpectedContent::merkleRoot("r1"), "srv", "r1", "Integrity check failed", true},
      {"root if chunks", ExpectedContent::merkleRootIfChunks("r2"), "srv", "r2", "integrity check failed", false},
      {"empty", ExpectedContent::empty(), "srv", "", "Other", false},
      {"unchecked with server root", ExpectedContent::unchecked(), "srv", "srv", std::nullopt, false},
      {"unchecked without", ExpectedContent::unchecked(), std::nullopt, "old-root", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto r = h.addRow("d", FileType::directory);
    r.decorationLabel = c.label;
    if (c.label) r.decorationState = FileDecorationState::error;
    h.db.repo->update(r);
    h.services.metadata["meta-d"] = meta("renamed", "directory", std::string("p9"));
    h.services.verdicts["d"] = ManifestChangeVerdict::apply({c.expected, std::nullopt, true});
    auto ch = change("d");
    ch.merkleRoot = c.changeRoot;
    h.run({ch});
    auto row = h.row("d");
    EXPECT_EQ(row->fileName, "renamed");
    EXPECT_EQ(row->currentVersion, "v2");
    EXPECT_EQ(row->previousVersion, "v1");
    EXPECT_EQ(row->manifestId, ch.manifestId);
    EXPECT_EQ(row->parentId, "p9");
    EXPECT_EQ(row->pullStatus, FileManifestPullStatus::none);
    EXPECT_EQ(row->merkleRoot, c.root);
    ASSERT_TRUE(row->remoteCreatedTime);
    EXPECT_LT(std::chrono::abs(*row->remoteCreatedTime - *DateUtils::dateFromISO8601String("2026-01-02T03:04:05.678Z")),
              1s);
    EXPECT_EQ(row->decorationLabel, c.cleared ? std::nullopt : c.label);
    EXPECT_EQ(row->decorationState, c.cleared || !c.label ? FileDecorationState::none : FileDecorationState::error);
    EXPECT_EQ(h.services.renames.size(), 1u);
    EXPECT_EQ(h.services.commits.size(), 1u);
    EXPECT_TRUE(h.services.downloadURLs.empty());
    EXPECT_TRUE(h.changed);
  }
}

TEST(RemoteUpdate, KeyCases) {
  struct Case {
    const char* name;
    std::optional<VaultType> type;
    std::optional<std::string> rowDek;
    std::optional<std::string> dekEncrypted;
    bool keyDecrypts;
    std::optional<std::string> dekAfter;
    std::optional<std::string> parentKeyAfter;
  };
  const std::vector<Case> cases = {
      {"shared, row has key", VaultType::sharedVault, "kept", "wrapped", true, "kept", "wrapped"},
      {"shared, key decrypted", VaultType::sharedVault, std::nullopt, "wrapped", true, "CQk=", "wrapped"},
      {"drive share, no key", VaultType::driveShare, std::nullopt, "wrapped", false, std::nullopt, "wrapped"},
      {"shared without wrapped key", VaultType::sharedVault, std::nullopt, std::nullopt, true, std::nullopt,
       std::nullopt},
      {"personal with raw key", VaultType::myVault, "raw", "wrapped", true, "", "wrapped"},
      {"personal without key", VaultType::myVault, std::nullopt, "wrapped", true, std::nullopt, "wrapped"},
      {"no context", std::nullopt, "raw", "wrapped", true, "raw", "wrapped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto r = h.addRow("d", FileType::directory);
    r.dek = c.rowDek;
    h.db.repo->update(r);
    h.services.vaultType = c.type;
    h.services.metadata["meta-d"] = meta("d", "directory");
    if (c.keyDecrypts) h.services.keys["d"] = SecureBytes{9, 9};
    auto ch = change("d");
    ch.dekEncrypted = c.dekEncrypted;
    ch.encapDekByVault = "encap";
    h.run({ch});
    auto row = h.row("d");
    EXPECT_EQ(row->dek, c.dekAfter);
    EXPECT_EQ(row->encryptedDekByParent, c.parentKeyAfter);
    EXPECT_EQ(row->encapDekByVault, "encap");
    EXPECT_EQ(h.log.count("✅ [SyncEngine] UPDATE: Decrypted DEK for file: d"),
              std::string(c.name) == "shared, key decrypted" ? 1u : 0u);
  }
}

TEST(RemoteUpdate, FileContentOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> queuedVersion;
    std::optional<bool> download;  // none: the download throws
    std::string versionAfter;
    std::optional<std::string> rootAfter;
    bool queued, cleared, committed;
    int sizeUpdates;
  };
  const std::vector<Case> cases = {
      {"queued update of this version", "v2", true, "v1", "old-root", false, false, false, 0},
      {"verified", "v7", true, "v2", "new", false, true, true, 1},
      {"rejected", std::nullopt, false, "v2", "old-root", false, true, false, 0},
      {"download fails", std::nullopt, std::nullopt, "v1", "old-root", true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.addRow("f");
    h.services.metadata["meta-f"] = meta("f.txt", "file", std::nullopt, 777);
    if (c.queuedVersion)
      h.db.repo->create(PendingManifestUpdate{"f", "mq", *c.queuedVersion, "{}", at(1), 0, std::nullopt});
    h.services.verdicts["f"] =
        ManifestChangeVerdict::apply({ExpectedContent::merkleRoot("new"), std::nullopt, true});
    ChunkRecordDTO a, b, none;
    a.urls = std::vector<std::string>{"u-a"};
    b.urls = std::vector<std::string>{"u-b", "u-c"};
    h.services.chunks["f"] = {a, none, b};
    if (c.download) h.services.downloads["f"] = *c.download;
    else h.services.faults.insert("download:f");
    h.run({change("f")});
    auto row = h.row("f");
    EXPECT_EQ(row->currentVersion, c.versionAfter);
    EXPECT_EQ(row->merkleRoot, c.rootAfter);
    // The plain size moves with the content it describes, never ahead of it.
    EXPECT_EQ(row->originalSize, c.committed ? 777 : 10);
    EXPECT_EQ(row->pullStatus, FileManifestPullStatus::pulled);
    EXPECT_EQ(h.services.queued.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(h.services.cleared.size(), c.cleared ? 1u : 0u);
    EXPECT_EQ(h.services.commits.size(), c.committed ? 1u : 0u);
    EXPECT_EQ(h.services.sizeUpdates, c.sizeUpdates);
    if (!c.queuedVersion || *c.queuedVersion != "v2") {
      ASSERT_EQ(h.services.downloadURLs.size(), 1u);
      EXPECT_EQ(h.services.downloadURLs[0], (std::vector<std::string>{"u-a", "u-b", "u-c"}));
      EXPECT_TRUE(h.log.has("📦 [SyncEngine] Found 3 chunks for manifest m-f-v2"));
    } else {
      EXPECT_TRUE(h.services.downloadURLs.empty());
      EXPECT_FALSE(h.changed);
    }
    if (std::string(c.name) == "rejected") {
      EXPECT_EQ(row->previousVersion, "v1");
      EXPECT_TRUE(h.log.has("⛔️ [SyncEngine] Update for f failed verification after download — previous version kept"));
    }
  }
}

// ---- New records ----

TEST(RemoteNewRecord, RowsPerVaultType) {
  struct Case {
    std::optional<VaultType> type;
    std::optional<std::string> dek;
  };
  for (const auto& c : std::vector<Case>{{VaultType::myVault, std::nullopt},
                                         {VaultType::sharedVault, "AQIDBA=="},
                                         {VaultType::driveShare, "AQIDBA=="},
                                         {std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.type ? std::string(rawValue(*c.type)) : "none");
    Harness h;
    h.services.vaultType = c.type;
    h.services.engineId = "engine-vault";
    auto ch = change("n");
    ch.vaultId.reset();
    ch.prevVersionId = "v1";
    ch.dekEncrypted = "wrapped";
    h.services.metadata["meta-n"] = meta("new.txt");
    h.run({ch});
    auto row = h.row("n");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->dek, c.dek);
    EXPECT_EQ(row->vaultId, c.type ? std::optional<std::string>("vault-1") : std::nullopt);
    EXPECT_EQ(row->encryptedDekByParent, "wrapped");
    EXPECT_EQ(row->previousVersion, "v1");
    EXPECT_EQ(row->path, "");
    EXPECT_TRUE(row->isSync);
    EXPECT_EQ(row->pullStatus, FileManifestPullStatus::pulled);
    ASSERT_EQ(h.services.chunkVaultIds.size(), 1u);
    EXPECT_EQ(h.services.chunkVaultIds[0], c.type ? "vault-1" : "engine-vault");
    EXPECT_TRUE(h.log.has("📥 [SyncEngine] n 'new.txt' → pull_status=PULLED"));
    EXPECT_TRUE(h.log.has("✅ [SyncEngine] File manifest processed successfully: m-n-v2"));
    EXPECT_TRUE(h.log.has("🆕 [SyncEngine] Creating new record for manifest: m-n-v2"));
    EXPECT_TRUE(h.changed);
  }
}

TEST(RemoteNewRecord, NoVaultIdSendsNothingAndTheRowWaits) {
  Harness h;
  h.services.vaultType.reset();
  auto ch = change("n");
  ch.vaultId.reset();
  h.services.metadata["meta-n"] = meta("new.txt");
  h.run({ch});
  EXPECT_TRUE(h.services.chunkVaultIds.empty()) << "the vault name is never sent in place of an id";
  EXPECT_EQ(h.row("n")->pullStatus, FileManifestPullStatus::waiting);
  EXPECT_TRUE(h.log.has("📦 [SyncEngine] Getting chunks failed for manifest=m-n-v2 — row stays WAITING: no vault id"));
  EXPECT_TRUE(h.log.has("🆕 [SyncEngine] Creating new record for manifest: m-n-v2"));
}

TEST(RemoteNewRecord, ChunkStepOutcomes) {
  struct Case {
    const char* name;
    std::string type;
    std::int64_t size;
    bool urls;
    std::optional<bool> download;  // none: throws
    FileManifestPullStatus status;
    int sizeUpdates;
  };
  using P = FileManifestPullStatus;
  const std::vector<Case> cases = {
      {"size 0 without URLs", "file", 0, false, true, P::pulled, 1},
      {"size 4096 without URLs", "file", 4096, false, true, P::integrityFailed, 1},
      {"rejected", "file", 10, true, false, P::integrityFailed, 0},
      {"download throws", "file", 10, true, std::nullopt, P::waiting, 0},
      {"no type", "File", 10, true, true, P::pulled, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.services.metadata["meta-n"] = meta("n.bin", c.type, std::nullopt, c.size);
    if (!c.urls) h.services.chunks["n"] = {};
    if (c.download) h.services.downloads["n"] = *c.download;
    else h.services.faults.insert("download:n");
    h.run({change("n")});
    auto row = h.row("n");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pullStatus, c.status);
    EXPECT_EQ(h.services.sizeUpdates, c.sizeUpdates);
    EXPECT_EQ(row->type, c.type == "file" ? std::optional<FileType>(FileType::file) : std::nullopt);
    if (!c.download)
      EXPECT_TRUE(h.log.has("📦 [SyncEngine] Getting chunks failed for manifest=m-n-v2 — row stays WAITING: "
                            "download:n"));
  }
}

TEST(RemoteNewRecord, SkippedChangesWriteNothing) {
  Harness h;
  auto deleted = change("a");
  deleted.status = "DELETED";
  auto noMeta = change("b");
  noMeta.metadataEncrypted.reset();
  auto unreadable = change("c");  // no scripted metadata: decrypts to nothing
  auto refused = change("d");
  h.services.metadata["meta-d"] = meta("d.txt");
  h.services.verdicts["d"] = ManifestChangeVerdict::fail("bad");
  auto folder = change("e");
  h.services.metadata["meta-e"] = meta("e", "directory");
  h.run({deleted, noMeta, unreadable, refused, folder});
  EXPECT_TRUE(h.db.repo->getAll<FileManifest>().size() == 1u);
  EXPECT_EQ(h.log.count("🆕 [SyncEngine] Creating new record for manifest: "), 2u);
  EXPECT_EQ(h.log.count("m-a-v2"), 1u) << "only the processing line names the deleted one";
  EXPECT_EQ(h.row("e")->pullStatus, FileManifestPullStatus::none);
  EXPECT_EQ(h.services.signals, std::vector<bool>{false});
  EXPECT_EQ(h.log.count("Found"), 0u) << "a folder has no chunk step";
}

// ---- Ancestor climb ----

ManifestRecordDTO parentRecord(const std::string& id, std::optional<std::string> parent) {
  ManifestRecordDTO r = change(id, "pv");
  r.manifestId = "m" + id;
  r.parentId = std::move(parent);
  r.metadataEncrypted = "meta-" + id;
  return r;
}

struct Climb : Harness {
  Climb() {
    metadataFor("n", "n.txt", "file", "p1");
    h().services.vaultType = VaultType::sharedVault;
  }
  Harness& h() { return *this; }
  void metadataFor(const std::string& id, const std::string& name, const std::string& type,
                   std::optional<std::string> parent) {
    services.metadata["meta-" + id] = meta(name, type, std::move(parent));
  }
  /// A folder on the server; its metadata names the same parent unless told otherwise ("" for "-").
  void parent(const std::string& id, std::optional<std::string> next,
              std::optional<std::optional<std::string>> metaParent = std::nullopt) {
    client.parents[id] = parentRecord(id, next);
    const auto mp = metaParent ? *metaParent : (next == "-" ? std::optional<std::string>("") : next);
    metadataFor(id, id, "directory", mp);
  }
  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    for (const auto& f : client.fetches) out.push_back(f.filter.fileId);
    return out;
  }
};

TEST(RemoteAncestorClimb, ThreeMissingFoldersFetchedNearestFirstSavedRootFirst) {
  Climb h;
  h.parent("p1", "p2");
  h.parent("p2", "p3");
  h.parent("p3", "ROOT");
  h.run({change("n")});
  EXPECT_EQ(h.fetched(), (std::vector<std::string>{"p1", "p2", "p3"}));
  const int saved3 = h.log.indexOf("✅ [SyncEngine] Saved ancestor manifest: p3 (manifestId: mp3)");
  const int saved2 = h.log.indexOf("Saved ancestor manifest: p2");
  const int saved1 = h.log.indexOf("Saved ancestor manifest: p1");
  ASSERT_GE(saved3, 0);
  EXPECT_LT(saved3, saved2);
  EXPECT_LT(saved2, saved1);
  EXPECT_LT(saved1, h.log.indexOf("📦 [SyncEngine] Found"));
  EXPECT_EQ(h.log.count("📥 [SyncEngine] Queued ancestor: fileId="), 3u);
  EXPECT_TRUE(h.log.has("📄 [SyncEngine] Processing file manifest: m-n-v2 (file: n)"));
  for (const auto& id : {"p1", "p2", "p3"}) {
    auto row = h.row(id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->pullStatus, FileManifestPullStatus::none);
    EXPECT_EQ(row->dek, "AQIDBA==") << "a shared vault's folders keep their key";
  }
  EXPECT_EQ(h.row("p1")->parentId, "p2");
  const auto& filter = h.client.fetches[0].filter;
  EXPECT_EQ(filter.vaultId, "vault-1");
  EXPECT_EQ(filter.lastUpdatedTimeGT, "2025-10-24T22:00:00.000Z");
}

TEST(RemoteAncestorClimb, EndsOfTheClimb) {
  struct Case {
    const char* name;
    std::function<void(Climb&)> setup;
    std::vector<std::string> fetched;
    std::vector<std::string> saved;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"parent local", [](Climb& h) { h.addRow("p1", FileType::directory); }, {}, {},
       "✅ [SyncEngine] Parent p1 exists locally, climbing to its parent"},
      {"grandparent local",
       [](Climb& h) {
         h.parent("p1", "p2");
         h.addRow("p2", FileType::directory);
       },
       {"p1"}, {"p1"}, "✅ [SyncEngine] Parent p2 exists locally, climbing to its parent"},
      {"dash parent with metadata naming the root",
       [](Climb& h) { h.parent("p1", "-"); },
       {"p1"}, {"p1"}, "📥 [SyncEngine] Queued ancestor: fileId=p1, manifestId=mp1"},
      {"dash parent without metadata",
       [](Climb& h) {
         h.parent("p1", "-");
         h.client.parents["p1"].metadataEncrypted.reset();
       },
       {"p1"}, {}, "⚠️ [SyncEngine] Failed to decode ancestor metadata: p1"},
      {"second ancestor refused",
       [](Climb& h) {
         h.parent("p1", "p2");
         h.parent("p2", "p3");
         h.parent("p3", "ROOT");
         h.services.verdicts["p2"] = ManifestChangeVerdict::fail("x");
       },
       {"p1", "p2", "p3"}, {"p3"}, "⛔️ [SyncEngine] Ancestor p2 not verified — ancestor chain not persisted"},
      {"cycle A and B",
       [](Climb& h) {
         h.parent("p1", "p2");
         h.parent("p2", "p1");
       },
       {"p1", "p2"}, {"p2", "p1"}, "repeats or is deeper than 64 levels — ancestor climb stopped"},
      {"fetch fails", [](Climb&) {}, {"p1"}, {}, "⚠️ [SyncEngine] Failed to fetch parent manifest for id: p1"},
      {"record without file id",
       [](Climb& h) {
         h.parent("p1", "ROOT");
         h.client.parents["p1"].fileId.reset();
       },
       {"p1"}, {}, "⛔️ [SyncEngine] Unsafe ancestor identifier for p1 (manifest mp1…, file …) — ancestor climb stopped"},
      {"record for another file",
       [](Climb& h) {
         h.parent("p1", "ROOT");
         h.client.parents["p1"].fileId = "elsewhere";
       },
       {"p1"}, {}, "⛔️ [SyncEngine] Unsafe ancestor identifier for p1 (manifest mp1…, file elsewhere…)"},
      {"unsafe fetched manifest id",
       [](Climb& h) {
         h.parent("p1", "ROOT");
         h.client.parents["p1"].manifestId = "../x";
       },
       {"p1"}, {}, "⛔️ [SyncEngine] Unsafe ancestor identifier for p1 (manifest ../x…, file p1…)"},
      {"unsafe parent id", [](Climb& h) { h.metadataFor("n", "n.txt", "file", std::string(129, 'a')); }, {}, {},
       "⛔️ [SyncEngine] Unsafe parent id on n — ancestor climb stopped"},
      {"parent id with a dot", [](Climb& h) { h.metadataFor("n", "n.txt", "file", "a.b"); }, {}, {},
       "⛔️ [SyncEngine] Unsafe parent id on n — ancestor climb stopped"},
      {"root in lower case", [](Climb& h) { h.metadataFor("n", "n.txt", "file", "root"); }, {}, {},
       "✅ [SyncEngine] FileManifest saved directly from metadata: n"},
      {"no client",
       [](Climb& h) {
         h.parent("p1", "ROOT");
         h.services.client = nullptr;
       },
       {}, {}, "⚠️ [SyncEngine] Failed to fetch parent manifest for id: p1"},
      {"no vault id anywhere",
       [](Climb& h) {
         h.parent("p1", "ROOT");
         h.services.vaultType.reset();
       },
       {}, {}, "⚠️ [SyncEngine] Failed to fetch parent manifest for id: p1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Climb h;
    auto ch = change("n");
    if (std::string(c.name) == "no vault id anywhere") ch.vaultId.reset();
    c.setup(h);
    h.run({ch});
    EXPECT_EQ(h.fetched(), c.fetched);
    EXPECT_EQ(h.log.count("Saved ancestor manifest"), c.saved.size());
    for (const auto& id : c.saved) EXPECT_TRUE(h.row(id)) << id;
    EXPECT_GE(h.log.indexOf(c.line), 0) << c.line;
    EXPECT_TRUE(h.row("n")) << "the new row stays whatever the climb did";
    EXPECT_TRUE(h.log.has("✅ [SyncEngine] FileManifest saved directly from metadata: n"));
    EXPECT_TRUE(h.changed);
  }
}

TEST(RemoteAncestorClimb, LongChainStopsAfter64Levels) {
  Climb h;
  for (int i = 1; i <= 65; ++i) h.parent("p" + std::to_string(i), i == 65 ? "ROOT" : "p" + std::to_string(i + 1));
  h.run({change("n")});
  EXPECT_EQ(h.client.fetches.size(), 64u);
  EXPECT_EQ(h.log.count("Saved ancestor manifest"), 64u) << "what was queued is saved";
  EXPECT_FALSE(h.row("p65"));
  EXPECT_EQ(h.row("p64")->parentId, "p65");
}

TEST(RemoteAncestorClimb, SignatureAgeBeforeTheFetch) {
  for (auto age : {479s, 480s}) {
    SCOPED_TRACE(age.count());
    Climb h;
    h.parent("p1", "ROOT");
    // Young at the loop head; time passes while the new item is decrypted.
    h.services.onStep = [&](const std::string& step) {
      if (step == "decrypt:meta-n") h.services.clock += age;
    };
    h.services.generated.push_back(network::VaultSignature{"vault-1", "climb", "s3", "1", std::nullopt});
    h.run({change("n")});
    EXPECT_EQ(h.log.count("Signature refreshed in updateLocalMetadata"), 0u);
    EXPECT_EQ(h.log.count("🔑 [SyncEngine] Signature refreshed while fetching parent manifest"), age >= 480s ? 1u : 0u);
    ASSERT_EQ(h.client.fetches.size(), 1u);
    EXPECT_EQ(h.client.fetches[0].signature.message, age >= 480s ? "climb" : "m");
  }
}

}  // namespace
}  // namespace ob::sync::remotetest
