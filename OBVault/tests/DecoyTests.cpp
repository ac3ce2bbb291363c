// Decoy files and decoy slots: sizes, limits, and that nothing existing is ever replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBVault/Decoy/OBDecoy.h"
#include "OBVault/Support/SecureRandom.h"
#include "OBVault/tests/VaultTestSupport.h"

namespace ob::vault::test {
namespace {

namespace fs = std::filesystem;

class DecoyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testRoot() / ("decoy-" + makeUUIDString());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path dir;
  OBDecoy decoy;
};

TEST_F(DecoyTest, ChunkWriterSizesAndNames) {
  struct Case {
    std::int64_t fileSize;
    std::vector<std::int64_t> sizes;
  };
  const Case cases[] = {{0, {}}, {4'194'304, {2'097'152, 2'097'152}}, {4'194'305, {2'097'152, 2'097'152, 1}}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    auto chunks = decoy.createDecoyChunksForFile(c.fileSize, dir, id, 3);
    ASSERT_EQ(chunks.size(), c.sizes.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].index, static_cast<std::int64_t>(3 + i));
      EXPECT_EQ(chunks[i].chunkName, id + "_chunk_" + std::to_string(3 + i));
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir / (chunks[i].chunkName + ".enc"))), c.sizes[i]);
      EXPECT_EQ(chunks[i].size, c.sizes[i]);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
}

TEST_F(DecoyTest, AnExistingChunkFileKeepsItsBytes) {
  write(dir / "M_chunk_1.enc", "REAL DATA");
  EXPECT_THROW(decoy.createDecoyChunksForFile(3'000'000, dir, "M", 0), std::system_error);
  EXPECT_EQ(read(dir / "M_chunk_1.enc"), "REAL DATA");
  // Through a symbolic link too: the link is not followed.
  fs::create_symlink(dir / "target", dir / "L_chunk_0.enc");
  EXPECT_THROW(decoy.createDecoyChunksForFile(10, dir, "L", 0), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST_F(DecoyTest, ARepeatedSlotNameDrawsANewOneAndLeavesTheExistingSlotAlone) {
  std::atomic<int> calls{0};
  OBDecoy repeating(OBDecoy::defaultConfiguration(), [&](std::uint8_t* out, std::size_t count) {
    if (calls++ < 2) {  // the first two draws give the same bytes
      std::fill(out, out + count, 0x5a);
      return 0;
    }
    return platformRandomBytes(out, count);
  });
  OBDecoy probe(OBDecoy::defaultConfiguration(), [](std::uint8_t* out, std::size_t count) {
    std::fill(out, out + count, 0x5a);
    return 0;
  });
  const std::string taken = probe.makeSlotDirectoryName();
  fs::create_directories(dir / taken / "Data");
  write(dir / taken / "slot-info.db", "REAL INFO");
  write(dir / taken / "Data" / "x_chunk_0.enc", "REAL CHUNK");

  auto slots = repeating.createDecoySlotDirectories("/vault/path", dir);
  ASSERT_FALSE(slots.empty());
  EXPECT_LE(slots.size(), 2u);
  for (const auto& s : slots) {
    EXPECT_NE(s.filename().string(), taken);
    EXPECT_TRUE(fs::is_regular_file(s / "slot-info.db"));
    EXPECT_TRUE(fs::is_regular_file(s / "slot-data.db"));
    std::int64_t total = 0;
    for (const auto& f : fs::directory_iterator(s / "Data")) {
      EXPECT_LE(static_cast<std::int64_t>(fs::file_size(f)), decoy.config.chunkSize);
      total += static_cast<std::int64_t>(fs::file_size(f));
    }
    EXPECT_GE(total, 65'536);
  }
  EXPECT_EQ(read(dir / taken / "slot-info.db"), "REAL INFO");
  EXPECT_EQ(read(dir / taken / "Data" / "x_chunk_0.enc"), "REAL CHUNK");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / taken), fs::directory_iterator()), 2);
}

TEST_F(DecoyTest, AnUnwritableBaseYieldsNoSlotsAndNoFailure) {
  write(dir / "file", "x");
  EXPECT_TRUE(decoy.createDecoySlotDirectories("/p", dir / "file" / "below").empty());
}

TEST_F(DecoyTest, LimitsOnALiveSlotDatabase) {
  auto repo = LiveSQLCipherRepository::open((dir / "slot-data.db").string(), SecureBytes(32, 9));
  SlotDatabaseProvider::initializeDataSchema_v2(*repo);
  EXPECT_FALSE(decoy.shouldCreateDecoy(*repo, 1'023));
  EXPECT_TRUE(decoy.shouldCreateDecoy(*repo, 1'024));  // empty table: 0 and 0
  for (int i = 0; i < 49; ++i) repo->create(DecoyChunk{makeUUIDString(), "m", "c" + std::to_string(i), 1, i, {}});
  EXPECT_TRUE(decoy.shouldCreateDecoy(*repo, 5'000));
  repo->create(DecoyChunk{makeUUIDString(), "m", "c49", 1, 49, {}});
  EXPECT_FALSE(decoy.shouldCreateDecoy(*repo, 5'000));
  OBDecoy small;
  small.config.maxTotalDecoyFiles = 1'000;
  small.config.maxTotalDecoyDiskSize = 51;
  EXPECT_TRUE(small.shouldCreateDecoy(*repo, 5'000));  // 50 bytes
  small.config.maxTotalDecoyDiskSize = 50;
  EXPECT_FALSE(small.shouldCreateDecoy(*repo, 5'000));
  repo->close();
}

TEST_F(DecoyTest, SizesRecordsAndDates) {
  for (int i = 0; i < 20; ++i) {
    const auto s = decoy.decoySize(std::nullopt);
    EXPECT_GE(s, 10'240);
    EXPECT_LE(s, 31'457'280);
  }
  EXPECT_EQ(decoy.decoySize(100'000), 10'240);
  EXPECT_EQ(decoy.decoySize(2'000'000'000), 31'457'280);
  for (int i = 0; i < 20; ++i) {
    auto sizes = OBDecoy::distributeSizes(2'097'152, 4);
    ASSERT_EQ(sizes.size(), 4u);
    std::int64_t sum = 0;
    for (auto s : sizes) {
      EXPECT_GE(s, 65'536);
      sum += s;
    }
    EXPECT_GE(sum, 2'097'152);
  }
  EXPECT_EQ(OBDecoy::distributeSizes(7, 1), std::vector<std::int64_t>{7});
  EXPECT_TRUE(OBDecoy::distributeSizes(7, 0).empty());

  auto m = decoy.makeFakeFileManifest(4);
  EXPECT_EQ(m.fileName, "project_backup.zip");
  EXPECT_EQ(m.vaultPublicKey->size(), 1184u);
  EXPECT_EQ(m.encapDekByVault->size(), 44u);
  EXPECT_EQ(m.encapCipherTextByVault->size(), 1088u);
  m.originalSize = 5'242'880;
  auto chunks = decoy.makeFakeChunkMetadata(m);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].size, 1'048'576);
  EXPECT_EQ(chunks[1].chunkName, m.id + "_chunk_1");

  for (int i = 0; i < 10; ++i) {
    const auto n = decoy.createDecoySlot("/a/b");
    EXPECT_TRUE(n == 1 || n == 2);
  }

  write(dir / "f", "x");
  decoy.setRandomTimestamps(dir / "f");
  const auto mtime = fs::last_write_time(dir / "f");
  const auto now = fs::file_time_type::clock::now();
  EXPECT_LE(std::chrono::abs(mtime - now), std::chrono::hours(24 * 366));
}

TEST(SecureRandom, UniformIntsStayInRange) {
  for (int i = 0; i < 200; ++i) {
    const auto v = secureUniformInt(-3, 3);
    EXPECT_GE(v, -3);
    EXPECT_LE(v, 3);
  }
  EXPECT_EQ(secureUniformInt(5, 5), 5);
  const double r = secureUniformReal(0.02, 0.1);
  EXPECT_GE(r, 0.02);
  EXPECT_LE(r, 0.1);
}

}  // namespace
}  // namespace ob::vault::test
