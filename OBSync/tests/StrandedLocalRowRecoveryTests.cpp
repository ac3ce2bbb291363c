// Stranded WAITING rows against a real slot data database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/Engine/StrandedLocalRowRecovery.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::string hashOf(int i) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", static_cast<unsigned>(i));
  return text;
}

std::string rootOf(int n) {
  std::vector<std::string> hashes;
  for (int i = 0; i < n; ++i) hashes.push_back(hashOf(i));
  return MerkleTree::computeRootFromHexStrings(hashes);
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

struct Row {
  const char* name;
  std::string id;
  std::optional<Clock::duration> age;  // none: no last_updated_time
  FileType type;
  std::optional<FileStatus> status;
  std::optional<std::string> merkleRoot;
  std::optional<std::int64_t> size;
  std::vector<std::pair<std::int64_t, std::string>> chunks;  // index, hash
  bool flipped;
};

TEST(StrandedLocalRowRecovery, RecoverFlipsCompleteRowsOnly) {
  testing::SlotDataFixture db;
  const Clock::time_point now{std::chrono::seconds(1'765'000'000)};
  const auto h = [](int i) { return hashOf(i); };
  const std::vector<Row> rows = {
      {"59 s old: not yet", "young", 59s, FileType::file, FileStatus::pending, rootOf(1), 10, {{0, h(0)}}, false},
      {"61 s old", "old", 61s, FileType::file, FileStatus::pending, rootOf(1), 10, {{0, h(0)}}, true},
      {"no time sorts first", "untimed", std::nullopt, FileType::file, std::nullopt, rootOf(2), 10,
       {{0, h(0)}, {1, h(1)}}, true},
      {"folder never", "folder", 600s, FileType::directory, FileStatus::pending, std::nullopt, 0, {}, false},
      {"empty file", "empty", 600s, FileType::file, FileStatus::pending, std::nullopt, 0, {}, true},
      {"no root, size 5", "noroot", 600s, FileType::file, FileStatus::pending, std::string(""), 5, {}, false},
      {"indexes 0,1,3: root of 0,1", "gap-ok", 600s, FileType::file, FileStatus::pending, rootOf(2), 10,
       {{3, h(3)}, {1, h(1)}, {0, h(0)}}, true},
      {"indexes 0,1,3: root of all", "gap-no", 600s, FileType::file, FileStatus::pending,
       MerkleTree::computeRootFromHexStrings({h(0), h(1), h(3)}), 10, {{0, h(0)}, {1, h(1)}, {3, h(3)}}, false},
      {"empty hash at 0", "emptyhash", 600s, FileType::file, FileStatus::pending, rootOf(1), 10, {{0, ""}}, false},
      {"upper-case root", "upper", 600s, FileType::file, FileStatus::pending, upper(rootOf(3)), 10,
       {{0, h(0)}, {1, h(1)}, {2, h(2)}}, true},
      {"more rows than needed", "extra", 600s, FileType::file, FileStatus::pending, rootOf(2), 10,
       {{0, h(0)}, {1, h(1)}, {2, h(2)}}, true},
      {"not hexadecimal", "nothex", 600s, FileType::file, FileStatus::pending, rootOf(1), 10, {{0, "zz"}}, false},
      {"quote in id", "it's", 600s, FileType::file, FileStatus::pending, rootOf(1), 10, {{0, h(0)}}, true},
      {"local deletion stays deleted", "deleted", 600s, FileType::file, FileStatus::deleted, rootOf(1), 10,
       {{0, h(0)}}, false},
  };
  int chunkNo = 0;
  for (const auto& r : rows) {
    FileManifest m;
    m.id = r.id;
    m.path = r.id;
    m.type = r.type;
    m.status = r.status;
    m.pullStatus = FileManifestPullStatus::waiting;
    m.isSync = false;
    m.currentVersion = "v1";
    m.merkleRoot = r.merkleRoot;
    m.createdTime = now - 1h;
    m.originalSize = r.size;
    if (r.age) m.lastUpdatedTime = now - *r.age;
    db.repo->create(FileManifest::full(m));
    for (const auto& [index, hash] : r.chunks) {
      ChunkMetadata c;
      c.id = "chunk-" + std::to_string(chunkNo++);
      c.manifestId = r.id;
      c.chunkName = c.id;
      c.index = index;
      c.createdTime = now;
      if (!hash.empty()) c.chunkHash = hash;
      db.repo->create(c);
    }
  }
  // A synced row is not a candidate whatever its chunks.
  db.addItem("synced", std::nullopt, FileType::file, FileDecorationState::none, true);

  const auto flipped = StrandedLocalRowRecovery::recover(*db.repo, now);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const bool inResult = std::find(flipped.begin(), flipped.end(), r.id) != flipped.end();
    EXPECT_EQ(inResult, r.flipped);
    const auto stored = db.item(r.id);
    ASSERT_TRUE(stored.has_value());
    if (r.flipped) {
      EXPECT_EQ(stored->pullStatus, FileManifestPullStatus::pulled);
      EXPECT_EQ(stored->status, FileStatus::active);
      ASSERT_TRUE(stored->lastUpdatedTime.has_value());
      EXPECT_EQ(*stored->lastUpdatedTime, now);
    } else {
      EXPECT_EQ(stored->pullStatus, FileManifestPullStatus::waiting);
      EXPECT_EQ(stored->status, r.status);
    }
  }
  EXPECT_EQ(flipped.size(), static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const Row& r) {
              return r.flipped;
            })));
  // A minute later only the row that was too young is taken; flipped rows left the set.
  EXPECT_EQ(StrandedLocalRowRecovery::recover(*db.repo, now + 60s), std::vector<std::string>{"young"});
}

TEST(StrandedLocalRowRecovery, MoreThanTheHashCapIsNeverComplete) {
  FileManifest row;
  row.merkleRoot = rootOf(1);
  std::vector<ChunkMetadata> chunks(StrandedLocalRowRecovery::kMaxHashes + 1);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].index = static_cast<std::int64_t>(i);
    chunks[i].chunkHash = hashOf(static_cast<int>(i));
  }
  EXPECT_FALSE(StrandedLocalRowRecovery::isComplete(row, chunks));
  chunks.pop_back();
  EXPECT_TRUE(StrandedLocalRowRecovery::isComplete(row, chunks));
}

}  // namespace
}  // namespace ob::sync
