// Listing, lookup, the working set and tombstones on a real SQLCipher slot-data.db, and the
// extension's key state.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include "OBStorage/Manifest/TombstoneRuntime.h"
#include "OmbrixFileProvider/Core/FileProviderEnumerator.h"
#include "OmbrixFileProvider/Core/WorkingSetEnumerator.h"

#include <thread>

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

struct PageObserver final : EnumerationObserver {
  std::optional<int> suggested;
  std::vector<FileProviderItem> items;
  std::optional<std::string> next;
  bool finished = false;
  std::optional<FileProviderError> error;
  std::optional<int> suggestedPageSize() const override { return suggested; }
  void didEnumerateItems(std::vector<FileProviderItem> page) override { items = std::move(page); }
  void finishEnumerating(std::optional<std::string> n) override {
    next = std::move(n);
    finished = true;
  }
  void finishEnumeratingWithError(const FileProviderError& e) override { error = e; }
};

struct Changes final : ChangeObserver {
  std::optional<int> suggested;
  std::vector<FileProviderItem> updated;
  std::vector<std::string> deleted;
  std::string anchor;
  bool more = false;
  std::optional<FileProviderError> error;
  std::optional<int> suggestedBatchSize() const override { return suggested; }
  void didUpdateItems(std::vector<FileProviderItem> items) override { updated = std::move(items); }
  void didDeleteItems(std::vector<std::string> ids) override { deleted = std::move(ids); }
  void finishEnumeratingChanges(std::string a, bool m) override {
    anchor = std::move(a);
    more = m;
  }
  void finishEnumeratingWithError(const FileProviderError& e) override { error = e; }
};

}  // namespace

TEST(SlotListing, FolderRowsFollowParentStatusAndPullStatus) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);

  auto pending = manifestRow("p", std::nullopt, "pending.txt", FileType::file, 1'700'000'010);
  pending.status = FileStatus::pending;
  auto deleted = manifestRow("d", std::nullopt, "deleted.txt", FileType::file, 1'700'000'011);
  deleted.status = FileStatus::deleted;
  std::vector<FileManifest> rows = {manifestRow("a", std::nullopt, "a.txt", FileType::file, 1'700'000'001),
                                    manifestRow("folder", std::string("ROOT"), "Folder", FileType::directory, 1'700'000'002),
                                    manifestRow("q", std::string("folder"), "inside.txt"),
                                    manifestRow("quote", std::string("a'b"), "quoted.txt"),
                                    manifestRow("noname", std::nullopt, std::nullopt, FileType::file, 1'700'000'003),
                                    pending,
                                    deleted};
  for (auto [id, status] : std::vector<std::pair<std::string, FileManifestPullStatus>>{
           {"w", FileManifestPullStatus::waiting}, {"e", FileManifestPullStatus::error},
           {"i", FileManifestPullStatus::integrityFailed}, {"n", FileManifestPullStatus::none}}) {
    auto r = manifestRow(id, std::nullopt, id + ".bin", FileType::file, 1'700'000'020);
    r.pullStatus = status;
    rows.push_back(r);
  }
  f.write(rows);
  // A parent stored as NULL is the root too; a row without dates keeps its creation time.
  f.sql("UPDATE file_manifests SET parent_id = NULL WHERE id = 'a'");
  f.sql("UPDATE file_manifests SET last_updated_time = NULL, original_size = NULL WHERE id = 'noname'");

  auto root = ext->children(rootContainerItemIdentifier);
  EXPECT_EQ(names(root), (std::vector<std::string>{"a.txt", "Folder", "noname", "n.bin"}));
  EXPECT_TRUE(root[1].isDirectory);
  EXPECT_EQ(*root[1].fileSize, 0);
  EXPECT_EQ(*root[2].fileSize, 0);
  EXPECT_EQ(root[2].modifiedDate, root[2].createdDate);
  EXPECT_EQ(names(ext->children("folder")), (std::vector<std::string>{"inside.txt"}));
  EXPECT_EQ(names(ext->children("path:x/folder")), (std::vector<std::string>{"inside.txt"}));
  EXPECT_EQ(names(ext->children("a'b")), (std::vector<std::string>{"quoted.txt"}));
  EXPECT_TRUE(ext->children("path:folder/").empty());
  EXPECT_TRUE(ext->children(trashContainerItemIdentifier).empty());
}

TEST(SlotListing, PagesOfAtMostOneHundredAndChangesPageOn) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  std::vector<FileManifest> rows;
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    rows.push_back(manifestRow(name, std::nullopt, name, FileType::file, 1'700'000'000 + i));
  }
  f.write(rows);
  auto e = ext->enumerator(rootContainerItemIdentifier);
  PageObserver page;
  page.suggested = 500;
  e->enumerateItems(page, initialPageSortedByName);
  EXPECT_EQ(page.items.size(), 100u);
  EXPECT_EQ(page.next, "100");
  PageObserver second;
  second.suggested = 20;
  e->enumerateItems(second, "140");
  EXPECT_EQ(second.items.size(), 10u);
  EXPECT_FALSE(second.next);

  // Every item is reported: the first batch says more is coming, the next goes on from it.
  f.clock.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  Changes first;
  e->enumerateChanges(first, e->currentSyncAnchor());
  EXPECT_EQ(first.updated.size(), 100u);
  EXPECT_TRUE(first.more);
  Changes rest;
  e->enumerateChanges(rest, first.anchor);
  EXPECT_EQ(rest.updated.size(), 50u);
  EXPECT_FALSE(rest.more);
  EXPECT_EQ(rest.updated.back().filename(), "f149");

  e->invalidate();
  PageObserver after;
  e->enumerateItems(after, initialPageSortedByName);
  EXPECT_TRUE(after.finished);
  EXPECT_TRUE(after.items.empty());
}

TEST(SlotListing, WorkingSetAndTombstonesSinceAnchor) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  auto older = manifestRow("old", std::nullopt, "old.txt", FileType::file, 1'700'000'000);
  auto newer = manifestRow("new", std::string("folder"), "new.txt", FileType::file, 1'700'000'500);
  auto broken = manifestRow("bad", std::nullopt, "bad.txt", FileType::file, 1'700'000'100);
  broken.pullStatus = FileManifestPullStatus::integrityFailed;
  f.write({older, newer, broken});

  auto ws = ext->enumerator(workingSetContainerItemIdentifier);
  PageObserver page;
  ws->enumerateItems(page, initialPageSortedByDate);
  EXPECT_EQ(names(page.items), (std::vector<std::string>{"new.txt", "old.txt"}));
  EXPECT_FALSE(page.items[0].contentVersion);

  // No tombstone table: updates only, still a new anchor.
  Changes none;
  ws->enumerateChanges(none, "workingset-v2-1700000000");
  EXPECT_TRUE(none.deleted.empty());
  EXPECT_EQ(none.updated.size(), 2u);
  EXPECT_TRUE(none.anchor.starts_with("workingset-v2-"));

  auto repo = LiveSQLCipherRepository::open((f.slot / slotDataFileName).string(), key32());
  repo->ensureTableExists<TombstoneRuntime>();
  const auto t0 = Timestamp(std::chrono::seconds(1'700'001'000));
  TombstoneRuntime::record("gone-early", t0 - std::chrono::seconds(121), *repo);
  TombstoneRuntime::record("gone-edge", t0 - std::chrono::seconds(120), *repo);
  TombstoneRuntime::record("gone-late", t0 + std::chrono::seconds(5), *repo);
  Changes since;
  ws->enumerateChanges(since, "workingset-v2-1700001000");
  EXPECT_EQ(since.deleted, (std::vector<std::string>{"gone-late", "gone-edge"}));
  Changes all;
  ws->enumerateChanges(all, "workingset-v2-notanumber");
  EXPECT_EQ(all.deleted.size(), 3u);
  Changes root;
  ext->enumerator(rootContainerItemIdentifier)->enumerateChanges(root, "");
  EXPECT_EQ(root.deleted.size(), 3u);
}

TEST(SlotListing, NoKeyMeansEmptyListingAndNoFileCreated) {
  ExtensionFixture f;
  auto ext = f.make();
  EXPECT_FALSE(std::filesystem::exists(f.slot / slotDataFileName));
  PageObserver page;
  ext->enumerator(rootContainerItemIdentifier)->enumerateItems(page, initialPageSortedByName);
  EXPECT_TRUE(page.items.empty());
  EXPECT_FALSE(page.next);
  PageObserver ws;
  ext->enumerator(workingSetContainerItemIdentifier)->enumerateItems(ws, initialPageSortedByName);
  EXPECT_TRUE(ws.items.empty());
  // A key known to the stores but no database yet: still nothing created.
  f.secrets.setSecrets(RuntimeSecretStore::key("u1", "w1", "Docs", "slot"), key32(), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt);
  ext->enumerator(rootContainerItemIdentifier)->enumerateItems(page, initialPageSortedByName);
  ext->enumerator(workingSetContainerItemIdentifier)->enumerateItems(ws, initialPageSortedByName);
  // An empty key is no key.
  f.secrets.setSecrets(RuntimeSecretStore::key("u1", "w1", "Docs", "slot"), SecureBytes{}, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt);
  ext->enumerator(rootContainerItemIdentifier)->enumerateItems(page, initialPageSortedByName);
  EXPECT_FALSE(std::filesystem::exists(f.slot / slotDataFileName));
  EXPECT_THROW(ext->children(rootContainerItemIdentifier), FileProviderError);
  try {
    ext->item("abc");
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::readUnknown);
    ASSERT_TRUE(e.underlying());
    EXPECT_EQ(e.underlying()->code(), FileProviderError::notAuthenticated);
  }
  EXPECT_FALSE(std::filesystem::exists(f.slot / slotDataFileName));
}

TEST(SlotListing, ItemLookupByIdentifier) {
  ExtensionFixture f;
  f.vaultType = "DRIVE";
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  auto synced = manifestRow("report.pdf", std::string("docs"), "Report.pdf");
  auto unsynced = manifestRow("draft", std::nullopt, "Draft");
  unsynced.isSync = false;
  auto broken = manifestRow("broken", std::nullopt, "Broken");
  broken.pullStatus = FileManifestPullStatus::integrityFailed;
  broken.decorationState = FileDecorationState::syncing;
  auto gone = manifestRow("gone", std::nullopt, "Gone");
  gone.status = FileStatus::deleted;
  f.write({synced, unsynced, broken, gone});

  auto item = ext->item("path:docs/report.pdf");
  EXPECT_EQ(item.filename(), "Report.pdf");
  EXPECT_EQ(item.parentItemIdentifier(), "docs");
  EXPECT_TRUE(item.flags.share);
  EXPECT_FALSE(ext->item("draft").flags.share);
  auto bad = ext->item("broken");
  EXPECT_EQ(bad.itemDecorationState, FileDecorationState::error);
  EXPECT_EQ(bad.errorReason, "Integrity check failed");

  for (const char* missing : {"gone", "nothing", "a/b/"}) {
    try {
      ext->item(missing);
      ADD_FAILURE() << missing;
    } catch (const FileProviderError& e) {
      EXPECT_EQ(e.code(), FileProviderError::noSuchItem) << missing;
      EXPECT_EQ(e.localizedDescription(), "Item not found");
    }
  }
  try {
    ext->item(workingSetContainerItemIdentifier);
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.localizedDescription(), "System identifier not supported");
  }
  auto root = ext->item(rootContainerItemIdentifier);
  EXPECT_EQ(root.filename(), "Root");
  EXPECT_TRUE(root.isDirectory);
  auto trash = ext->item(trashContainerItemIdentifier);
  EXPECT_EQ(trash.filename(), "Trash");
  EXPECT_EQ(trash.parentItemIdentifier(), rootContainerItemIdentifier);
  EXPECT_EQ(trash.flags, FinderFlags{});

  std::stop_source stop;
  stop.request_stop();
  try {
    ext->item("draft", stop.get_token());
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::userCancelled);
    EXPECT_EQ(e.toErrno(), EINTR);
  }
}

TEST(SlotListing, DriveShareRootHasOnlyUnmountAndReadOnlyIsReread) {
  ExtensionFixture f;
  auto share = f.make("com.dulmar.lum.ombrix.drivesharing.u1.w1.abcd");
  EXPECT_EQ(share->item(rootContainerItemIdentifier).flags, (FinderFlags{false, false, false, true}));
  EXPECT_FALSE(share->isMyDrive());

  auto ext = f.make();
  EXPECT_FALSE(ext->isReadOnlyMode());
  f.defaults->set("vault.readOnly.u1.w1.vid1", true);
  EXPECT_TRUE(ext->isReadOnlyMode());
  EXPECT_EQ(ext->item(rootContainerItemIdentifier).capabilities(), 1);
  f.defaults->set("vault.readOnly.u1.w1.vid1", false);
  EXPECT_FALSE(ext->isReadOnlyMode());
  // A vault without an id is never read-only.
  auto noId = f.make("com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot");
  f.defaults->set("vault.readOnly.u1.w1.", true);
  EXPECT_FALSE(noId->isReadOnlyMode());

  // "My Drive" is asked again until the answer is known, then kept.
  EXPECT_FALSE(ext->isMyDrive());
  f.vaultType = "DRIVE";
  EXPECT_TRUE(ext->isMyDrive());
  f.vaultType = "VAULT";
  EXPECT_TRUE(ext->isMyDrive());
  f.vaultType = "drive";  // only the exact text marks the drive
  EXPECT_FALSE(f.make()->isMyDrive());
}

TEST(ExtensionKeys, SizesCheckedFirstAndNothingAppliedOnRefusal) {
  ExtensionFixture f;
  auto ext = f.make();
  const auto storeKey = RuntimeSecretStore::key("u1", "w1", "Docs", "slot");
  struct Case {
    SecureBytes key, seed, slot;
  } bad[] = {{SecureBytes(31, 1), seed64(), slotRecord()}, {SecureBytes{}, seed64(), slotRecord()},
             {key32(), SecureBytes(63, 1), slotRecord()}, {key32(), seed64(), SecureBytes{}},
             {key32(), seed64(), SecureBytes(4097, 1)}};
  for (const auto& c : bad) {
    EXPECT_FALSE(ext->applyRuntimeKeys(c.key, c.seed, c.slot).ok);
    EXPECT_FALSE(ext->hasKeys());
    EXPECT_FALSE(f.secrets.vaultKey(storeKey));
    EXPECT_FALSE(std::filesystem::exists(f.slot / slotDataFileName));
  }
  EXPECT_FALSE(ext->applySharedVaultRuntimeKeys(key32(), key32(), SecureBytes(1183, 1), slotRecord()).ok);
  EXPECT_FALSE(ext->applySharedVaultRuntimeKeys(key32(), SecureBytes(16, 1), SecureBytes(1184, 1), slotRecord()).ok);

  // A key that does not open the existing database: refused and reported, nothing applied.
  f.write({manifestRow("a", std::nullopt, "a")}, key32(0x44));
  auto wrong = ext->applyRuntimeKeys(key32(), seed64(), slotRecord());
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.message.find("do not open"), std::string::npos);
  EXPECT_FALSE(ext->hasKeys());
  EXPECT_FALSE(f.helper.retrieveSQLCipherKey("Docs", "u1", "w1"));

  auto right = ext->applyRuntimeKeys(key32(0x44), seed64(), slotRecord());
  EXPECT_TRUE(right.ok);
  EXPECT_EQ(*f.secrets.vaultKey(storeKey), key32(0x44));
  EXPECT_EQ(*f.secrets.encapSeed(storeKey), seed64());
  EXPECT_FALSE(f.secrets.rootDek(storeKey));
  EXPECT_EQ(names(ext->children(rootContainerItemIdentifier)), (std::vector<std::string>{"a"}));
}

TEST(ExtensionKeys, ClearKeysEmptiesStoresCachesAndListings) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  f.write({manifestRow("a", std::nullopt, "a.txt")});
  // Fill the key manager's caches the way the enumerators do.
  EXPECT_FALSE(f.keyManager.getVaultKey("u1", "w1", "Docs", true).empty());
  EXPECT_FALSE(f.keyManager.getEncapKey("u1", "w1", "Docs", "slot", true).empty());
  EXPECT_EQ(ext->children(rootContainerItemIdentifier).size(), 1u);
  EXPECT_EQ(ext->item("a").filename(), "a.txt");

  ext->clearRuntimeKeys();
  EXPECT_EQ(f.keysClearedCalls, 1);
  EXPECT_FALSE(ext->hasKeys());
  EXPECT_EQ(f.secrets.count(), 0u);
  EXPECT_EQ(f.keyManager.cachedEntries(), 0u);
  EXPECT_FALSE(f.helper.retrieveSQLCipherKey("Docs", "u1", "w1"));
  PageObserver page;
  ext->enumerator(rootContainerItemIdentifier)->enumerateItems(page, initialPageSortedByName);
  EXPECT_TRUE(page.items.empty());
  try {
    ext->item("a");
    FAIL();
  } catch (const FileProviderError& e) {
    ASSERT_TRUE(e.underlying());
    EXPECT_EQ(e.underlying()->toErrno(), EACCES);
  }
}

TEST(ExtensionKeys, BundleAppliedOnceAtCreationAndRecoveredLater) {
  ExtensionFixture f;
  security::VaultKeyBundle b;
  b.vaultKey = key32();
  b.encapSeed = seed64();
  b.slotEncrypted = Bytes(48, 0x33);
  f.bundle = b;
  auto ext = f.make();
  EXPECT_TRUE(ext->hasKeys());
  EXPECT_EQ(f.bundleDeletes, 1);
  EXPECT_FALSE(f.bundle);

  ext->clearRuntimeKeys();
  EXPECT_FALSE(ext->getSlotKey());
  f.bundle = b;  // the application stored it again
  EXPECT_EQ(*ext->getSlotKey(), key32());
  EXPECT_TRUE(ext->hasKeys());

  // A shared bundle with a slot name takes it; one that is no folder name is not taken.
  ExtensionFixture g;
  security::VaultKeyBundle s;
  s.vaultKey = key32();
  s.rootDek = key32(0x55);
  s.vaultPublicKey = Bytes(1184, 0x66);
  s.slotEncrypted = Bytes(10, 1);
  s.isSharedVault = true;
  s.slotName = "Renamed";
  g.bundle = s;
  auto shared = g.make("com.dulmar.lum.ombrix.sharedvault.u1.w1.T.h.o.3.s9");
  EXPECT_EQ(shared->slotName(), "Renamed");
  EXPECT_TRUE(shared->hasKeys());
  EXPECT_FALSE(g.secrets.encapSeed(RuntimeSecretStore::key("u1", "w1", "T", "Renamed")));
}

TEST(ExtensionNotices, DebouncedRefreshAndDecorationSignals) {
  ExtensionFixture f;
  auto ext = f.make();
  ext->handleFileChanged("Docs", "metadata_sync_completed", {});
  f.clock.advance(std::chrono::milliseconds(100));
  ext->handleFileChanged("Docs", "metadata_sync_completed", {});
  f.clock.advance(std::chrono::milliseconds(199));
  EXPECT_TRUE(f.signals.empty());
  f.clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(f.signals.size(), 1u);
  EXPECT_EQ(f.signals[0], (std::vector<std::string>{rootContainerItemIdentifier, workingSetContainerItemIdentifier}));
  ext->handleFileChanged("Docs", "metadata_sync_completed", {});
  f.clock.advance(std::chrono::milliseconds(500));
  ext->handleFileChanged("Docs", "metadata_sync_completed", {});
  f.clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(f.signals.size(), 3u);

  f.signals.clear();
  ext->handleFileChanged("Other", "metadata_sync_completed", {});
  ext->handleFileChanged("Docs", "created", {});
  f.clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(f.signals.empty());
  ext->handleFileChanged("Docs", "decoration_update", {{"containers", "a,b,,c"}});
  ext->handleFileChanged("Docs", "decoration_update", {});
  ext->handleFileChanged("Docs", "decoration_update", {{"containers", ","}});
  ASSERT_EQ(f.signals.size(), 3u);
  EXPECT_EQ(f.signals[0], (std::vector<std::string>{"a", "b", "c", workingSetContainerItemIdentifier}));
  EXPECT_EQ(f.signals[1], (std::vector<std::string>{rootContainerItemIdentifier, workingSetContainerItemIdentifier}));
  EXPECT_EQ(f.signals[2], (std::vector<std::string>{workingSetContainerItemIdentifier}));
}

TEST(ExtensionKeys, OneRecoveryAtATime) {
  ExtensionFixture f;
  auto ext = f.make();
  std::atomic<int> loads{0};
  security::VaultKeyBundle b;
  b.vaultKey = key32();
  b.encapSeed = seed64();
  b.slotEncrypted = Bytes(48, 0x33);
  ExtensionEnvironment env = f.environment();
  env.loadKeyBundle = [&](const std::string&) -> std::optional<security::VaultKeyBundle> {
    ++loads;
    return b;
  };
  env.deleteKeyBundle = [](const std::string&) {};
  auto counted = FileProviderExtension::create(DomainIdentity::parse(
                                                   "com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1"),
                                               f.slot, env);
  counted->clearRuntimeKeys();
  loads = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_TRUE(counted->getSlotKey()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
}

TEST(SlotListing, ParentResolution) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  auto gone = manifestRow("old", std::nullopt, "old");
  gone.status = FileStatus::deleted;
  f.write({manifestRow("m1", std::string("b"), "m1", FileType::directory), gone});
  auto repo = LiveSQLCipherRepository::open((f.slot / slotDataFileName).string(), key32());
  EXPECT_EQ(FileProviderExtension::resolveParentPath(rootContainerItemIdentifier), "");
  EXPECT_EQ(FileProviderExtension::resolveParentPath("path:a/b/m1"), "a/b/m1");
  EXPECT_EQ(FileProviderExtension::resolveParentManifestId("path:a/b/m1", *repo), "m1");
  EXPECT_EQ(FileProviderExtension::resolveParentManifestId("old", *repo), "");
  EXPECT_EQ(FileProviderExtension::resolveParentManifestId("missing", *repo), "");
  EXPECT_EQ(FileProviderExtension::resolveParentManifestId(rootContainerItemIdentifier, *repo), "");
}

TEST(SlotListing, FilterKeepsKindsAndExtensions) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1));
  auto make = [&](const std::string& name, bool dir) {
    return FileProviderItem(name, dir, std::nullopt, name, 0, now, now, std::nullopt, std::nullopt, true, false,
                            FileDecorationState::none, std::nullopt, FinderFlags{}, now);
  };
  std::vector<FileProviderItem> page = {make("a.PDF", false), make("B", true), make("c.txt", false),
                                        make("d.pdf", true), make("e", false)};
  using Kind = EnumerationConfig::FilterType::Kind;
  auto run = [&](Kind kind, std::vector<std::string> ext = {}) {
    EnumerationConfig c;
    c.filterType = {kind, std::move(ext)};
    return names(applyFilter(page, c));
  };
  EXPECT_EQ(run(Kind::all).size(), 5u);
  EXPECT_EQ(run(Kind::foldersOnly), (std::vector<std::string>{"B", "d.pdf"}));
  EXPECT_EQ(run(Kind::filesOnly), (std::vector<std::string>{"a.PDF", "c.txt", "e"}));
  EXPECT_EQ(run(Kind::byExtension, {"pdf"}), (std::vector<std::string>{"a.PDF", "d.pdf"}));

  // The next-page decision compares the filtered count with the limit.
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  std::vector<FileManifest> rows;
  for (int i = 0; i < 5; ++i)
    rows.push_back(manifestRow("r" + std::to_string(i), std::nullopt, "r" + std::to_string(i),
                               i < 3 ? FileType::file : FileType::directory, 1'700'000'000 + i));
  f.write(rows);
  EnumerationConfig folders;
  folders.filterType.kind = Kind::foldersOnly;
  FileProviderEnumerator e(rootContainerItemIdentifier, ext->enumeratorContext(), folders);
  PageObserver page5;
  page5.suggested = 5;
  e.enumerateItems(page5, initialPageSortedByName);
  EXPECT_EQ(names(page5.items), (std::vector<std::string>{"r3", "r4"}));
  EXPECT_FALSE(page5.next);
}

TEST(SlotListing, ChildByNameOnlyForANameOneRowOwns) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  f.write({manifestRow("d1", std::nullopt, "Dup"), manifestRow("d2", std::nullopt, "Dup"),
           manifestRow("d3", std::nullopt, "Dup (2)"), manifestRow("solo", std::nullopt, "solo.txt"),
           manifestRow("pad", std::nullopt, " padded \n"), manifestRow("noname", std::nullopt, std::nullopt),
           manifestRow("in", std::string("a'b"), "inner"), manifestRow("slash", std::nullopt, "x/y")});
  auto id = [&](const std::string& container, const std::string& name) -> std::string {
    auto item = ext->childNamed(container, name);
    return item ? item->identifier : "-";
  };
  EXPECT_EQ(id(rootContainerItemIdentifier, "solo.txt"), "solo");
  EXPECT_EQ(id(rootContainerItemIdentifier, "Dup"), "-");  // a clash: the listing decides
  EXPECT_EQ(id(rootContainerItemIdentifier, "Dup (2)"), "d3");
  EXPECT_EQ(id(rootContainerItemIdentifier, "padded"), "pad");
  EXPECT_EQ(id(rootContainerItemIdentifier, "noname"), "noname");
  EXPECT_EQ(id(rootContainerItemIdentifier, "x\xE2\x88\x95y"), "-");
  EXPECT_EQ(id(rootContainerItemIdentifier, "missing"), "-");
  EXPECT_EQ(id("a'b", "inner"), "in");
  EXPECT_EQ(id("path:z/a'b", "inner"), "in");
  EXPECT_EQ(id("a'b", "solo.txt"), "-");
  // Whatever the bound query finds, the full listing shows under the same name.
  for (const auto& e : std::vector<std::string>{"solo.txt", "Dup (2)", "padded", "noname"}) {
    auto names = ob::fileprovider::testing::names(ext->children(rootContainerItemIdentifier));
    EXPECT_NE(std::find(names.begin(), names.end(), e), names.end()) << e;
  }
}

TEST(SlotListing, ANameNoRowCanShowUnderIsAbsentWithoutTheListing) {
  ExtensionFixture f;
  auto ext = f.make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  f.write({manifestRow("d1", std::nullopt, "Dup"), manifestRow("d2", std::nullopt, "Dup"),
           manifestRow("solo", std::nullopt, "solo.txt"), manifestRow("slash", std::nullopt, "x/y")});
  struct Case {
    std::string name;
    std::string found;  // "-" for none
    bool needsListing;
  } cases[] = {
      {"solo.txt", "solo", false},
      {"new file.txt", "-", false},  // what create looks up first: answered by the bound query
      {"Dup", "-", true},            // two rows: the listing tells them apart
      {"Dup (2)", "-", true},        // no row of that name, but the listing shows one
      {"x\xE2\x88\x95y", "-", true},
      {"unknown", "-", true},
  };
  const auto listed = ob::fileprovider::testing::names(ext->children(rootContainerItemIdentifier));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ext->lookupChildNamed(rootContainerItemIdentifier, c.name);
    EXPECT_EQ(got.item ? got.item->identifier : "-", c.found);
    EXPECT_EQ(got.needsListing, c.needsListing);
    // Absent by the bound query means absent from the listing too.
    if (!got.item && !got.needsListing) EXPECT_EQ(std::find(listed.begin(), listed.end(), c.name), listed.end());
  }
}
