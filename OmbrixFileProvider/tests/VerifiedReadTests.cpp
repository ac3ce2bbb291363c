// Reading a file back from its chunk files on a real SQLCipher slot-data.db: every chunk is
// verified before a byte of it is served, and a failed read leaves no output behind.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Integrity/IntegrityError.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OmbrixFileProvider/Core/ContentReader.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"
#include "OmbrixFileProvider/Core/VerifiedContent.h"
#include "OmbrixFileProvider/Fuse/InodeReaders.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "OBSync/tests/EngineTestSupport.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 7 + salt) & 0xff);
  return b;
}

Bytes readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& p, ByteView b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

enum class Binding { hashes, rootOnly, none };

struct ReadFixture : ::testing::Test {
  std::filesystem::path slot = freshFolder("read");
  std::filesystem::path data = slot / "Data";
  std::shared_ptr<LiveSQLCipherRepository> repo;
  SecureBytes dek = key32(0x5a);

  void SetUp() override {
    std::filesystem::create_directories(data);
    repo = LiveSQLCipherRepository::open((slot / "slot-data.db").string(), key32());
    repo->ensureTableExists<FileManifest>();
    repo->ensureTableExists<ChunkMetadata>();
  }

  /// Seals `plain` into chunk files and rows (stored in reverse order) and answers the manifest.
  FileManifest store(const std::string& id, ByteView plain, Binding binding = Binding::hashes, bool legacy = false) {
    FileManifest m = manifestRow(id, std::nullopt, id + ".bin");
    m.originalSize = static_cast<std::int64_t>(plain.size());
    m.dek = base64Encode(dek);
    std::vector<Bytes> leaves;
    std::vector<ChunkMetadata> rows;
    for (std::size_t off = 0, i = 0; off < plain.size(); off += kChunk, ++i) {
      const std::string name = chunkName(id, static_cast<std::int64_t>(i));
      const ByteView part = plain.subspan(off, std::min(kChunk, plain.size() - off));
      const Bytes sealed = legacy ? AESCBindgen::encrypt(part, dek) : ChunkAEAD::encrypt(part, dek, name);
      writeAll(data / (name + ".enc"), sealed);
      leaves.push_back(MerkleTree::hashChunkData(sealed, static_cast<std::int64_t>(i)));
      ChunkMetadata row;
      row.id = id + "-row-" + std::to_string(i);
      row.manifestId = id;
      row.chunkName = name;
      row.size = static_cast<std::int64_t>(sealed.size());
      row.index = static_cast<std::int64_t>(i);
      if (binding == Binding::hashes) row.chunkHash = hexEncodedString(leaves.back());
      rows.push_back(row);
    }
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) repo->create(*it);
    if (binding != Binding::none && !leaves.empty()) m.merkleRoot = MerkleTree::computeRoot(leaves);
    repo->create(m);
    return m;
  }

  std::filesystem::path fetch(const FileManifest& m) {
    auto out = slot / ("out-" + m.id);
    decryptFileDataWithEncryptedDEK(*repo, m, out, slot, DEKSources{});
    return out;
  }
};

TEST_F(ReadFixture, SizesAroundTheChunkBoundaryComeBackWhole) {
  for (std::size_t size : {std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk}) {
    for (Binding binding : {Binding::hashes, Binding::rootOnly, Binding::none}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, binding " + std::to_string(static_cast<int>(binding)));
      const Bytes plain = pattern(size, static_cast<std::uint8_t>(size));
      const std::string id = "f" + std::to_string(size) + "-" + std::to_string(static_cast<int>(binding));
      const auto out = fetch(store(id, plain, binding));
      EXPECT_EQ(readAll(out), plain);
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST_F(ReadFixture, NoChunkRowsIsNoSuchItem) {
  FileManifest m = manifestRow("empty", std::nullopt, "e");
  m.dek = base64Encode(dek);
  try {
    fetch(m);
    FAIL() << "no error";
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::noSuchItem);
    EXPECT_STREQ(e.what(), "No chunks found for file");
  }
  EXPECT_FALSE(std::filesystem::exists(slot / "out-empty"));
}

// Each damage, under each way a chunk can be bound: the read fails, the damaged chunk is
// never served, and no output file is left.
TEST_F(ReadFixture, DamagedChunksServeNothing) {
  enum class Damage { renamedFromOtherIndex, flippedByte, missing, symlink };
  int n = 0;
  for (Binding binding : {Binding::hashes, Binding::rootOnly, Binding::none}) {
    for (Damage damage : {Damage::renamedFromOtherIndex, Damage::flippedByte, Damage::missing, Damage::symlink}) {
      SCOPED_TRACE("binding " + std::to_string(static_cast<int>(binding)) + " damage " +
                   std::to_string(static_cast<int>(damage)));
      const std::string id = "d" + std::to_string(n++);
      const FileManifest m = store(id, pattern(3 * kChunk), binding);
      const auto target = data / (chunkName(id, 1) + ".enc");
      const auto other = data / (chunkName(id, 2) + ".enc");
      switch (damage) {
        case Damage::renamedFromOtherIndex:
          std::filesystem::rename(other, target);
          break;
        case Damage::flippedByte: {
          Bytes b = readAll(target);
          b[b.size() / 2] ^= 0x01;
          writeAll(target, b);
          break;
        }
        case Damage::missing:
          std::filesystem::remove(target);
          break;
        case Damage::symlink:
          std::filesystem::rename(target, slot / (id + "-moved"));
          std::filesystem::create_symlink(slot / (id + "-moved"), target);
          break;
      }
      EXPECT_ANY_THROW(fetch(m));
      EXPECT_FALSE(std::filesystem::exists(slot / ("out-" + id)));
      // Chunk by chunk: the damaged one is refused. Under the root, opening refuses it all.
      try {
        VerifiedChunkSource source = openVerifiedSource(*repo, m, slot, DEKSources{});
        EXPECT_NO_THROW(source.openChunk(0));
        EXPECT_ANY_THROW(source.openChunk(1));
      } catch (const IntegrityError&) {
        EXPECT_EQ(binding, Binding::rootOnly);
      }
    }
  }
}

// One kept buffer serves every chunk in turn (no new allocation once it holds a full chunk),
// including the older sealing without a name; a chunk that fails to open leaves none of its
// bytes in it.
TEST_F(ReadFixture, ChunksOpenIntoOneKeptBuffer) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    const std::string id = legacy ? "keptl" : "kept";
    const Bytes plain = pattern(3 * kChunk + 7, 3);
    const FileManifest m = store(id, plain, legacy ? Binding::hashes : Binding::none, legacy);
    VerifiedChunkSource source = openVerifiedSource(*repo, m, slot, DEKSources{});
    SecureBytes buffer;
    const std::uint8_t* first = nullptr;
    Bytes joined;
    for (std::size_t i = 0; i < source.chunkCount(); ++i) {
      const std::size_t n = source.openChunkInto(i, buffer);
      ASSERT_EQ(n, buffer.size());
      if (i == 0) first = buffer.data();
      EXPECT_EQ(buffer.data(), first) << i;
      joined.insert(joined.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(joined, plain);
    if (legacy) continue;
    // Unbound: the damage is found by the opening itself, after the buffer was sized for it.
    const auto target = data / (chunkName(id, 2) + ".enc");
    Bytes damaged = readAll(target);
    damaged[damaged.size() / 2] ^= 0x01;
    writeAll(target, damaged);
    EXPECT_ANY_THROW(source.openChunkInto(2, buffer));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(ReadFixture, ChunkChangedAfterTheRootWasCheckedIsRefused) {
  const FileManifest m = store("late", pattern(2 * kChunk), Binding::rootOnly);
  VerifiedChunkSource source = openVerifiedSource(*repo, m, slot, DEKSources{});
  const auto target = data / (chunkName("late", 0) + ".enc");
  // Same key, same name, other content: it opens, but it is not the chunk the root proved.
  writeAll(target, ChunkAEAD::encrypt(pattern(10), dek, chunkName("late", 0)));
  EXPECT_THROW(source.openChunk(0), IntegrityError);
  EXPECT_NO_THROW(source.openChunk(1));
}

TEST_F(ReadFixture, ChunksSealedWithoutTheirNameOpenOnlyWhenBound) {
  const Bytes plain = pattern(kChunk + 5);
  EXPECT_EQ(readAll(fetch(store("lh", plain, Binding::hashes, true))), plain);
  EXPECT_EQ(readAll(fetch(store("lr", plain, Binding::rootOnly, true))), plain);
  EXPECT_ANY_THROW(fetch(store("ln", plain, Binding::none, true)));
}

TEST_F(ReadFixture, RowIndicesMustCoverTheFileOnce) {
  const FileManifest m = store("gap", pattern(3 * kChunk));
  repo->executeRawSQL("DELETE FROM chunk_metadata WHERE manifest_id = ? AND chunk_index = 1", {std::string("gap")});
  try {
    fetch(m);
    FAIL() << "no error";
  } catch (const IntegrityError& e) {
    EXPECT_EQ(e.code(), IntegrityError::Code::chunkOrderInvalid);
  }
  const FileManifest twice = store("dup", pattern(2 * kChunk));
  auto rows = repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {std::string("dup")});
  ChunkMetadata copy = rows.front();
  copy.id = "dup-extra";
  repo->create(copy);
  EXPECT_THROW(fetch(twice), IntegrityError);
}

TEST_F(ReadFixture, ExistingDestinationIsReplaced) {
  const Bytes plain = pattern(100);
  const FileManifest m = store("rep", plain);
  writeAll(slot / "out-rep", pattern(5 * kChunk));
  EXPECT_EQ(readAll(fetch(m)), plain);
}

// MARK: key resolution

struct VaultKeys {
  SecureBytes seed = seed64();
  Crypto::KeyPair pair = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768");
  std::string version = keyVersionHash(base64Encode(pair.publicKey));

  /// The manifest key fields of `dek` encapsulated to `publicKey`.
  static void encapsulate(FileManifest& m, ByteView dek, ByteView publicKey, std::string version) {
    const auto enc = Crypto::encapsulate(publicKey, "ml-kem-768");
    m.encapCipherTextByVault = base64Encode(enc.ciphertext);
    m.encapDekByVault = base64Encode(AESCBindgen::encrypt(dek, enc.sharedSecret));
    m.vaultPublicKeyVersion = std::move(version);
    m.dek.reset();
  }
};

TEST(KeyVersionHash, IsLowerHexSha256OfTheText) {
  EXPECT_EQ(keyVersionHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(keyVersionHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DEKResolution, RawKeyNeedsNoSeed) {
  FileManifest m = manifestRow("r", std::nullopt, "r");
  m.dek = base64Encode(key32(0x44));
  m.encapDekByVault = "not base64!";
  bool asked = false;
  DEKSources sources{[&] { asked = true; return std::optional<SecureBytes>{}; }, {}};
  EXPECT_EQ(resolveDEKVersioned(m, sources), key32(0x44));
  EXPECT_FALSE(asked);
}

TEST(DEKResolution, CurrentAndOlderKeyVersions) {
  VaultKeys current;
  const SecureBytes dek = key32(0x77);
  int oldAsked = 0;
  DEKSources sources{[&] { return std::optional<SecureBytes>(current.seed); },
                     [&](const std::string&) { ++oldAsked; return std::optional<SecureBytes>{}; }};

  FileManifest m = manifestRow("c", std::nullopt, "c");
  m.dek = "";  // empty: the encapsulated fields decide
  VaultKeys::encapsulate(m, dek, current.pair.publicKey, current.version);
  EXPECT_EQ(resolveDEKVersioned(m, sources), dek);
  EXPECT_EQ(resolveDEKCurrent(m, sources), dek);
  EXPECT_EQ(oldAsked, 0);

  // Encapsulated to an older pair whose private key the slot-info database keeps.
  SecureBytes oldSeed(64, 0x09);
  const auto oldPair = Crypto::generateEncapsulationKeyFromSeed(oldSeed, "ml-kem-768");
  const std::string oldVersion = keyVersionHash(base64Encode(oldPair.publicKey));
  FileManifest older = manifestRow("o", std::nullopt, "o");
  VaultKeys::encapsulate(older, dek, oldPair.publicKey, oldVersion);

  auto info = LiveSQLCipherRepository::open((freshFolder("info") / "slot-info.db").string(), key32());
  info->ensureTableExists<SlotKeyMaterial>();
  info->create(SlotKeyMaterial::create("slot-1", oldVersion, oldPair.privateKey, Bytes{1}, SecureBytes{2}));
  info->create(SlotKeyMaterial::create("slot-2", "other", oldPair.privateKey, Bytes{1}, SecureBytes{2}));
  DEKSources withInfo{sources.encapSeed,
                      [&](const std::string& v) { return oldPrivateKeyFromSlotInfo(*info, "slot-1", v); }};
  EXPECT_EQ(resolveDEKVersioned(older, withInfo), dek);
  EXPECT_ANY_THROW(resolveDEKCurrent(older, withInfo));
  EXPECT_FALSE(oldPrivateKeyFromSlotInfo(*info, "slot-2", oldVersion));
  EXPECT_FALSE(oldPrivateKeyFromSlotInfo(*info, "slot-1", "' OR 1=1 --"));

  // No version recorded, and no row for the empty version: the decapsulation refuses.
  older.vaultPublicKeyVersion.reset();
  EXPECT_ANY_THROW(resolveDEKVersioned(older, withInfo));
}

TEST(DEKResolution, Refusals) {
  VaultKeys keys;
  FileManifest m = manifestRow("x", std::nullopt, "x");
  VaultKeys::encapsulate(m, key32(1), keys.pair.publicKey, keys.version);
  DEKSources noSeed{[] { return std::optional<SecureBytes>{}; }, {}};
  try {
    resolveDEKVersioned(m, noSeed);
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::notAuthenticated);
    EXPECT_STREQ(e.what(), "Encapsulation seed not available. Provide via XPC.");
  }
  struct Case {
    std::optional<std::string> encDek, ct;
    std::string message;
  } cases[] = {{"%%%", "AAAA", "Invalid encrypted DEK base64"}, {"AAAA", "%%%", "Invalid ciphertext base64"}};
  for (const auto& c : cases) {
    FileManifest bad = m;
    bad.encapDekByVault = c.encDek;
    bad.encapCipherTextByVault = c.ct;
    try {
      resolveDEKVersioned(bad, noSeed);
      FAIL() << c.message;
    } catch (const FileProviderError& e) {
      EXPECT_EQ(e.domain(), "Decryption");
      EXPECT_EQ(e.code(), -1);
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // No encrypted DEK at all gets past the decoding and fails in the crypto library.
  FileManifest none = m;
  none.encapDekByVault.reset();
  DEKSources seed{[&] { return std::optional<SecureBytes>(keys.seed); }, {}};
  try {
    resolveDEKVersioned(none, seed);
    FAIL();
  } catch (const FileProviderError&) {
    FAIL() << "a decoding error";
  } catch (...) {
  }
}

TEST_F(ReadFixture, EncapsulatedKeyReadsThroughTheRepository) {
  VaultKeys keys;
  const Bytes plain = pattern(kChunk + 3);
  FileManifest m = store("enc", plain);
  VaultKeys::encapsulate(m, dek, keys.pair.publicKey, keys.version);
  auto out = slot / "out-enc";
  decryptFileDataWithEncryptedDEK(*repo, m, out, slot, DEKSources{[&] { return std::optional<SecureBytes>(keys.seed); }, {}});
  EXPECT_EQ(readAll(out), plain);
  EXPECT_ANY_THROW(decryptFileDataWithEncryptedDEK(*repo, m, out, slot, DEKSources{}));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// MARK: through the extension

struct FetchTest : ::testing::Test, ExtensionFixture {
  std::shared_ptr<FileProviderExtension> ext;
  VaultKeys keys;  // the pair of seed64()
  SecureBytes dek = key32(0x66);

  void SetUp() override {
    ext = make();
    ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  }

  /// A file of `plain` whose key is encapsulated to `publicKey` under `version`.
  FileManifest storeFile(const std::string& id, ByteView plain, ByteView publicKey, const std::string& version) {
    auto repo = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), key32());
    std::filesystem::create_directories(slot / "Data");
    FileManifest m = manifestRow(id, std::nullopt, "  " + id + ".txt ");
    m.originalSize = static_cast<std::int64_t>(plain.size());
    VaultKeys::encapsulate(m, dek, publicKey, version);
    std::vector<Bytes> leaves;
    for (std::size_t off = 0, i = 0; off < plain.size(); off += kChunk, ++i) {
      const std::string name = chunkName(id, static_cast<std::int64_t>(i));
      const Bytes sealed = ChunkAEAD::encrypt(plain.subspan(off, std::min(kChunk, plain.size() - off)), dek, name);
      writeAll(slot / "Data" / (name + ".enc"), sealed);
      leaves.push_back(MerkleTree::hashChunkData(sealed, static_cast<std::int64_t>(i)));
      ChunkMetadata row;
      row.id = id + "-" + std::to_string(i);
      row.manifestId = id;
      row.chunkName = name;
      row.size = static_cast<std::int64_t>(sealed.size());
      row.index = static_cast<std::int64_t>(i);
      row.chunkHash = hexEncodedString(leaves.back());
      repo->create(row);
    }
    if (!leaves.empty()) m.merkleRoot = MerkleTree::computeRoot(leaves);
    repo->createOrReplace(m);
    return m;
  }

  std::vector<std::filesystem::path> stagingFiles() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(slot / "Staging")) out.push_back(e.path());
    return out;
  }
};

TEST_F(FetchTest, FetchWritesAPrivateStagingFileAndTheItem) {
  const Bytes plain = pattern(2 * kChunk + 1);
  storeFile("f1", plain, keys.pair.publicKey, keys.version);
  Progress progress;
  const auto a = ext->fetchContents("path:x/y/f1", progress);
  const auto b = ext->fetchContents("f1", progress);
  EXPECT_NE(a.url, b.url);
  EXPECT_EQ(a.url.parent_path(), slot / "Staging");
  EXPECT_EQ(readAll(a.url), plain);
  EXPECT_EQ(progress.completedUnitCount.load(), 100);
  struct stat st {};
  ASSERT_EQ(::stat(a.url.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((slot / "Staging").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(a.item.identifier, "path:x/y/f1");
  EXPECT_EQ(a.item.name, "f1.txt");
  EXPECT_EQ(a.item.fileSize, static_cast<std::int64_t>(plain.size()));
  EXPECT_FALSE(a.item.isDirectory);
}

TEST_F(FetchTest, EmptyFileNeedsNoChunks) {
  FileManifest m = manifestRow("zero", std::nullopt, "zero");
  m.originalSize = 0;
  write({m});
  Progress progress;
  const auto got = ext->fetchContents("zero", progress);
  EXPECT_TRUE(std::filesystem::exists(got.url));
  EXPECT_EQ(std::filesystem::file_size(got.url), 0u);
}

TEST_F(FetchTest, FailuresLeaveNothingInStaging) {
  FileManifest deleted = manifestRow("gone", std::nullopt, "gone");
  deleted.status = FileStatus::deleted;
  write({deleted});
  Progress progress;
  try {
    ext->fetchContents("gone", progress);
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::noSuchItem);
    EXPECT_STREQ(e.what(), "File manifest not found");
  }
  EXPECT_EQ(progress.completedUnitCount.load(), 30);
  storeFile("bad", pattern(kChunk + 9), keys.pair.publicKey, keys.version);
  Bytes b = readAll(slot / "Data" / (chunkName("bad", 1) + ".enc"));
  b[3] ^= 0x80;
  writeAll(slot / "Data" / (chunkName("bad", 1) + ".enc"), b);
  EXPECT_THROW(ext->fetchContents("bad", progress), IntegrityError);
  EXPECT_TRUE(stagingFiles().empty());

  ext->clearRuntimeKeys();
  try {
    ext->fetchContents("bad", progress);
    FAIL();
  } catch (const FileProviderError& e) {
    EXPECT_EQ(e.code(), FileProviderError::notAuthenticated);
  }
}

TEST_F(FetchTest, OlderKeyVersionIsReadThroughSlotKeyMaterial) {
  SecureBytes oldSeed(64, 0x31);
  const auto oldPair = Crypto::generateEncapsulationKeyFromSeed(oldSeed, "ml-kem-768");
  const std::string oldVersion = keyVersionHash(base64Encode(oldPair.publicKey));
  const Bytes plain = pattern(300);
  storeFile("old", plain, oldPair.publicKey, oldVersion);
  Progress progress;
  EXPECT_ANY_THROW(ext->fetchContents("old", progress));  // no key material yet
  {
    auto info = LiveSQLCipherRepository::open((slot / slotInfoFileName).string(), key32());
    info->create(SlotKeyMaterial::create(ext->slotName(), oldVersion, oldPair.privateKey, Bytes{1}, SecureBytes{2}));
  }
  EXPECT_EQ(readAll(ext->fetchContents("old", progress).url), plain);
  EXPECT_TRUE(ext->getOldPrivateKey(oldVersion).has_value());
  EXPECT_FALSE(ext->getOldPrivateKey(keys.version).has_value());
}

// MARK: random access from memory

TEST_F(ReadFixture, RandomAccessReadsMatchThePlaintext) {
  const Bytes plain = pattern(3 * kChunk + 5);
  const FileManifest m = store("ra", plain);
  auto cache = std::make_shared<ChunkCache>(2);
  ContentReader reader(std::make_shared<VerifiedChunkSource>(openVerifiedSource(*repo, m, slot, DEKSources{})),
                       m.originalSize, cache);
  EXPECT_EQ(reader.size(), plain.size());
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 1},          {0, kChunk},     {kChunk - 1, 2}, {kChunk, kChunk}, {kChunk - 3, 2 * kChunk + 6},
      {3 * kChunk, 5}, {3 * kChunk + 4, 100}, {0, 10 * kChunk}, {3 * kChunk + 5, 1}, {10 * kChunk, 1}};
  for (const auto& [offset, length] : cases) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
    const SecureBytes got = reader.read(offset, length);
    const std::size_t from = std::min<std::size_t>(offset, plain.size());
    const std::size_t to = std::min<std::size_t>(plain.size(), offset + length);
    EXPECT_EQ(Bytes(got.begin(), got.end()), Bytes(plain.begin() + from, plain.begin() + to));
    EXPECT_LE(cache->size(), 2u);
  }
}

TEST_F(ReadFixture, ReaderServesNothingOfADamagedChunkAndForgetsItsChunks) {
  const Bytes plain = pattern(3 * kChunk);
  const FileManifest m = store("rd", plain);
  auto cache = std::make_shared<ChunkCache>();
  {
    ContentReader reader(std::make_shared<VerifiedChunkSource>(openVerifiedSource(*repo, m, slot, DEKSources{})),
                         m.originalSize, cache);
    Bytes b = readAll(data / (chunkName("rd", 1) + ".enc"));
    b[40] ^= 0x04;
    writeAll(data / (chunkName("rd", 1) + ".enc"), b);
    EXPECT_EQ(reader.read(0, 10).size(), 10u);
    EXPECT_THROW(reader.read(kChunk - 5, 10), IntegrityError);  // spans into the damaged chunk
    EXPECT_THROW(reader.read(kChunk, 1), IntegrityError);
    EXPECT_EQ(reader.read(2 * kChunk, 10).size(), 10u);
    EXPECT_EQ(cache->size(), 2u);
  }
  EXPECT_EQ(cache->size(), 0u);

  // Rows that do not add up to the recorded size are refused before any read.
  FileManifest wrong = store("rs", plain);
  wrong.originalSize = static_cast<std::int64_t>(plain.size() + 1);
  EXPECT_THROW(ContentReader(std::make_shared<VerifiedChunkSource>(openVerifiedSource(*repo, wrong, slot, DEKSources{})),
                             wrong.originalSize, cache),
               IntegrityError);
}

// MARK: read-ahead

struct ReadAheadFixture : ReadFixture {
  ob::testing::ManualExecutor ahead;
  std::unique_ptr<ContentReader> reader(const FileManifest& m, std::shared_ptr<ChunkCache> cache,
                                        Executor* executor = nullptr) {
    return std::make_unique<ContentReader>(
        std::make_shared<VerifiedChunkSource>(openVerifiedSource(*repo, m, slot, DEKSources{})), m.originalSize,
        std::move(cache), executor ? executor : &ahead);
  }
  Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
  }
};

TEST_F(ReadAheadFixture, SequentialReadFindsTheNextChunkOpenedAhead) {
  const Bytes plain = pattern(4 * kChunk + 5, 3);
  const FileManifest m = store("seq", plain);
  auto cache = std::make_shared<ChunkCache>();
  auto r = reader(m, cache);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Two reads per chunk, as the kernel asks in smaller reads; the first asks for the next chunk.
    SecureBytes got = r->read(i * kChunk, kChunk / 2);
    const SecureBytes rest = r->read(i * kChunk + kChunk / 2, kChunk - kChunk / 2);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(Bytes(got.begin(), got.end()), slice(plain, i * kChunk, kChunk));
    EXPECT_EQ(ahead.pending(), i < 4 ? 1u : 0u);  // one job per chunk, however many reads
    ahead.runAll();
    if (i == 4) break;
    EXPECT_TRUE(cache->holds({r->cacheId(), i + 1}));
    // The chunk ahead is served from memory: its file may go now.
    std::filesystem::remove(data / (chunkName("seq", static_cast<std::int64_t>(i + 1)) + ".enc"));
  }
  EXPECT_LE(cache->inUse(), cache->budget());
}

TEST_F(ReadAheadFixture, AChunkOpenedAheadIsVerifiedBeforeItIsKept) {
  const Bytes plain = pattern(3 * kChunk, 4);
  enum class Damage { flippedByte, otherIndex, missing };
  for (Damage damage : {Damage::flippedByte, Damage::otherIndex, Damage::missing}) {
    SCOPED_TRACE(static_cast<int>(damage));
    const std::string id = "bad" + std::to_string(static_cast<int>(damage));
    const FileManifest m = store(id, plain);
    const auto second = data / (chunkName(id, 1) + ".enc");
    if (damage == Damage::flippedByte) {
      Bytes b = readAll(second);
      b[40] ^= 0x01;
      writeAll(second, b);
    } else if (damage == Damage::otherIndex) {
      std::filesystem::rename(data / (chunkName(id, 2) + ".enc"), second);
    } else {
      std::filesystem::remove(second);
    }
    auto cache = std::make_shared<ChunkCache>();
    auto r = reader(m, cache);
    EXPECT_EQ(r->read(0, 10).size(), 10u);
    ASSERT_EQ(ahead.runAll(), 1u);
    EXPECT_FALSE(cache->holds({r->cacheId(), 1}));
    EXPECT_EQ(cache->inUse(), 1u);
    EXPECT_ANY_THROW(r->read(kChunk, 10));  // the demand read reports it; nothing is served
    EXPECT_ANY_THROW(r->read(kChunk - 2, 4));
  }
}

TEST_F(ReadAheadFixture, ReadAheadKeepsToTheBudgetAndLeavesOtherReadersChunks) {
  const Bytes plain = pattern(4 * kChunk, 5);
  const FileManifest a = store("ba", plain), b = store("bb", plain);
  auto cache = std::make_shared<ChunkCache>(2);
  auto ra = reader(a, cache), rb = reader(b, cache);
  auto check = [&] { EXPECT_LE(cache->inUse(), 2u); };
  const SecureBytes first = ra->read(0, 10);
  EXPECT_EQ(Bytes(first.begin(), first.end()), slice(plain, 0, 10));
  check();
  ahead.runAll();
  EXPECT_TRUE(cache->holds({ra->cacheId(), 1}));
  check();
  EXPECT_EQ(rb->read(5, 10).size(), 10u);  // takes the place of a's oldest chunk
  check();
  EXPECT_EQ(ahead.pending(), 0u);  // no room ahead for b without taking a's chunk
  EXPECT_EQ(ra->read(kChunk, 10).size(), 10u);
  check();
  EXPECT_EQ(ahead.pending(), 0u);  // nor for a without taking b's
  EXPECT_TRUE(cache->holds({rb->cacheId(), 0}));
  // Reading on, a's own chunk behind it makes room for the next one.
  EXPECT_EQ(ra->read(2 * kChunk, 10).size(), 10u);
  check();
  ahead.runAll();
  check();
  EXPECT_TRUE(cache->holds({ra->cacheId(), 3}));
  for (std::size_t off = 0; off < plain.size(); off += kChunk / 4) {
    const SecureBytes got = rb->read(off, kChunk / 4);
    EXPECT_EQ(Bytes(got.begin(), got.end()), slice(plain, off, kChunk / 4));
    check();
    ahead.runAll();
    check();
  }
}

TEST_F(ReadAheadFixture, PlaintextBuffersAreReleasedWhenDroppedAndAbandonedWorkNeverBlocks) {
  const Bytes plain = pattern(3 * kChunk, 6);
  const FileManifest m = store("rel", plain);
  auto cache = std::make_shared<ChunkCache>(1);
  std::weak_ptr<const SecureBytes> first;
  {
    auto r = reader(m, cache);
    r->read(0, 10);
    first = cache->find({r->cacheId(), 0});
    EXPECT_FALSE(first.expired());
    r->read(kChunk, 10);  // the budget of one drops chunk 0: its wiping buffer is freed
    EXPECT_TRUE(first.expired());
    first = cache->find({r->cacheId(), 1});
  }
  EXPECT_TRUE(first.expired());  // a closed reader's chunks go with it
  EXPECT_EQ(cache->size(), 0u);

  // Work ahead that outlives its reader keeps nothing; work the executor drops unrun ends its
  // claim, so the demand read opens the chunk itself instead of waiting forever.
  auto big = std::make_shared<ChunkCache>(4);
  {
    auto r = reader(m, big);
    r->read(0, 10);
  }
  ahead.runAll();
  EXPECT_EQ(big->inUse(), 0u);
  struct Dropping final : Executor {
    std::vector<Task> held;
    void post(Task task) override { held.push_back(std::move(task)); }
  } dropping;
  auto r = reader(m, big, &dropping);
  r->read(0, 10);
  EXPECT_EQ(big->inUse(), 2u);
  dropping.held.clear();  // a pool shutting down drops what it has not run
  EXPECT_EQ(big->inUse(), 1u);
  const SecureBytes got = r->read(kChunk, kChunk);
  EXPECT_EQ(Bytes(got.begin(), got.end()), slice(plain, kChunk, kChunk));
}

TEST_F(ReadAheadFixture, HandlesOfOneInodeShareAReaderUntilTheContentChanges) {
  const Bytes plain = pattern(2 * kChunk, 8);
  FileManifest m = store("ino", plain);
  auto cache = std::make_shared<ChunkCache>();
  auto shared = [&](std::unique_ptr<ContentReader> r) { return std::shared_ptr<ContentReader>(std::move(r)); };
  InodeReaders readers;
  auto first = readers.share(7, shared(reader(m, cache)));
  EXPECT_EQ(readers.share(7, shared(reader(m, cache))), first);
  EXPECT_NE(readers.share(8, shared(reader(m, cache))), first);  // another inode
  EXPECT_EQ(readers.share(9, nullptr), nullptr);                 // an empty file has no reader

  // New content writes new rows: a later open gets its own reader, the earlier one reads on.
  repo->executeSQL("DELETE FROM chunk_metadata WHERE manifest_id = 'ino'");
  repo->executeSQL("DELETE FROM file_manifests WHERE id = 'ino'");
  const Bytes other = pattern(2 * kChunk, 9);
  m = store("ino", other);
  repo->executeSQL("UPDATE chunk_metadata SET id = id || '-new' WHERE manifest_id = 'ino'");
  auto second = readers.share(7, shared(reader(m, cache)));
  EXPECT_NE(second, first);
  EXPECT_EQ(readers.share(7, shared(reader(m, cache))), second);
  const SecureBytes got = second->read(0, 16);
  EXPECT_EQ(Bytes(got.begin(), got.end()), slice(other, 0, 16));
  first.reset();
  second.reset();
  EXPECT_EQ(readers.live(), 0u);
}

TEST(ChunkCacheTest, ReadsOfAChunkBeingOpenedWaitForThatOpening) {
  ChunkCache cache(2);
  std::atomic<int> openings{0};
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  auto open = [&] {
    ++openings;
    while (!release) std::this_thread::yield();
    return std::make_shared<const SecureBytes>(SecureBytes{1, 2, 3});
  };
  std::vector<std::shared_ptr<const SecureBytes>> got(6);
  {
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < got.size(); ++t)
      readers.emplace_back([&, t] {
        ++started;
        got[t] = cache.obtain({1, 0}, open);
      });
    while (started < static_cast<int>(got.size()) || openings == 0) std::this_thread::yield();
    release = true;
  }
  EXPECT_EQ(openings.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);

  // A failed opening is nobody's chunk: the next read opens again and may succeed.
  EXPECT_THROW(cache.obtain({1, 1}, []() -> std::shared_ptr<const SecureBytes> { throw std::runtime_error("bad"); }),
               std::runtime_error);
  EXPECT_FALSE(cache.holds({1, 1}));
  EXPECT_EQ(*cache.obtain({1, 1}, open), (SecureBytes{1, 2, 3}));
  EXPECT_EQ(cache.inUse(), 2u);
}

}  // namespace
