// Changing existing items on real SQLCipher slot files: the change triage, the error mapping,
// renames with their clash names, moves with the key re-wrapped per kind of vault (the file
// still reads back), a change of name and parent at once, moved folder trees, and folder
// deletion that goes on past a failing child.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"
#include "OmbrixFileProvider/tests/ItemTestSupport.h"

#include <fstream>
#include <map>

#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr const char* kPersonal = "com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1";

std::string hashText(const std::string& text) { return keyVersionHash(text); }

SecureBytes dekOf(const FileManifest& m) { return *base64DecodeSecure(*m.dek); }

struct RootSlot final : RootDEKContainerProtocol {
  std::string sealed, ciphertext;
  RootSlot(std::string s, std::string c) : sealed(std::move(s)), ciphertext(std::move(c)) {}
  std::string encryptedDekByVaultText() const override { return sealed; }
  std::string encapCipherTextByVaultText() const override { return ciphertext; }
};

using F = unsigned;
constexpr F kC = changedField::contents, kN = changedField::filename, kP = changedField::parentItemIdentifier,
            kLast = changedField::lastUsedDate, kMod = changedField::contentModificationDate;

struct ChangeFixture : ::testing::Test {
  ExtensionFixture fx;
  SecureBytes seed = fromHex(kSeed1);
  DEKEncapsulationResult root = DEKManager::shared().generateAndEncapsulateDEK(seed, std::nullopt, hashText);
  std::shared_ptr<FileProviderExtension> ext;
  std::filesystem::path slot;

  ExtensionEnvironment environment() {
    ExtensionEnvironment e = fx.environment();
    e.chunkSize = kChunk;
    // Runs inside the change's transaction: a test can make the write fail late through it.
    e.enqueueParentDecoration = [this](const std::string&, const std::string&, SQLCipherRepositoryProtocol& r) {
      if (duringBadge) duringBadge(r);
    };
    e.shouldCreateDecoy = [](SQLCipherRepositoryProtocol&, std::int64_t) { return false; };
    e.rootKeySlot = [this](auto&&...) {
      return std::make_unique<RootSlot>(root.encapDekByVault, root.encapCipherTextByVault);
    };
    return e;
  }

  void personal() {
    slot = fx.slot;
    ext = FileProviderExtension::create(DomainIdentity::parse(kPersonal), slot, environment());
    ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
  }

  void SetUp() override { personal(); }

  std::shared_ptr<LiveSQLCipherRepository> db() {
    return LiveSQLCipherRepository::open((slot / slotDataFileName).string(), key32());
  }

  FileProviderItem createFile(const std::string& name, ByteView bytes,
                              std::string parent = rootContainerItemIdentifier) {
    const auto src = fx.root / ("src-" + std::to_string(++sources));
    {
      std::ofstream out(src, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Progress progress;
    return ext->createItem(ItemTemplate{name, std::move(parent), "public.data"}, src, progress);
  }
  FileProviderItem createFolder(const std::string& name, std::string parent = rootContainerItemIdentifier) {
    Progress progress;
    return ext->createItem(ItemTemplate{name, std::move(parent), folderContentType}, std::nullopt, progress);
  }
  void drain() {
    for (int i = 0; i < 10 && ext->chunkInsertionQueue()->getStatus().pending > 0; ++i)
      fx.clock.advance(std::chrono::seconds(1));
  }
  FileManifest row(const std::string& id) { return db()->get<FileManifest>(id).value_or(FileManifest{}); }
  Bytes fetched(const std::string& id) {
    Progress progress;
    return readAll(ext->fetchContents(id, progress).url);
  }

  /// A change of `id` to `name` under `parent`, with the given fields.
  std::optional<FileProviderItem> change(const std::string& id, const std::string& name, const std::string& parent,
                                         F fields, bool folder = false) {
    Progress progress;
    auto answer = ext->modifyItem(
        ItemChangeTemplate{id, name, parent, folder ? std::optional<std::string>(folderContentType) : std::nullopt},
        fields, std::nullopt, progress);
    EXPECT_EQ(progress.completedUnitCount.load(), 100);
    return answer;
  }
  int sources = 0;
  std::function<void(SQLCipherRepositoryProtocol&)> duringBadge;
};

}  // namespace

TEST(ItemChangeTriage, RoutesByFieldsReadOnlyAndKind) {
  struct Case {
    F fields;
    bool readOnly, folder;
    std::string parent;
    ChangeRoute route;
  };
  const std::string root = rootContainerItemIdentifier, trash = trashContainerItemIdentifier;
  const std::vector<Case> cases = {
      {kC | kN, true, false, root, ChangeRoute::readOnlyRefusal},
      {kP, true, true, "A", ChangeRoute::readOnlyRefusal},
      {kP, true, false, trash, ChangeRoute::readOnlyRefusal},
      {kLast, true, false, root, ChangeRoute::lastUsedDate},
      {kMod, true, true, root, ChangeRoute::folderDateAnswer},
      {kN | kP, false, false, "A", ChangeRoute::general},
      {kP, false, false, trash, ChangeRoute::trash},
      {kP | kN | kC, false, true, trash, ChangeRoute::trash},
      {kN, false, true, root, ChangeRoute::general},
      {kC, false, false, root, ChangeRoute::general},
      {kMod, false, true, root, ChangeRoute::folderDateAnswer},
      {kMod, false, false, root, ChangeRoute::modificationDate},
      {kMod | kLast, false, false, root, ChangeRoute::modificationDate},
      {kLast, false, true, root, ChangeRoute::lastUsedDate},
      {0, false, false, root, ChangeRoute::general},
      {16, false, false, root, ChangeRoute::general},  // creation date: not one of ours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + (c.readOnly ? " ro" : "") + (c.folder ? " folder" : "") + " " + c.parent);
    ItemChangeTemplate t{"X", "x", c.parent, c.folder ? std::optional<std::string>(folderContentType) : std::nullopt};
    EXPECT_EQ(triageChange(c.fields, t, c.readOnly), c.route);
  }
}

TEST(ItemChangeErrors, DatabaseCasesMapToTheirCodes) {
  using C = SQLCipherError::Code;
  struct Case {
    C code;
    int fpCode;
    std::string description;
  };
  const std::vector<Case> cases = {
      {C::insertFailed, -1004, "Database operation failed"},     {C::updateFailed, -1004, "Database operation failed"},
      {C::deleteFailed, -1004, "Database operation failed"},     {C::queryFailed, -1004, "Database operation failed"},
      {C::executeFailed, -1004, "Database operation failed"},    {C::databaseCorrupted, -1004, "Database operation failed"},
      {C::databaseNotOpen, -1000, "Database access failed"},     {C::invalidKey, -1000, "Database access failed"},
      {C::encryptionFailed, -1000, "Database access failed"},    {C::decryptionFailed, -1000, "Database access failed"},
      {C::keyChanged, -1000, "Database access failed"},          {C::tableCreationFailed, -1004, "Database error"},
      {C::invalidData, -1004, "Database error"},                 {C::entityNotFound, -1005, "Item not found"},
      {C::databaseLocked, -1004, "Database temporarily unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description + " " + std::to_string(static_cast<int>(c.code)));
    const SQLCipherError source(c.code);
    const FileProviderError mapped = mapToFileProviderError(source);
    EXPECT_EQ(mapped.domain(), FileProviderError::fileProviderDomain);
    EXPECT_EQ(mapped.code(), c.fpCode);
    EXPECT_EQ(mapped.localizedDescription(), c.description);
    EXPECT_EQ(mapped.failureReason(), c.code == C::databaseLocked
                                          ? "Database is locked by another process. Please try again."
                                          : source.localizedDescription());
    ASSERT_TRUE(mapped.underlying());
  }
  const FileProviderError conflict = mapToFileProviderError(SQLCipherError::constraintViolation("UNIQUE failed"));
  EXPECT_EQ(conflict.code(), -1005);
  EXPECT_EQ(conflict.localizedDescription(), "Data conflict");
  EXPECT_EQ(conflict.failureReason(), "UNIQUE failed");
  // The framework's and the system's own errors pass unchanged; anything else is -1004 with its text.
  for (const FileProviderError& own : {FileProviderError::missingKey(), FileProviderError::readOnly()}) {
    const auto m = mapToFileProviderError(own);
    EXPECT_EQ(m.domain(), own.domain());
    EXPECT_EQ(m.code(), own.code());
    EXPECT_EQ(m.localizedDescription(), own.localizedDescription());
  }
  const auto other = mapToFileProviderError(std::runtime_error("disk full"));
  EXPECT_EQ(other.domain(), FileProviderError::fileProviderDomain);
  EXPECT_EQ(other.code(), -1004);
  EXPECT_EQ(other.localizedDescription(), "disk full");
  EXPECT_EQ(mapToFileProviderError(std::make_exception_ptr(FileProviderError("Decryption", -1, "bad"))).code(), -1004);
}

TEST_F(ChangeFixture, RenameStoresOnlyTheNameAndAClashFreeSuffix) {
  struct Case {
    std::vector<std::string> siblings;
    std::string requested, stored;
  };
  const std::vector<Case> cases = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report.pdf (2)"},
      {{"report.pdf", "report.pdf (2)"}, "report.pdf", "report.pdf (3)"},
      {{"report.pdf", "report.pdf"}, "report.pdf", "report.pdf (3)"},
      {{"report.pdf", "report.pdf (3)"}, "report.pdf", "report.pdf (2)"},
      {{"Report.pdf"}, "report.pdf", "report.pdf"},
      {{" report.pdf "}, "report.pdf", "report.pdf (2)"},
      {{"report.pdf"}, " report.pdf", " report.pdf (2)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested + " among " + std::to_string(c.siblings.size()));
    const auto folder = createFolder("case " + std::to_string(n++));
    for (const auto& s : c.siblings) createFolder(s, folder.identifier);
    // Renamed at once, while its chunk rows are still queued (an editor's save does this).
    const auto file = createFile("a.txt", pattern(3), folder.identifier);
    const FileManifest before = row(file.identifier);
    const auto answer = change(file.identifier, c.requested, folder.identifier, kN);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->name, FileProviderItem::trimmed(c.stored));
    const FileManifest after = row(file.identifier);
    EXPECT_EQ(after.fileName, c.stored);
    EXPECT_FALSE(after.isSync);
    EXPECT_EQ(after.path, before.path);
    EXPECT_EQ(after.parentId, before.parentId);
    EXPECT_EQ(after.encryptedDekByParent, before.encryptedDekByParent);
    EXPECT_EQ(after.lastUpdatedTime, before.lastUpdatedTime);
  }
  // The item itself and deleted siblings are no clash; a folder at the root is found by the
  // root's empty parent key.
  // Deleted while its chunk rows are still queued: really deleted, the queue stands down.
  const auto gone = createFile("b.txt", pattern(2));
  Progress p;
  ext->deleteItem(gone.identifier, p);
  drain();
  EXPECT_EQ(row(gone.identifier).status, FileStatus::deleted);
  const auto keep = createFolder("b.txt");
  EXPECT_EQ(change(keep.identifier, "b.txt", rootContainerItemIdentifier, kN, true)->name, "b.txt");
  const auto other = createFolder("c");
  EXPECT_EQ(change("path:" + other.identifier, "b.txt", rootContainerItemIdentifier, kN, true)->name, "b.txt (2)");
  EXPECT_EQ(row(other.identifier).fileName, "b.txt (2)");
}

TEST_F(ChangeFixture, RefusalsAndMissingItemsChangeNothing) {
  const auto file = createFile("a.txt", pattern(4));
  fx.defaults->set("vault.readOnly.u1.w1.vid1", true);
  for (F fields : {kN, kP, kC, kN | kP}) {
    Progress p;
    try {
      ext->modifyItem(ItemChangeTemplate{file.identifier, "b.txt", rootContainerItemIdentifier, std::nullopt}, fields,
                      std::nullopt, p);
      ADD_FAILURE() << fields;
    } catch (const FileProviderError& e) {
      EXPECT_EQ(e.code(), FileProviderError::writeNoPermission);
    }
  }
  EXPECT_EQ(change(file.identifier, "a.txt", rootContainerItemIdentifier, kLast)->name, "a.txt");
  fx.defaults->set("vault.readOnly.u1.w1.vid1", false);
  EXPECT_EQ(row(file.identifier).fileName, "a.txt");

  struct Case {
    F fields;
    bool folder;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{kN, false, "File not found for rename operation"},
                                         {kN, true, "Folder not found for rename operation"},
                                         {kP, false, "File not found for move operation"},
                                         {kP, true, "Folder not found for move operation"}}) {
    try {
      change("NOPE", "x", rootContainerItemIdentifier, c.fields, c.folder);
      ADD_FAILURE() << c.text;
    } catch (const FileProviderError& e) {
      EXPECT_EQ(e.code(), FileProviderError::noSuchItem);
      EXPECT_EQ(e.localizedDescription(), c.text);
    }
  }
  // A parent that does not exist is refused, not taken for the root; a file is no parent.
  const auto other = createFile("other.txt", pattern(1));
  drain();
  for (const auto& [parent, text] : {std::pair<std::string, std::string>{"NO-SUCH-FOLDER", "Parent folder not found"},
                                     {other.identifier, "The new parent is not a folder"}}) {
    try {
      change(file.identifier, "a.txt", parent, kP);
      ADD_FAILURE() << parent;
    } catch (const FileProviderError& e) {
      EXPECT_EQ(e.localizedDescription(), text);
    }
  }
  EXPECT_EQ(row(file.identifier).parentId, "");
  // Without keys: the missing-key error.
  ext->clearRuntimeKeys();
  try {
    change(file.identifier, "b.txt", rootContainerItemIdentifier, kN);
    ADD_FAILURE();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::notAuthenticated);
  }
}

TEST_F(ChangeFixture, MoveAndRenameAtOnceAppliesBoth) {
  const auto a = createFolder("A");
  const auto b = createFolder("B");
  createFolder("new.txt", b.identifier);
  const auto file = createFile("old.txt", pattern(kChunk + 5), a.identifier);
  drain();
  const auto answer = change(file.identifier, "new.txt", b.identifier, kN | kP);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, "new.txt (2)");
  EXPECT_EQ(answer->parentItemIdentifier(), b.identifier);
  const FileManifest m = row(file.identifier);
  EXPECT_EQ(m.parentId, b.identifier);
  EXPECT_EQ(m.parentPath, b.identifier);
  EXPECT_EQ(m.path, b.identifier + "/" + file.identifier);
  EXPECT_EQ(m.fileName, "new.txt (2)");
  EXPECT_EQ(fetched(file.identifier), pattern(kChunk + 5));
}

TEST_F(ChangeFixture, MovedTreesRewriteEveryPathInOneTransaction) {
  // A / B / C / D: moving B under E rewrites B, C and D (also a deleted row below).
  const auto a = createFolder("A");
  const auto b = createFolder("B", a.identifier);
  const auto c = createFolder("C", "path:" + a.identifier + "/" + b.identifier);
  const auto d = createFile("d.bin", pattern(kChunk * 2 + 1), "path:" + a.identifier + "/" + b.identifier + "/" + c.identifier);
  const auto gone = createFile("gone", pattern(1), c.identifier);
  drain();
  Progress p;
  ext->deleteItem(gone.identifier, p);
  const auto e = createFolder("E");
  change(b.identifier, "B", e.identifier, kP, true);
  const std::string bPath = e.identifier + "/" + b.identifier, cPath = bPath + "/" + c.identifier;
  EXPECT_EQ(row(b.identifier).path, bPath);
  EXPECT_EQ(row(b.identifier).parentId, e.identifier);
  EXPECT_EQ(row(c.identifier).parentPath, bPath);
  EXPECT_EQ(row(c.identifier).path, cPath);
  EXPECT_EQ(row(c.identifier).parentId, b.identifier);
  for (const auto& id : {d.identifier, gone.identifier}) {
    EXPECT_EQ(row(id).parentPath, cPath);
    EXPECT_EQ(row(id).path, cPath + "/" + id);
    EXPECT_FALSE(row(id).isSync);
  }
  EXPECT_EQ(row(gone.identifier).status, FileStatus::deleted);
  EXPECT_EQ(fetched(d.identifier), pattern(kChunk * 2 + 1));

  // To the root: empty parent id and path, the id alone as path (a bare id still finds the chain).
  change(c.identifier, "C", rootContainerItemIdentifier, kP, true);
  EXPECT_EQ(row(c.identifier).parentId, "");
  EXPECT_EQ(row(c.identifier).path, c.identifier);
  EXPECT_EQ(row(d.identifier).path, c.identifier + "/" + d.identifier);
  change(c.identifier, "C", b.identifier, kP, true);
  EXPECT_EQ(row(d.identifier).path, cPath + "/" + d.identifier);

  // Into its own subtree: refused, nothing written.
  EXPECT_THROW(change(b.identifier, "B", c.identifier, kP, true), FileProviderError);
  EXPECT_THROW(change(b.identifier, "B", b.identifier, kP, true), FileProviderError);
  EXPECT_EQ(row(b.identifier).path, bPath);

  // A descendant whose write fails: nothing moves.
  auto repo = db();
  for (const char* when : {"UPDATE", "INSERT"})
    repo->executeSQL(std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                     " ON file_manifests WHEN NEW.id = '" + d.identifier +
                     "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(change(b.identifier, "B", rootContainerItemIdentifier, kP, true), FileProviderError);
  EXPECT_EQ(row(b.identifier).path, bPath);
  EXPECT_EQ(row(b.identifier).parentId, e.identifier);
  EXPECT_EQ(row(c.identifier).path, cPath);
}

TEST_F(ChangeFixture, KeyRewrapPerKindOfVault) {
  // A vault of the user: the wrap is under the root key and stays.
  const auto a = createFolder("A");
  const auto b = createFolder("B");
  const auto file = createFile("f.bin", pattern(kChunk + 3), a.identifier);
  drain();
  const FileManifest before = row(file.identifier);
  change(file.identifier, "f.bin", b.identifier, kP);
  EXPECT_EQ(row(file.identifier).encryptedDekByParent, before.encryptedDekByParent);
  EXPECT_EQ(fetched(file.identifier), pattern(kChunk + 3));
}

TEST_F(ChangeFixture, MyDriveRotatesTheWrapForTheNewParentEvenForAnOlderKeyVersion) {
  fx.vaultType = "DRIVE";
  ext.reset();
  fx.slot = fx.root / "drive";
  personal();
  ASSERT_TRUE(ext->isMyDrive());
  const auto a = createFolder("A");
  const auto b = createFolder("B");
  const auto file = createFile("f.bin", pattern(kChunk + 7), a.identifier);
  const auto old = createFile("old.bin", pattern(9), a.identifier);
  drain();
  // Re-wrap one file's key to another key pair, as a rotation leaves older files.
  const SecureBytes oldDek = dekOf(row(old.identifier));
  const auto oldPair = Crypto::generateEncapsulationKeyFromSeed(fromHex(kSeed2), "ml-kem-768");
  const auto enc = Crypto::encapsulate(oldPair.publicKey, "ml-kem-768");
  db()->executeSQL(
      "UPDATE file_manifests SET dek = NULL, encap_dek_by_vault = ?, encap_cipher_text_by_vault = ?, "
      "vault_key_version = ? WHERE id = ?",
      {base64Encode(AESCBindgen::encrypt(oldDek, enc.sharedSecret)), base64Encode(enc.ciphertext),
       std::string(kVersion2), old.identifier});
  auto info = LiveSQLCipherRepository::open((fx.slot / slotInfoFileName).string(), key32());
  info->create(SlotKeyMaterial::create(ext->slotName(), kVersion2, oldPair.privateKey, Bytes{1}, SecureBytes{2}));

  const SecureBytes aDek = dekOf(row(a.identifier)), bDek = dekOf(row(b.identifier));
  for (const auto& [item, dek] : {std::pair{file, dekOf(row(file.identifier))}, std::pair{old, oldDek}}) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*row(item.identifier).encryptedDekByParent, aDek), dek);
    change(item.identifier, item.name, b.identifier, kP);
    const FileManifest m = row(item.identifier);
    EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, bDek), dek);
    EXPECT_ANY_THROW(DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, aDek));
  }
  EXPECT_EQ(fetched(file.identifier), pattern(kChunk + 7));
  EXPECT_EQ(fetched(old.identifier), pattern(9));

  // Without the vault seed the move fails before anything is written.
  fx.secrets.clear(RuntimeSecretStore::key("u1", "w1", "Docs", ext->slotName()));
  try {
    change(file.identifier, "f.bin", a.identifier, kP);
    ADD_FAILURE();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::notAuthenticated);
  }
  EXPECT_EQ(row(file.identifier).parentId, b.identifier);
}

TEST_F(ChangeFixture, SharedVaultKeepsAndDriveShareReencryptsTheWrap) {
  const auto pair = Crypto::generateEncapsulationKeyFromSeed(fromHex(kSeed2), "ml-kem-768");
  const SecureBytes publicKey(pair.publicKey.begin(), pair.publicKey.end());
  const SecureBytes rootDek = key32(0x44);

  ext = FileProviderExtension::create(
      DomainIdentity::parse("com.dulmar.lum.ombrix.sharedvault.u1.w1.Team.0123456789abcdef.o1.3.slot2.slotname"),
      slot = fx.root / "shared-slot", environment());
  ASSERT_TRUE(ext->applySharedVaultRuntimeKeys(key32(), rootDek, publicKey, slotRecord()).ok);
  const auto sa = createFolder("A");
  const auto sf = createFile("s.bin", pattern(kChunk + 1));
  drain();
  const auto wrap = row(sf.identifier).encryptedDekByParent;
  change(sf.identifier, "s.bin", sa.identifier, kP);
  EXPECT_EQ(row(sf.identifier).encryptedDekByParent, wrap);
  EXPECT_EQ(fetched(sf.identifier), pattern(kChunk + 1));

  ext = FileProviderExtension::create(DomainIdentity::parse("com.dulmar.lum.ombrix.drivesharing.u1.w1.abc"),
                                      slot = fx.root / "drive-slot", environment());
  ASSERT_TRUE(ext->applySharedVaultRuntimeKeys(key32(), rootDek, publicKey, slotRecord()).ok);
  FileManifest top = manifestRow("SHARED-TOP", "", "shared", FileType::directory);
  top.dek = base64Encode(key32(0x77));
  db()->create(top);
  const auto x = createFolder("X", "SHARED-TOP");
  const auto y = createFolder("Y", "SHARED-TOP");
  const auto file = createFile("d.bin", pattern(kChunk + 2), x.identifier);
  drain();
  const SecureBytes dek = dekOf(row(file.identifier));
  std::set<std::string> wraps;
  for (const auto& to : {y.identifier, x.identifier, y.identifier}) {
    change(file.identifier, "d.bin", to, kP);
    const FileManifest m = row(file.identifier);
    EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, dekOf(row(to))), dek);
    wraps.insert(*m.encryptedDekByParent);
  }
  EXPECT_EQ(wraps.size(), 3u);  // a fresh nonce each time
  EXPECT_EQ(fetched(file.identifier), pattern(kChunk + 2));
  // A record without its key cannot be moved and keeps its parent.
  db()->executeSQL("UPDATE file_manifests SET dek = NULL WHERE id = ?", {file.identifier});
  try {
    change(file.identifier, "d.bin", x.identifier, kP);
    ADD_FAILURE();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.localizedDescription(), "File DEK not found in manifest for SharedVault move");
  }
  EXPECT_EQ(row(file.identifier).parentId, y.identifier);
}

TEST_F(ChangeFixture, FolderDeletionHandlesEveryChildThenReportsAFailure) {
  const auto top = createFolder("top");
  const auto sub = createFolder("sub", top.identifier);
  const auto a = createFile("a", pattern(kChunk + 1), top.identifier);
  const auto bad = createFile("bad", pattern(2), top.identifier);
  const auto deep = createFile("deep", pattern(3), sub.identifier);
  const auto z = createFile("z", pattern(4), top.identifier);
  drain();
  db()->executeSQL("CREATE TRIGGER refuse BEFORE UPDATE ON file_manifests WHEN NEW.id = '" + bad.identifier +
                   "' AND NEW.status = 'deleted' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Progress p;
  EXPECT_THROW(ext->deleteItem(top.identifier, p), FileProviderError);
  EXPECT_LT(p.completedUnitCount.load(), 100);
  for (const auto& id : {top.identifier, sub.identifier, a.identifier, deep.identifier, z.identifier}) {
    EXPECT_EQ(row(id).status, FileStatus::deleted) << id;
    EXPECT_TRUE(db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {id}).empty()) << id;
  }
  EXPECT_EQ(row(bad.identifier).status, FileStatus::active);
  EXPECT_EQ(fetched(bad.identifier), pattern(2));

  // Damaged rows whose parent ids form a cycle: the deletion ends.
  auto repo = db();
  repo->create(manifestRow("CYC-1", "CYC-2", "one", FileType::directory));
  repo->create(manifestRow("CYC-2", "CYC-1", "two", FileType::directory));
  repo->create(manifestRow("CYC-F", "CYC-2", "leaf"));
  Progress q;
  ext->deleteItem("CYC-1", q);
  for (const char* id : {"CYC-1", "CYC-2", "CYC-F"}) EXPECT_EQ(row(id).status, FileStatus::deleted) << id;
}

namespace {
std::vector<std::string> chunkFilesOf(const std::filesystem::path& data, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (name.find(id) != std::string::npos) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST_F(ChangeFixture, ContentUpdatesReplaceTheWholeContentAtEverySize) {
  const auto file = createFile("doc.bin", pattern(2 * kChunk + 1, 9));
  drain();
  int round = 0;
  for (std::size_t size : {3 * kChunk, kChunk + 1, kChunk, std::size_t{1}, std::size_t{0}, 2 * kChunk + 5}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const Bytes plain = pattern(size, static_cast<std::uint8_t>(++round));
    const auto src = fx.root / ("new-" + std::to_string(round));
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                                static_cast<std::streamsize>(plain.size()));
    Progress progress;
    const auto answer = ext->modifyItem(ItemChangeTemplate{file.identifier, "doc.bin", rootContainerItemIdentifier},
                                        kC, src, progress);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fileSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(progress.completedUnitCount.load(), 100);
    // Readable at once (rows still queued), and after the queue stored them.
    EXPECT_EQ(fetched(file.identifier), plain);
    drain();
    const FileManifest m = row(file.identifier);
    const std::size_t chunks = (size + kChunk - 1) / kChunk;
    EXPECT_EQ(m.originalSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(m.status, FileStatus::active);
    EXPECT_FALSE(m.isSync);
    EXPECT_EQ(m.decorationState, FileDecorationState::waitingSync);
    EXPECT_EQ(m.merkleRoot.value_or("-").empty(), chunks == 0);
    EXPECT_EQ(db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {file.identifier}).size(), chunks);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < chunks; ++i) expected.push_back(file.identifier + "_chunk_" + std::to_string(i) + ".enc");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(chunkFilesOf(fx.slot / "Data", file.identifier), expected);  // no surplus, no parts
    EXPECT_EQ(fetched(file.identifier), plain);
  }
  Progress p;
  try {
    ext->modifyItem(ItemChangeTemplate{file.identifier, "doc.bin"}, kC, fx.root / "missing", p);
    ADD_FAILURE();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::noSuchItem);
    EXPECT_EQ(e.localizedDescription(), "Source file not found");
  }
}

TEST_F(ChangeFixture, FailedContentUpdateLeavesTheOldContentWhole) {
  const Bytes old = pattern(2 * kChunk + 3, 1);
  const auto file = createFile("keep.bin", old);
  drain();
  const FileManifest before = row(file.identifier);
  // The transaction's record write fails: the old rows must survive with the old content.
  db()->executeSQL("CREATE TRIGGER refuse BEFORE UPDATE ON file_manifests WHEN NEW.id = '" + file.identifier +
                   "' AND NEW.merkle_root <> OLD.merkle_root BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Bytes next = pattern(kChunk + 1, 2);
  const auto src = fx.root / "next";
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(next.data()),
                                              static_cast<std::streamsize>(next.size()));
  Progress p;
  EXPECT_THROW(ext->modifyItem(ItemChangeTemplate{file.identifier, "keep.bin"}, kC, src, p), FileProviderError);
  const FileManifest after = row(file.identifier);
  EXPECT_EQ(after.decorationState, before.decorationState);
  EXPECT_EQ(after.isSync, before.isSync);
  EXPECT_EQ(after.merkleRoot, before.merkleRoot);
  EXPECT_EQ(db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {file.identifier}).size(), 3u);
  for (const auto& name : chunkFilesOf(fx.slot / "Data", file.identifier)) EXPECT_FALSE(name.ends_with(".part")) << name;
  EXPECT_EQ(fetched(file.identifier), old);

  // A file of an older key version is saved under the key it has.
  db()->executeSQL("DROP TRIGGER refuse");
  const SecureBytes dek = dekOf(row(file.identifier));
  const auto oldPair = Crypto::generateEncapsulationKeyFromSeed(fromHex(kSeed2), "ml-kem-768");
  const auto enc = Crypto::encapsulate(oldPair.publicKey, "ml-kem-768");
  db()->executeSQL(
      "UPDATE file_manifests SET dek = NULL, encap_dek_by_vault = ?, encap_cipher_text_by_vault = ?, "
      "vault_key_version = ? WHERE id = ?",
      {base64Encode(AESCBindgen::encrypt(dek, enc.sharedSecret)), base64Encode(enc.ciphertext), std::string(kVersion2),
       file.identifier});
  auto info = LiveSQLCipherRepository::open((fx.slot / slotInfoFileName).string(), key32());
  info->create(SlotKeyMaterial::create(ext->slotName(), kVersion2, oldPair.privateKey, Bytes{1}, SecureBytes{2}));
  Progress q;
  ext->modifyItem(ItemChangeTemplate{file.identifier, "keep.bin"}, kC, src, q);
  drain();
  EXPECT_EQ(fetched(file.identifier), next);
  EXPECT_EQ(row(file.identifier).vaultPublicKeyVersion, kVersion2);
}

TEST_F(ChangeFixture, SweepFinishesOrRollsBackAnInterruptedSave) {
  const Bytes old = pattern(3 * kChunk + 2, 5), next = pattern(kChunk + 9, 6);
  const auto file = createFile("s.bin", old);
  drain();
  const auto data = fx.slot / "Data";
  std::map<std::string, Bytes> oldFiles;
  for (const auto& name : chunkFilesOf(data, file.identifier)) oldFiles[name] = readAll(data / name);
  ASSERT_EQ(oldFiles.size(), 4u);

  // Cut short before the transaction: a part beside each old chunk, the record marked encrypting.
  std::ofstream(data / ("." + file.identifier + "_chunk_0.enc.part")) << "half-written";
  db()->executeSQL("UPDATE file_manifests SET decoration_state = ?, is_sync = 1 WHERE id = ?",
                   {std::string(rawValue(FileDecorationState::encrypting)), file.identifier});
  ext->sweepInterruptedCreations();
  FileManifest m = row(file.identifier);
  EXPECT_EQ(m.decorationState, FileDecorationState::waitingSync);
  EXPECT_FALSE(m.isSync);
  EXPECT_EQ(chunkFilesOf(data, file.identifier).size(), 4u);
  EXPECT_EQ(fetched(file.identifier), old);

  // Cut short after the transaction: the new content as parts, the old chunk files still in
  // place (one more than the new content has), no rows, the record pending with the new root.
  const auto src = fx.root / "next";
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(next.data()),
                                              static_cast<std::streamsize>(next.size()));
  Progress p;
  ext->modifyItem(ItemChangeTemplate{file.identifier, "s.bin"}, kC, src, p);
  drain();
  for (const auto& name : chunkFilesOf(data, file.identifier))
    std::filesystem::rename(data / name, data / ("." + name + ".part"));
  for (const auto& [name, bytes] : oldFiles) std::ofstream(data / name, std::ios::binary).write(
      reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  db()->executeSQL("DELETE FROM chunk_metadata WHERE manifest_id = ?", {file.identifier});
  db()->executeSQL("UPDATE file_manifests SET status = 'pending' WHERE id = ?", {file.identifier});
  const auto report = ext->sweepInterruptedCreations();
  EXPECT_EQ(report.partsRenamed, 2u);
  EXPECT_EQ(report.filesDamaged, 0u);
  drain();
  EXPECT_EQ(row(file.identifier).status, FileStatus::active);
  EXPECT_EQ(chunkFilesOf(data, file.identifier),
            (std::vector<std::string>{file.identifier + "_chunk_0.enc", file.identifier + "_chunk_1.enc"}));
  EXPECT_EQ(fetched(file.identifier), next);
}

// The mount's rename onto an existing item: the item in the way goes in the same transaction.
TEST_F(ChangeFixture, ReplacingRenameDeletesTheItemInTheWayInTheSameTransaction) {
  const auto notices = fx.root / "group" / "notifications";
  std::filesystem::create_directories(notices);
  ExtensionEnvironment e = environment();
  e.notifications = OBSharedNotificationManager::make(
      "com.ombrix.desktop.fileprovider", [c = notices.parent_path()] { return std::optional(c); });
  ext = FileProviderExtension::create(DomainIdentity::parse(kPersonal), slot, e);
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
  auto noticeCount = [&](const std::string& changeType) {
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(notices)) {
      std::ifstream in(f.path());
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      n += text.find("\"" + changeType + "\"") != std::string::npos;
    }
    return n;
  };
  auto signalCount = [&] {
    std::lock_guard lock(fx.signalLock);
    return fx.signals.size();
  };

  const auto a = createFolder("A");
  const auto b = createFolder("B");
  const auto moving = createFile("draft.txt", pattern(kChunk + 9, 1), a.identifier);
  const auto inTheWay = createFile("report.pdf", pattern(2 * kChunk + 1, 2), b.identifier);
  drain();
  auto chunkFiles = [&](const std::string& id) {
    std::size_t n = 0;
    for (std::int64_t i = 0; i < 3; ++i) n += std::filesystem::exists(slot / "Data" / (chunkName(id, i) + ".enc"));
    return n;
  };
  auto chunkRowsOf = [&](const std::string& id) {
    return db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {id}).size();
  };
  ASSERT_EQ(chunkFiles(inTheWay.identifier), 3u);
  auto replace = [&](const FileProviderItem& item, const std::string& name, const std::string& parent, F fields,
                     const std::string& replaced) {
    Progress p;
    return ext->replaceItem(ItemChangeTemplate{item.identifier, name, parent,
                                               item.isFolderType() ? std::optional<std::string>(folderContentType)
                                                                   : std::nullopt},
                            fields, replaced, p);
  };

  // A write of the rename that fails: the item in the way is whole, rows and chunk files.
  db()->executeSQL("CREATE TRIGGER refuse_move BEFORE UPDATE ON file_manifests WHEN NEW.id = '" + moving.identifier +
                   "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(replace(moving, "report.pdf", b.identifier, kN | kP, inTheWay.identifier), FileProviderError);
  EXPECT_EQ(row(inTheWay.identifier).status, FileStatus::active);
  EXPECT_EQ(chunkRowsOf(inTheWay.identifier), 3u);
  EXPECT_EQ(chunkFiles(inTheWay.identifier), 3u);
  EXPECT_EQ(row(moving.identifier).parentId, a.identifier);
  db()->executeSQL("DROP TRIGGER refuse_move");

  // Every statement succeeds but the commit does not (the transaction is ended under it):
  // nothing is stored, and no notice or refresh tells of a rename that did not happen.
  const auto signalsBefore = signalCount();
  duringBadge = [](SQLCipherRepositoryProtocol& r) { r.executeSQL("ROLLBACK"); };
  EXPECT_THROW(replace(moving, "report.pdf", b.identifier, kN | kP, inTheWay.identifier), FileProviderError);
  duringBadge = nullptr;
  EXPECT_EQ(noticeCount("renamed"), 0);
  EXPECT_EQ(noticeCount("deleted"), 0);
  EXPECT_EQ(signalCount(), signalsBefore);
  EXPECT_EQ(row(inTheWay.identifier).status, FileStatus::active);
  EXPECT_EQ(chunkFiles(inTheWay.identifier), 3u);
  EXPECT_EQ(row(moving.identifier).parentId, a.identifier);

  // Name and parent at once: the exact name (no clash suffix), the old item deleted for upload.
  const auto answer = replace(moving, "report.pdf", b.identifier, kN | kP, inTheWay.identifier);
  EXPECT_EQ(answer.name, "report.pdf");
  EXPECT_EQ(row(moving.identifier).fileName, "report.pdf");
  EXPECT_EQ(row(moving.identifier).parentId, b.identifier);
  EXPECT_EQ(row(inTheWay.identifier).status, FileStatus::deleted);
  EXPECT_FALSE(row(inTheWay.identifier).isSync);
  EXPECT_EQ(chunkRowsOf(inTheWay.identifier), 0u);
  EXPECT_EQ(chunkFiles(inTheWay.identifier), 0u);
  EXPECT_EQ(fetched(moving.identifier), pattern(kChunk + 9, 1));
  EXPECT_EQ(noticeCount("renamed"), 1);
  EXPECT_EQ(noticeCount("deleted"), 1);
  EXPECT_GT(signalCount(), signalsBefore);

  // Folders: onto one that holds an item, ENOTEMPTY and nothing changed; onto an empty one, replaced.
  const auto full = createFolder("full");
  createFile("inside", pattern(3), full.identifier);
  const auto empty = createFolder("empty");
  drain();
  try {
    replace(a, "full", rootContainerItemIdentifier, kN, full.identifier);
    ADD_FAILURE();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.toErrno(), ENOTEMPTY);
  }
  EXPECT_EQ(row(full.identifier).status, FileStatus::active);
  EXPECT_EQ(row(a.identifier).fileName, "A");
  EXPECT_EQ(replace(a, "empty", rootContainerItemIdentifier, kN, empty.identifier).name, "empty");
  EXPECT_EQ(row(empty.identifier).status, FileStatus::deleted);
  EXPECT_EQ(row(a.identifier).fileName, "empty");

  // Refusals: an item cannot replace itself; a read-only vault changes nothing.
  EXPECT_THROW(replace(b, "B", rootContainerItemIdentifier, kN, b.identifier), FileProviderError);
  fx.defaults->set("vault.readOnly.u1.w1.vid1", true);
  try {
    replace(b, "full", rootContainerItemIdentifier, kN, full.identifier);
    ADD_FAILURE();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::writeNoPermission);
  }
  fx.defaults->set("vault.readOnly.u1.w1.vid1", false);
  EXPECT_EQ(row(b.identifier).fileName, "B");
}
