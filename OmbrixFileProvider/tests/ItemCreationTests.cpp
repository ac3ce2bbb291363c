// Creating files and folders on real SQLCipher files: keys per kind of vault, chunk files and
// rows, the manifest row, reading the content back, and what a failure leaves behind.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"
#include "OmbrixFileProvider/tests/ItemTestSupport.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "tests/support/DeviceKeyLock.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string hashText(const std::string& text) { return keyVersionHash(text); }

struct RootSlot final : RootDEKContainerProtocol {
  std::string sealed, ciphertext;
  RootSlot(std::string s, std::string c) : sealed(std::move(s)), ciphertext(std::move(c)) {}
  std::string encryptedDekByVaultText() const override { return sealed; }
  std::string encapCipherTextByVaultText() const override { return ciphertext; }
};

struct CreateFixture : ::testing::Test {
  ExtensionFixture fx;
  SecureBytes seed = fromHex(kSeed1);
  DEKEncapsulationResult root = DEKManager::shared().generateAndEncapsulateDEK(seed, std::nullopt, hashText);
  std::function<void(const std::string&, const std::string&, SQLCipherRepositoryProtocol&)> badge;
  bool decoys = false;
  std::shared_ptr<FileProviderExtension> ext;

  ExtensionEnvironment environment() {
    ExtensionEnvironment e = fx.environment();
    e.chunkSize = kChunk;
    e.enqueueParentDecoration = [this](const std::string& item, const std::string& parent,
                                       SQLCipherRepositoryProtocol& repo) {
      if (badge)
        badge(item, parent, repo);
      else
        ParentDecorationManager_enqueue(item, parent, repo);
    };
    e.shouldCreateDecoy = [this](SQLCipherRepositoryProtocol&, std::int64_t) { return decoys; };
    e.rootKeySlot = [this](const std::filesystem::path&, const std::string&, const std::string&) {
      return std::make_unique<RootSlot>(root.encapDekByVault, root.encapCipherTextByVault);
    };
    return e;
  }
  static void ParentDecorationManager_enqueue(const std::string& item, const std::string& parent,
                                              SQLCipherRepositoryProtocol& repo);

  std::shared_ptr<FileProviderExtension> personal() {
    auto e = FileProviderExtension::create(
        DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1"), fx.slot,
        environment());
    EXPECT_TRUE(e->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
    return e;
  }

  void SetUp() override { ext = personal(); }

  std::shared_ptr<LiveSQLCipherRepository> db() {
    return LiveSQLCipherRepository::open((fx.slot / slotDataFileName).string(), key32());
  }

  std::filesystem::path source(const std::string& name, ByteView bytes) {
    auto p = fx.root / name;
    writeAll(p, bytes);
    return p;
  }

  FileProviderItem createFile(const std::string& name, ByteView bytes,
                              std::string parent = rootContainerItemIdentifier,
                              std::shared_ptr<FileProviderExtension> on = nullptr) {
    Progress progress;
    auto item = (on ? on : ext)->createItem(ItemTemplate{name, std::move(parent), "public.data"},
                                            source(name, bytes), progress);
    EXPECT_EQ(progress.completedUnitCount.load(), 100);
    return item;
  }

  FileProviderItem createFolder(const std::string& name, std::string parent = rootContainerItemIdentifier) {
    Progress progress;
    return ext->createItem(ItemTemplate{name, std::move(parent), folderContentType}, std::nullopt, progress);
  }

  /// Runs queue cycles until nothing is pending (at most `cycles`).
  void drain(int cycles = 10) {
    for (int i = 0; i < cycles; ++i) {
      fx.clock.advance(std::chrono::seconds(1));
      if (ext->chunkInsertionQueue()->getStatus().pending == 0) break;
    }
  }

  FileManifest row(const std::string& id) {
    auto m = db()->get<FileManifest>(id);
    EXPECT_TRUE(m.has_value()) << id;
    return m.value_or(FileManifest{});
  }

  std::vector<std::string> dataFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fx.slot / "Data", ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  Bytes fetched(const std::string& id) {
    Progress progress;
    auto got = ext->fetchContents(id, progress);
    return readAll(got.url);
  }
};

}  // namespace

#include "OBSync/Decoration/ParentDecorationManager.h"

void CreateFixture::ParentDecorationManager_enqueue(const std::string& item, const std::string& parent,
                                                    SQLCipherRepositoryProtocol& repo) {
  ParentDecorationManager::enqueue(item, parent, repo);
}

TEST_F(CreateFixture, FilesOfEverySizeAreStoredAndReadBack) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk, kChunk + 1, 2 * kChunk + 1, 3 * kChunk}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const Bytes plain = pattern(size, static_cast<std::uint8_t>(size));
    const auto item = createFile("file " + std::to_string(size) + ".bin", plain);
    const std::size_t chunks = (size + kChunk - 1) / kChunk;
    EXPECT_FALSE(item.isDirectory);
    EXPECT_EQ(item.fileSize, static_cast<std::int64_t>(size));  // plain, not sealed, size

    FileManifest m = row(item.identifier);
    EXPECT_EQ(m.originalSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(m.type, FileType::file);
    EXPECT_EQ(m.status, chunks == 0 ? FileStatus::active : FileStatus::pending);
    EXPECT_EQ(m.pullStatus, FileManifestPullStatus::waiting);
    EXPECT_EQ(m.parentId, "");
    EXPECT_EQ(m.path, item.identifier);
    EXPECT_EQ(m.vaultPublicKeyVersion, kVersion1);
    EXPECT_FALSE(m.isSync);
    EXPECT_EQ(m.fileName, "file " + std::to_string(size) + ".bin");

    // The key opens on its own from the vault seed, and from the root key as parent wrap.
    const SecureBytes dek = resolveDEKCurrent(m, DEKSources{[this] { return std::optional<SecureBytes>(seed); }, {}});
    EXPECT_EQ(base64Encode(dek), m.dek);
    ASSERT_TRUE(m.encryptedDekByParent);
    EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, root.dek), dek);

    // Chunk files: named by index, sealed under the name, leaves over le32(i) || file.
    std::vector<Bytes> leaves;
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::string name = item.identifier + "_chunk_" + std::to_string(i);
      const Bytes sealed = readAll(fx.slot / "Data" / (name + ".enc"));
      const std::size_t plainLength = std::min(kChunk, size - i * kChunk);
      ASSERT_EQ(sealed.size(), plainLength + 28);
      const SecureBytes opened = ChunkAEAD::decrypt(sealed, dek, name);
      EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plain.begin() + static_cast<std::ptrdiff_t>(i * kChunk)));
      leaves.push_back(MerkleTree::hashChunkData(sealed, static_cast<std::int64_t>(i)));
    }
    EXPECT_EQ(m.merkleRoot.value_or(""), chunks == 0 ? "" : MerkleTree::computeRoot(leaves));

    // Rows arrive through the queue; then the manifest is pulled and active.
    auto queued = ext->chunkInsertionQueue()->pendingRows(item.identifier);
    EXPECT_EQ(queued.size(), chunks);
    // Found and readable at once: the rows the queue still holds stand in for the stored ones.
    EXPECT_EQ(ext->item(item.identifier).fileSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(fetched(item.identifier), plain);
    fx.clock.advance(std::chrono::seconds(1));
    auto rows = db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {item.identifier});
    ASSERT_EQ(rows.size(), chunks);
    for (const auto& r : rows) {
      EXPECT_EQ(r.chunkName, item.identifier + "_chunk_" + std::to_string(r.index));
      EXPECT_EQ(r.chunkHash, hexEncodedString(leaves.at(static_cast<std::size_t>(r.index))));
      EXPECT_EQ(r.size, static_cast<std::int64_t>(std::min(kChunk, size - static_cast<std::size_t>(r.index) * kChunk) + 28));
    }
    m = row(item.identifier);
    EXPECT_EQ(m.status, FileStatus::active);
    EXPECT_EQ(m.pullStatus, FileManifestPullStatus::pulled);
    EXPECT_EQ(fetched(item.identifier), plain);
  }
  for (const auto& name : dataFiles()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST_F(CreateFixture, FoldersNestAndWrapUnderTheirParent) {
  const auto folder = createFolder("  Reports  ");
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.filename(), "Reports");
  FileManifest f = row(folder.identifier);
  EXPECT_EQ(f.type, FileType::directory);
  EXPECT_EQ(f.status, FileStatus::active);
  EXPECT_EQ(f.pullStatus, FileManifestPullStatus::none);
  EXPECT_EQ(f.originalSize, 0);
  EXPECT_EQ(f.fileName, "  Reports  ");
  EXPECT_FALSE(f.merkleRoot);

  const auto sub = createFolder("Q1", folder.identifier);
  const auto file = createFile("a.txt", pattern(10), sub.identifier);
  FileManifest s = row(sub.identifier), m = row(file.identifier);
  EXPECT_EQ(s.parentId, folder.identifier);
  EXPECT_EQ(s.path, folder.identifier + "/" + sub.identifier);
  EXPECT_EQ(m.parentId, sub.identifier);
  EXPECT_EQ(m.parentPath, sub.identifier);
  // A vault of the user wraps every item under the root key; My Drive under the parent's key.
  const SecureBytes subDek = *base64DecodeSecure(*s.dek);
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, root.dek), *base64DecodeSecure(*m.dek));
  fx.vaultType = "DRIVE";
  const auto mine = createFile("b.txt", pattern(11), "path:" + folder.identifier + "/" + sub.identifier);
  const FileManifest md = row(mine.identifier);
  EXPECT_EQ(md.parentId, sub.identifier);
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*md.encryptedDekByParent, subDek), *base64DecodeSecure(*md.dek));
  drain();
  EXPECT_EQ(fetched(file.identifier), pattern(10));
  EXPECT_EQ(fetched(mine.identifier), pattern(11));
  // The parent's badge was queued for each new item.
  EXPECT_EQ(db()->getAll<ParentDecorationQueueItem>().size(), 4u);
}

TEST_F(CreateFixture, ParentWithoutActiveManifestIsNoSuchItemAndCreatesNothing) {
  const auto gone = createFolder("old");
  auto repo = db();
  repo->executeSQL("UPDATE file_manifests SET status = 'deleted' WHERE id = ?", {gone.identifier});
  for (const std::string& parent : {std::string("NOPE"), "path:x/" + gone.identifier}) {
    SCOPED_TRACE(parent);
    Progress progress;
    try {
      ext->createItem(ItemTemplate{"f.bin", parent, std::nullopt}, source("f.bin", pattern(kChunk + 1)), progress);
      FAIL() << "created";
    } catch (const FileProviderError& e) {
      EXPECT_EQ(e.code(), FileProviderError::noSuchItem);
      EXPECT_EQ(e.toErrno(), ENOENT);
    }
    EXPECT_EQ(progress.completedUnitCount.load(), 100);
  }
  EXPECT_EQ(db()->getAll<FileManifest>().size(), 1u);
  EXPECT_TRUE(dataFiles().empty());
}

TEST_F(CreateFixture, FailingBadgeEnqueueStillCreates) {
  badge = [](auto&&...) { throw std::runtime_error("badge table gone"); };
  const auto folder = createFolder("F");
  const auto file = createFile("x", pattern(kChunk + 3), folder.identifier);
  drain();
  EXPECT_EQ(row(folder.identifier).status, FileStatus::active);
  EXPECT_EQ(row(file.identifier).status, FileStatus::active);
  EXPECT_EQ(fetched(file.identifier), pattern(kChunk + 3));
}

TEST_F(CreateFixture, FailedOrCancelledCreationLeavesNoChunkFileAndNoRow) {
  db()->executeSQL(
      "CREATE TRIGGER refuse BEFORE INSERT ON file_manifests BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_ANY_THROW(createFile("a", pattern(3 * kChunk)));
  EXPECT_TRUE(dataFiles().empty());
  db()->executeSQL("DROP TRIGGER refuse");

  std::stop_source stop;
  stop.request_stop();
  Progress progress;
  try {
    ext->createItem(ItemTemplate{"b", rootContainerItemIdentifier, std::nullopt}, source("b", pattern(2 * kChunk)),
                    progress, stop.get_token());
    FAIL() << "created";
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::userCancelled);
  }
  EXPECT_TRUE(dataFiles().empty());
  EXPECT_TRUE(db()->getAll<FileManifest>().empty());
  EXPECT_EQ(ext->chunkInsertionQueue()->getStatus().pending, 0u);
}

TEST_F(CreateFixture, RefusalsAndMissingInputs) {
  fx.defaults->set("vault.readOnly.u1.w1.vid1", true);
  Progress p;
  EXPECT_THROW(ext->createItem(ItemTemplate{"r", rootContainerItemIdentifier, std::nullopt},
                               source("r", pattern(5)), p),
               FileProviderError);
  fx.defaults->set("vault.readOnly.u1.w1.vid1", false);
  try {
    ext->createItem(ItemTemplate{"nosrc", rootContainerItemIdentifier, std::nullopt}, std::nullopt, p);
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.domain(), "FileProviderError");
    EXPECT_EQ(e.code(), 1);
  }
  ext->clearRuntimeKeys();
  try {
    createFolder("nokey");
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::notAuthenticated);
  }
  EXPECT_TRUE(dataFiles().empty());
}

TEST_F(CreateFixture, ReadsOfDamagedChunksServeNothing) {
  enum class Damage { renamedFromOtherIndex, flippedByte, missing };
  for (Damage damage : {Damage::renamedFromOtherIndex, Damage::flippedByte, Damage::missing}) {
    SCOPED_TRACE(static_cast<int>(damage));
    const auto item = createFile("d", pattern(3 * kChunk));
    drain();
    const auto target = fx.slot / "Data" / (item.identifier + "_chunk_1.enc");
    const auto other = fx.slot / "Data" / (item.identifier + "_chunk_2.enc");
    if (damage == Damage::renamedFromOtherIndex) std::filesystem::rename(other, target);
    if (damage == Damage::flippedByte) {
      Bytes b = readAll(target);
      b[b.size() / 2] ^= 1;
      writeAll(target, b);
    }
    if (damage == Damage::missing) std::filesystem::remove(target);
    Progress progress;
    EXPECT_ANY_THROW(ext->fetchContents(item.identifier, progress));
    EXPECT_TRUE(std::filesystem::is_empty(fx.slot / "Staging"));
    auto reader = ext->openContent(item.identifier);
    EXPECT_EQ(reader->read(0, 10).size(), 10u);
    EXPECT_ANY_THROW(reader->read(kChunk, 10));
  }
}

TEST_F(CreateFixture, SharedVaultAndDriveShareKeyRoutes) {
  const SecureBytes seed2 = fromHex(kSeed2);
  const auto pair = Crypto::generateEncapsulationKeyFromSeed(seed2, "ml-kem-768");
  const SecureBytes publicKey(pair.publicKey.begin(), pair.publicKey.end());
  const SecureBytes rootDek = key32(0x44);

  auto shared = FileProviderExtension::create(
      DomainIdentity::parse("com.dulmar.lum.ombrix.sharedvault.u1.w1.Team.0123456789abcdef.o1.3.slot2.slotname"),
      fx.root / "shared-slot", environment());
  ASSERT_TRUE(shared->applySharedVaultRuntimeKeys(key32(), rootDek, publicKey, slotRecord()).ok);
  Progress p1;
  const auto item = shared->createItem(ItemTemplate{"s.bin", rootContainerItemIdentifier, std::nullopt},
                                       source("s.bin", pattern(kChunk + 9)), p1);
  auto repo = LiveSQLCipherRepository::open((fx.root / "shared-slot" / slotDataFileName).string(), key32());
  FileManifest m = *repo->get<FileManifest>(item.identifier);
  EXPECT_EQ(m.vaultPublicKeyVersion, kVersion2);
  const SecureBytes dek = *base64DecodeSecure(*m.dek);
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, rootDek), dek);
  // The vault wrap opens with the private key of that public key.
  const SecureBytes secret = Crypto::decapsulate(*base64Decode(*m.encapCipherTextByVault), pair.privateKey, "ml-kem-768");
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*m.encapDekByVault, secret), dek);

  // A drive share refuses its root and wraps under the parent folder's own key.
  auto drive = FileProviderExtension::create(DomainIdentity::parse("com.dulmar.lum.ombrix.drivesharing.u1.w1.abc"),
                                             fx.root / "drive-slot", environment());
  ASSERT_TRUE(drive->applySharedVaultRuntimeKeys(key32(), rootDek, publicKey, slotRecord()).ok);
  Progress p2;
  try {
    drive->createItem(ItemTemplate{"top", rootContainerItemIdentifier, folderContentType}, std::nullopt, p2);
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::writeNoPermission);
  }
  auto driveRepo = LiveSQLCipherRepository::open((fx.root / "drive-slot" / slotDataFileName).string(), key32());
  FileManifest shareRoot = manifestRow("SHARED-TOP", "", "shared", FileType::directory);
  const SecureBytes topDek = key32(0x77);
  shareRoot.dek = base64Encode(topDek);
  driveRepo->create(shareRoot);
  const auto inner = drive->createItem(ItemTemplate{"in", "SHARED-TOP", folderContentType}, std::nullopt, p2);
  FileManifest im = *driveRepo->get<FileManifest>(inner.identifier);
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(*im.encryptedDekByParent, topDek), *base64DecodeSecure(*im.dek));
}

TEST_F(CreateFixture, ManifestOfAnOlderKeyVersionReadsThroughSlotKeyMaterial) {
  const auto item = createFile("old.bin", pattern(kChunk + 2));
  drain();
  // Re-wrap the file's key to another key pair, as a rotation leaves older files.
  const SecureBytes dek = *base64DecodeSecure(*row(item.identifier).dek);
  const auto oldPair = Crypto::generateEncapsulationKeyFromSeed(fromHex(kSeed2), "ml-kem-768");
  const auto enc = Crypto::encapsulate(oldPair.publicKey, "ml-kem-768");
  auto repo = db();
  repo->executeSQL(
      "UPDATE file_manifests SET dek = NULL, encap_dek_by_vault = ?, encap_cipher_text_by_vault = ?, "
      "vault_key_version = ? WHERE id = ?",
      {base64Encode(AESCBindgen::encrypt(dek, enc.sharedSecret)), base64Encode(enc.ciphertext), std::string(kVersion2),
       item.identifier});
  Progress p;
  EXPECT_ANY_THROW(ext->fetchContents(item.identifier, p));
  auto info = LiveSQLCipherRepository::open((fx.slot / slotInfoFileName).string(), key32());
  info->create(SlotKeyMaterial::create(ext->slotName(), kVersion2, oldPair.privateKey, Bytes{1}, SecureBytes{2}));
  EXPECT_EQ(fetched(item.identifier), pattern(kChunk + 2));
}

// MARK: crash recovery

namespace {
enum class CrashAfter { partsWritten, manifestStored, renamed, someRowsStored };
}

TEST_F(CreateFixture, SweepFinishesEveryInterruptedStep) {
  for (CrashAfter crash : {CrashAfter::partsWritten, CrashAfter::manifestStored, CrashAfter::renamed,
                           CrashAfter::someRowsStored}) {
    SCOPED_TRACE(static_cast<int>(crash));
    const Bytes plain = pattern(2 * kChunk + 1, static_cast<std::uint8_t>(crash));
    const auto item = createFile("c.bin", plain);
    const std::string id = item.identifier;
    auto repo = db();
    // Roll the finished creation back to the state a crash would have left.
    if (crash == CrashAfter::someRowsStored) {
      ext->chunkInsertionQueue()->flush();
      repo->executeSQL("DELETE FROM chunk_metadata WHERE manifest_id = ? AND chunk_index = 2", {id});
      repo->executeSQL("UPDATE file_manifests SET status = 'pending', pull_status = 'WAITING' WHERE id = ?", {id});
    }
    ext.reset();  // the process ends: its queue goes with it
    if (crash == CrashAfter::partsWritten || crash == CrashAfter::manifestStored) {
      for (int i = 0; i < 3; ++i) {
        const std::string name = chunkName(id, i);
        std::filesystem::rename(fx.slot / "Data" / (name + ".enc"), fx.slot / "Data" / chunkPartFileName(name));
      }
    }
    if (crash == CrashAfter::partsWritten) repo->executeSQL("DELETE FROM file_manifests WHERE id = ?", {id});
    // A decoy chunk continues the file's chunk names; it is no chunk of the file.
    if (crash != CrashAfter::partsWritten) writeAll(fx.slot / "Data" / (chunkName(id, 3) + ".enc"), pattern(kChunk + 28, 0x5A));

    ext = personal();  // key application sweeps
    drain();
    for (const auto& name : dataFiles()) EXPECT_FALSE(name.ends_with(".part")) << name;
    if (crash == CrashAfter::partsWritten) {
      EXPECT_FALSE(db()->get<FileManifest>(id));
      EXPECT_TRUE(dataFiles().empty());
      continue;
    }
    EXPECT_EQ(db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {id}).size(), 3u);
    EXPECT_EQ(row(id).status, FileStatus::active);
    EXPECT_EQ(fetched(id), plain);
    // A second sweep finds nothing to do.
    const auto again = ext->sweepInterruptedCreations();
    EXPECT_EQ(again.partsRenamed + again.partsRemoved + again.rowsRequeued + again.filesDamaged, 0u);
    Progress p;
    ext->performPermanentDeletion(id, p);
  }
}

TEST_F(CreateFixture, SweepRefusesPartsThatDoNotMatchTheStoredRoot) {
  const auto item = createFile("bad.bin", pattern(2 * kChunk));
  ext.reset();
  const auto final = fx.slot / "Data" / (chunkName(item.identifier, 1) + ".enc");
  Bytes b = readAll(final);
  b[3] ^= 0x80;
  writeAll(fx.slot / "Data" / chunkPartFileName(chunkName(item.identifier, 1)), b);
  std::filesystem::remove(final);
  ext = personal();
  drain();
  EXPECT_FALSE(std::filesystem::exists(final));
  EXPECT_EQ(row(item.identifier).status, FileStatus::pending);
  Progress p;
  EXPECT_ANY_THROW(ext->fetchContents(item.identifier, p));
}

// MARK: dates and deletion

// Keys handed over by the app while the restarted daemon recovers them itself: two key
// applications, two sweeps, and queue cycles running through them. Each chunk of the file
// whose rows were lost with the process ends with exactly one row.
TEST_F(CreateFixture, SweepsRacingEachOtherAndTheQueueStoreEachChunkOnce) {
  const Bytes plain = pattern(3 * kChunk, 0x21);
  const std::string id = createFile("race.bin", plain).identifier;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    ext.reset();  // the process ends with the rows still queued
    auto repo = db();
    repo->executeSQL("DELETE FROM chunk_metadata WHERE manifest_id = ?", {id});
    repo->executeSQL("UPDATE file_manifests SET status = 'pending', pull_status = 'WAITING' WHERE id = ?", {id});
    ext = FileProviderExtension::create(
        DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1"), fx.slot,
        environment());
    std::atomic<bool> applied{false};
    {
      std::jthread flusher([&] {
        while (!applied)
          if (auto q = ext->chunkInsertionQueue()) q->flush();
      });
      std::jthread app([&] { EXPECT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok); });
      std::jthread daemon([&] { EXPECT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok); });
      app.join();
      daemon.join();
      ext->sweepInterruptedCreations();
      applied = true;
    }
    drain();
    EXPECT_EQ(db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {id}).size(), 3u);
    EXPECT_EQ(row(id).status, FileStatus::active);
  }
  EXPECT_EQ(fetched(id), plain);
}

// The root key of a personal vault comes from the vault's key database (opened with the
// user's key from the keychain). It is kept between creations, but a change of the database
// (a new root key written there) is seen by the next creation.
TEST_F(CreateFixture, TheKeptRootKeyFollowsTheKeyDatabase) {
  ob::testing::DeviceKeyLock deviceKey;
  platform::LibsecretSecretStore probe;
  if (!probe.isAvailable()) GTEST_SKIP() << "no Secret Service: run under scripts/with-secret-service.sh";
  security::SecurityEnvironment::setBundleIdentifierProvider([] { return std::string(extensionBundleIdentifier); });
  struct Reset {
    ~Reset() { security::SecurityEnvironment::setBundleIdentifierProvider(nullptr); }
  } reset;
  ASSERT_TRUE(security::OBSecurity::shared().updateUserSeed("u1", Bytes(64, 0x5e)));
  auto storeRoot = [&](const DEKEncapsulationResult& r) {
    auto keys = vault::KeyOmbrixDatabaseService::openForSlot(fx.slot, "u1");
    ASSERT_TRUE(keys);
    for (const auto& c : keys->getAllSlotConfigs()) keys->deleteSlotConfig(c.id);
    const auto now = KeySlotConfig::storedTimestamp();
    keys->saveSlotConfigWithDummies(KeySlotConfig("root", now, now, base64Encode(slotRecord()), "", "ML-KEM-768",
                                                  r.encapDekByVault, r.encapCipherTextByVault));
    keys->closeDatabase();
  };
  storeRoot(root);
  ext.reset();
  auto e = environment();
  e.rootKeySlot = nullptr;  // the real key database
  ext = FileProviderExtension::create(
      DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1"), fx.slot, e);
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
  auto wrappedUnder = [&](const FileProviderItem& item, const SecureBytes& rootKey) {
    const FileManifest m = row(item.identifier);
    return DEKManager::shared().decryptDEKByParent(*m.encryptedDekByParent, rootKey) == *base64DecodeSecure(*m.dek);
  };
  EXPECT_TRUE(wrappedUnder(createFile("one.txt", pattern(5)), root.dek));
  EXPECT_TRUE(wrappedUnder(createFile("two.txt", pattern(6)), root.dek));

  const auto rotated = DEKManager::shared().generateAndEncapsulateDEK(seed, std::nullopt, hashText);
  storeRoot(rotated);
  EXPECT_TRUE(wrappedUnder(createFile("three.txt", pattern(7)), rotated.dek));

  // Keys applied again (or cleared) forget the kept key; the database still answers.
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
  EXPECT_TRUE(wrappedUnder(createFile("four.txt", pattern(8)), rotated.dek));
}

TEST_F(CreateFixture, DateChangesAnswerTheStoredManifest) {
  const auto file = createFile("d.txt", pattern(3));
  const auto folder = createFolder("dir");
  FileProviderItem request = file;
  request.modifiedDate = FileProviderItem::Date(std::chrono::seconds(5));
  const auto answer = ext->handleContentModificationDateChange(request);
  const FileManifest m = row(file.identifier);
  EXPECT_EQ(answer.modifiedDate, *m.lastUpdatedTime);
  EXPECT_EQ(answer.fileSize, 3);
  EXPECT_EQ(answer.contentVersion, m.currentVersion);
  EXPECT_TRUE(ext->handleLastUsedDateChange(folder).isDirectory);
  ext->clearRuntimeKeys();
  EXPECT_EQ(ext->handleLastUsedDateChange(request).modifiedDate, request.modifiedDate);
}

TEST_F(CreateFixture, PermanentDeletionMarksRowsAndRemovesContent) {
  const auto folder = createFolder("F");
  const auto a = createFile("a", pattern(kChunk + 1), folder.identifier);
  const auto b = createFile("b", pattern(5), folder.identifier);
  const auto keep = createFile("keep", pattern(7));
  drain();
  Progress progress;
  ext->deleteItem(folder.identifier, progress);
  EXPECT_EQ(progress.completedUnitCount.load(), 100);
  for (const auto& id : {folder.identifier, a.identifier, b.identifier}) {
    const FileManifest m = row(id);
    EXPECT_EQ(m.status, FileStatus::deleted) << id;
    EXPECT_FALSE(m.isSync);
    EXPECT_TRUE(db()->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {id}).empty());
  }
  for (const auto& name : dataFiles()) EXPECT_TRUE(name.starts_with(keep.identifier)) << name;
  EXPECT_EQ(fetched(keep.identifier), pattern(7));
  // Already gone: no error.
  Progress again;
  EXPECT_NO_THROW(ext->performPermanentDeletion(a.identifier, again));
  EXPECT_EQ(again.completedUnitCount.load(), 100);
  // A trash move without keys fails and is not reported as done.
  ext->clearRuntimeKeys();
  Progress trash;
  EXPECT_THROW(ext->handleMoveToTrash(keep.identifier, trash), FileProviderError);
  EXPECT_LT(trash.completedUnitCount.load(), 100);
}

TEST(ChunkFileNames, OnlyExactFormsParse) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::int64_t>> chunk;
  };
  const std::vector<Case> cases = {
      {"ABC_chunk_0", std::make_pair(std::string("ABC"), std::int64_t{0})},
      {"A_chunk_1_chunk_42", std::make_pair(std::string("A_chunk_1"), std::int64_t{42})},
      {"ABC_chunk_4294967295", std::make_pair(std::string("ABC"), std::int64_t{4294967295})},
      {"ABC_chunk_4294967296", std::nullopt},
      {"ABC_chunk_01", std::nullopt},
      {"ABC_chunk_", std::nullopt},
      {"_chunk_3", std::nullopt},
      {"a/b_chunk_3", std::nullopt},
      {".._chunk_3", std::nullopt},
      {"ABC_chunk_-1", std::nullopt},
      {"ABC_chunk_1 ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseChunkName(c.text), c.chunk);
  }
  EXPECT_EQ(chunkPartFileName("ABC_chunk_2"), ".ABC_chunk_2.enc.part");
  EXPECT_EQ(chunkNameOfPartFile(".ABC_chunk_2.enc.part"), "ABC_chunk_2");
  for (const char* other : {"ABC_chunk_2.enc.part", ".ABC_chunk_2.enc", ".x.enc.part", ".ABC_chunk_02.enc.part"})
    EXPECT_FALSE(chunkNameOfPartFile(other)) << other;
}

namespace {
struct InlineExecutor final : Executor {
  void post(Task task) override { task(); }
};

int noticesOf(const std::filesystem::path& folder, const std::string& changeType) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find("\"" + changeType + "\"") != std::string::npos) ++n;
  }
  return n;
}
}  // namespace

TEST_F(CreateFixture, DeletedNoticeOnlyAfterTheItemIsGone) {
  const auto container = fx.root / "group";
  std::filesystem::create_directories(container / "notifications");
  ExtensionEnvironment e = environment();
  e.notifications = OBSharedNotificationManager::make("com.ombrix.desktop.fileprovider",
                                                      [container] { return std::optional(container); });
  ext = FileProviderExtension::create(
      DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1"), fx.slot, e);
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
  const auto item = createFile("n.bin", pattern(kChunk + 1));
  // One notice per chunk and one for the file, sealed sizes.
  EXPECT_EQ(noticesOf(container / "notifications", "created"), 3);
  drain();
  fx.defaults->set("vault.readOnly.u1.w1.vid1", true);
  Progress refused;
  EXPECT_THROW(ext->handleMoveToTrash(item.identifier, refused), FileProviderError);
  fx.defaults->set("vault.readOnly.u1.w1.vid1", false);
  EXPECT_EQ(noticesOf(container / "notifications", "deleted"), 0);
  EXPECT_EQ(row(item.identifier).status, FileStatus::active);
  Progress done;
  ext->handleMoveToTrash(item.identifier, done);
  EXPECT_EQ(done.completedUnitCount.load(), 100);
  EXPECT_EQ(noticesOf(container / "notifications", "deleted"), 1);
  EXPECT_EQ(row(item.identifier).status, FileStatus::deleted);
}

TEST_F(CreateFixture, DecoysAreMadeInTheBackgroundAndGoWithTheFile) {
  InlineExecutor inline_;
  ExtensionEnvironment e = environment();
  e.backgroundExecutor = &inline_;
  int failing = 0;
  e.createDecoyFile = [&failing](const std::string& id, const std::filesystem::path& data, std::int64_t,
                                 std::int64_t) -> std::vector<DecoyChunk> {
    if (failing) throw std::runtime_error("no room for decoys");
    DecoyChunk d;
    d.id = "decoy-" + id;
    d.manifestId = id;
    d.chunkName = id + "_chunk_9";
    d.size = 4;
    writeAll(data / (d.chunkName + ".enc"), pattern(4));
    return {d};
  };
  decoys = true;
  ext = FileProviderExtension::create(
      DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1"), fx.slot, e);
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed, slotRecord()).ok);
  const auto item = createFile("real.bin", pattern(2000));
  drain();
  EXPECT_EQ(db()->getAllWithWhere<DecoyChunk>("manifest_id = ?", {item.identifier}).size(), 1u);
  EXPECT_EQ(fetched(item.identifier), pattern(2000));
  failing = 1;
  const auto other = createFile("other.bin", pattern(3000));
  drain();
  EXPECT_EQ(fetched(other.identifier), pattern(3000));
  Progress p;
  ext->performPermanentDeletion(item.identifier, p);
  EXPECT_TRUE(db()->getAllWithWhere<DecoyChunk>("manifest_id = ?", {item.identifier}).empty());
  for (const auto& name : dataFiles()) EXPECT_TRUE(name.starts_with(other.identifier)) << name;
}
