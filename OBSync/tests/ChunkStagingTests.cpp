// Staging names, the chunk commit on a real slot database, and the commit killed at each of
// its steps then settled by a fresh process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/Staging/ChunkStagingCommitter.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "Platform/tests/PlatformTestSupport.h"

extern char** environ;

namespace ob::sync {
namespace {

namespace fs = std::filesystem;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string content(const std::string& version, std::int64_t index) {
  return version + " bytes of chunk " + std::to_string(index);
}

std::string leafHex(const std::string& data, std::int64_t index) {
  return hexEncodedString(MerkleTree::hashChunkData(bytesOf(data), index));
}

// ---- names ----

TEST(ChunkStagingNames, SanitisedComponent) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"3F2A-77", "3F2A-77"},
      {"a/b", "a_b"},
      {"x y:z", "x_y_z"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "_"},
      {"../x", ".._x"},
      {"a\\b", "a_b"},
      {std::string("a\0b", 3), "a_b"},
      {"\xC3\xA9", "\xC3\xA9"},                  // é: a letter
      {"e\xCC\x81", "e\xCC\x81"},                // e + combining acute: a mark
      {"\xE6\x95\xB0", "\xE6\x95\xB0"},          // 数
      {"\xD9\xA1\xD9\xA2", "\xD9\xA1\xD9\xA2"},  // Arabic-Indic digits
      {"\xF0\x9F\x98\x80", "_"},                 // an emoji is one code point, one "_"
      {"a\xFF" "b", "a_b"},                      // invalid byte
      {"\xC3", "_"},                             // truncated sequence
      {"\xC0\xAF", "__"},                        // overlong "/": two invalid bytes
      {"\xED\xA0\x80", "___"},                   // encoded surrogate
      {"\xE2\x80\x8F" "x", "_x"},                // right-to-left mark (format)
      {"a\nb\tc", "a_b_c"},
  };
  for (const auto& [in, out] : cases) {
    const auto got = ChunkStagingArea::sanitizePathComponent(in);
    EXPECT_EQ(got, out) << "input bytes: " << hexEncodedString(bytesOf(in));
    EXPECT_EQ(fs::path(got).filename().string(), got);
    EXPECT_TRUE(ChunkStagingArea::isSafeChunkFileName(got));
  }
}

TEST(ChunkStagingNames, SafeChunkFileNames) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"...", true},  {" ", true},   {"f1_chunk_0.enc", true}, {"\xC3\xA9", true}, {"", false},
      {".", false},   {"..", false}, {"x/y", false},           {"x\\y", false},    {std::string("x\0y", 3), false},
      {"/", false},   {"a/", false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(ChunkStagingArea::isSafeChunkFileName(name), safe) << hexEncodedString(bytesOf(name));
  }
}

TEST(ChunkStagingNames, Prefixes) {
  const std::vector<std::pair<std::string, bool>> cases{
      {std::string(128, 'a'), true}, {"A-z_09", true},        {std::string(129, 'a'), false}, {"", false},
      {"a.b", false},                {"a b", false},          {"\xC3\xA4" "1", false},        {"a\nb", false},
      {"a/b", false},                {std::string("a\0", 2), false},
  };
  for (const auto& [prefix, safe] : cases) EXPECT_EQ(ChunkStagingArea::isSafePrefixName(prefix), safe) << prefix;
}

TEST(ChunkStagingArea, LayoutAndDirectory) {
  TempFolder folder;
  const ChunkStagingArea area(folder.path(), "..");
  EXPECT_EQ(area.directory(), folder.path() / "staging" / "_");
  EXPECT_EQ(area.manifestId(), "..");
  EXPECT_EQ(area.chunkURL("f1", 12), folder.path() / "staging" / "_" / "f1_chunk_12.enc");
  EXPECT_EQ(ChunkStagingArea::chunkName("a1b2", 12), "a1b2_chunk_12");
  EXPECT_EQ(area, ChunkStagingArea(folder.path(), ".."));
  EXPECT_FALSE(area == ChunkStagingArea(folder.path(), "_"));  // same directory, other id

  EXPECT_NO_THROW(area.clear());  // nothing there
  area.ensureExists();
  writeFile(area.directory() / "kept", "x");
  area.ensureExists();  // a second call creates nothing anew
  EXPECT_TRUE(fs::exists(area.directory() / "kept"));

  EXPECT_EQ(area.recordedContent(), std::nullopt);
  area.recordContent(ChunkStagingArea::contentFingerprint(ExpectedContent::merkleRoot("ab")));
  EXPECT_EQ(area.recordedContent(), "merkleRoot:ab");
  area.clear();
  EXPECT_FALSE(fs::exists(area.directory()));
}

TEST(ChunkStagingArea, ContentFingerprintsDiffer) {
  const std::vector<std::pair<ExpectedContent, std::string>> cases{
      {ExpectedContent::merkleRoot("ab"), "merkleRoot:ab"},
      {ExpectedContent::merkleRootIfChunks("ab"), "merkleRootIfChunks:ab"},
      {ExpectedContent::empty(), "empty"},
      {ExpectedContent::unchecked(), "unchecked"},
  };
  for (const auto& [expected, text] : cases) EXPECT_EQ(ChunkStagingArea::contentFingerprint(expected), text);
}

// ---- the commit ----

// A vault data directory beside a real slot database, with an old version on disk.
struct CommitBench {
  ob::testing::SlotDataFixture db;
  TempFolder folder;
  fs::path data = folder.path() / "Data";

  void addOld(const std::string& prefix, std::int64_t index) {
    const std::string name = ChunkStagingArea::chunkName(prefix, index);
    writeFile(data / (name + ".enc"), content("old", index));
    addRow(prefix, name, index, leafHex(content("old", index), index));
  }
  void addRow(const std::string& prefix, const std::string& name, std::int64_t index, const std::string& hash) {
    ChunkMetadata row;
    row.id = "row-" + name;
    row.manifestId = prefix;
    row.chunkName = name;
    row.index = index;
    row.chunkHash = hash;
    row.downloadStatus = ChunkDownloadStatus::downloaded;
    row.uploadStatus = ChunkUploadStatus::uploaded;
    row.remoteUrl = "https://old";
    db.repo->create(row);
  }
  StagedChunk stage(const ChunkStagingArea& area, const std::string& prefix, std::int64_t index) {
    const std::string data = content("new", index);
    writeFile(area.chunkURL(prefix, index), data);
    return {index, area.chunkURL(prefix, index), static_cast<std::int64_t>(data.size()),
            MerkleTree::hashChunkData(bytesOf(data), index)};
  }
  std::vector<ChunkMetadata> rows(const std::string& prefix) {
    auto r = db.repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{prefix});
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return r;
  }
};

TEST(ChunkStagingCommit, Table) {
  enum class Outcome { committed, refusedPrefix, fileError, rowWriteError };
  struct Case {
    const char* name;
    std::string prefix;
    std::vector<std::int64_t> oldChunks, newChunks;
    std::vector<std::string> unsafeOldNames;
    bool removeLastStaged = false;
    bool rowWriteThrows = false;
    Outcome outcome = Outcome::committed;
  };
  const std::vector<Case> cases{
      {"three over five", "f1", {0, 1, 2, 3, 4}, {0, 1, 2}},
      {"empty list", "f1", {0, 1, 2}, {}},
      {"first version", "f1", {}, {0, 1}},
      {"unsafe old names", "f1", {0}, {0}, {"..", "a/b", "a\\b"}},
      {"prefix of 128", std::string(128, 'p'), {0}, {0, 1}},
      {"prefix of 129", std::string(129, 'p'), {}, {0}, {}, false, false, Outcome::refusedPrefix},
      {"prefix with a dot", "a.b", {}, {0}, {}, false, false, Outcome::refusedPrefix},
      {"missing staged file", "f1", {0, 1}, {0, 1, 2}, {}, true, false, Outcome::fileError},
      {"row write fails", "f1", {0, 1, 2, 3}, {0, 1}, {}, false, true, Outcome::rowWriteError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommitBench bench;
    fs::create_directories(bench.data);
    for (auto i : c.oldChunks) bench.addOld(c.prefix, i);
    for (const auto& n : c.unsafeOldNames) {
      writeFile(bench.data / (n + ".enc"), "not ours");
      bench.addRow(c.prefix, n, 99, "00");
    }
    const ChunkStagingArea area(bench.data, "manifest-" + c.prefix.substr(0, 8));
    area.ensureExists();
    std::vector<StagedChunk> staged;
    for (auto i : c.newChunks) staged.push_back(bench.stage(area, c.prefix, i));
    if (c.removeLastStaged) fs::remove(staged.back().url);
    const auto oldRows = bench.rows(c.prefix);

    bool rowWritten = false;
    auto alsoWrite = [&](SQLCipherRepositoryProtocol& r) {
      r.executeSQL("CREATE TABLE IF NOT EXISTS marks (id TEXT)");
      r.executeSQL("INSERT INTO marks (id) VALUES (?)", Bindings{std::string("written")});
      rowWritten = true;
      if (c.rowWriteThrows) throw std::runtime_error("disk full");
    };
    auto run = [&] { ChunkStagingCommitter::commit(staged, c.prefix, bench.data, *bench.db.repo, area, alsoWrite); };
    switch (c.outcome) {
      case Outcome::committed:
        EXPECT_NO_THROW(run());
        break;
      case Outcome::refusedPrefix:
        EXPECT_THROW(run(), ChunkStagingCommitterError);
        break;
      case Outcome::fileError:
        EXPECT_THROW(run(), fs::filesystem_error);
        break;
      case Outcome::rowWriteError:
        EXPECT_THROW(run(), std::runtime_error);
        break;
    }
    const auto marks = bench.db.repo->executeRawSQL("SELECT name FROM sqlite_master WHERE name = 'marks'");
    const bool markKept = !marks.empty() && !bench.db.repo->executeRawSQL("SELECT id FROM marks").empty();

    if (c.outcome == Outcome::committed) {
      EXPECT_TRUE(rowWritten && markKept);
      const auto rows = bench.rows(c.prefix);
      ASSERT_EQ(rows.size(), c.newChunks.size());
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto i = c.newChunks[k];
        const std::string name = ChunkStagingArea::chunkName(c.prefix, i);
        EXPECT_EQ(rows[k].chunkName, name);
        EXPECT_EQ(rows[k].index, i);
        EXPECT_EQ(rows[k].size, static_cast<std::int64_t>(content("new", i).size()));
        EXPECT_EQ(rows[k].chunkHash, leafHex(content("new", i), i));
        EXPECT_EQ(rows[k].downloadStatus, ChunkDownloadStatus::downloaded);
        EXPECT_EQ(rows[k].uploadStatus, ChunkUploadStatus::pending);
        EXPECT_EQ(rows[k].remoteUrl, std::nullopt);
        EXPECT_EQ(rows[k].id.size(), 36u);
        EXPECT_EQ(readFile(bench.data / (name + ".enc")), content("new", i));
      }
      for (auto i : c.oldChunks) {
        if (std::find(c.newChunks.begin(), c.newChunks.end(), i) != c.newChunks.end()) continue;
        EXPECT_FALSE(fs::exists(bench.data / (ChunkStagingArea::chunkName(c.prefix, i) + ".enc"))) << i;
      }
      for (const auto& n : c.unsafeOldNames) EXPECT_EQ(readFile(bench.data / (n + ".enc")), "not ours") << n;
      EXPECT_FALSE(fs::exists(area.directory()));
    } else {
      // Nothing of the old version changed, and the staging directory is still there.
      EXPECT_FALSE(markKept);
      EXPECT_EQ(bench.rows(c.prefix), oldRows);
      for (auto i : c.oldChunks) {
        EXPECT_EQ(readFile(bench.data / (ChunkStagingArea::chunkName(c.prefix, i) + ".enc")), content("old", i)) << i;
      }
      for (auto i : c.newChunks) {
        if (c.removeLastStaged && i == c.newChunks.back()) continue;
        if (c.outcome == Outcome::refusedPrefix) continue;
        EXPECT_EQ(readFile(area.chunkURL(c.prefix, i)), content("new", i)) << "staged " << i;
      }
      EXPECT_TRUE(fs::exists(area.directory()));
      EXPECT_FALSE(fs::exists(area.directory() / ChunkStagingCommitter::intentFileName));
      EXPECT_FALSE(fs::exists(area.directory() / ChunkStagingCommitter::asideFolderName));
    }
  }
}

TEST(ChunkStagingCommit, RefusesStagedFilesFromElsewhere) {
  CommitBench bench;
  const ChunkStagingArea area(bench.data, "m1");
  area.ensureExists();
  const fs::path outside = bench.folder.path() / "f1_chunk_0.enc";
  writeFile(outside, "x");
  const std::vector<StagedChunk> staged{{0, outside, 1, Bytes(32, 0)}};
  EXPECT_THROW(ChunkStagingCommitter::commit(staged, "f1", bench.data, *bench.db.repo, area), std::invalid_argument);
  const std::vector<StagedChunk> twice{bench.stage(area, "f1", 0), bench.stage(area, "f1", 0)};
  EXPECT_THROW(ChunkStagingCommitter::commit(twice, "f1", bench.data, *bench.db.repo, area), std::invalid_argument);
  EXPECT_TRUE(fs::exists(outside));
}

// ---- killed mid-commit ----

// The child commits a new version (chunks 0 to 2, and the file row's version moves to v2 in
// the same transaction) over an old one (chunks 0 to 3) and kills itself at the chosen step.
constexpr const char* kPrefix = "f1";
constexpr const char* kStagingName = "m1";

void commitInChild(const fs::path& dir) {
  auto repo = LiveSQLCipherRepository::open((dir / "slot-data.db").string(), ob::testing::slotTestKey());
  const fs::path data = dir / "Data";
  const ChunkStagingArea area(data, kStagingName);
  std::vector<StagedChunk> staged;
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::string bytes = *readFile(area.chunkURL(kPrefix, i));
    staged.emplace_back(i, area.chunkURL(kPrefix, i), static_cast<std::int64_t>(bytes.size()),
                        MerkleTree::hashChunkData(bytesOf(bytes), i));
  }
  ChunkStagingCommitter::commit(staged, kPrefix, data, *repo, area, [](SQLCipherRepositoryProtocol& r) {
    r.executeSQL("UPDATE file_manifests SET current_version = ? WHERE id = ?",
                 Bindings{std::string("v2"), std::string(kPrefix)});
  });
}

TEST(ChunkStagingCrash, DISABLED_ChildCommitsAndIsKilled) {
  const char* dir = std::getenv("OB_STAGING_KILL_DIR");
  const char* step = std::getenv("OB_STAGING_KILL_STEP");
  const char* index = std::getenv("OB_STAGING_KILL_INDEX");
  ASSERT_TRUE(dir && step && index);
  const int wantedStep = std::atoi(step);
  const std::size_t wantedIndex = static_cast<std::size_t>(std::atoi(index));
  ChunkStagingCommitter::setStepHookForTesting([&](ChunkStagingCommitter::Step s, std::size_t i) {
    if (static_cast<int>(s) == wantedStep && i == wantedIndex) ::raise(SIGKILL);
  });
  commitInChild(dir);
  FAIL() << "the step was never reached";
}

TEST(ChunkStagingCrash, KilledAtEachStepLeavesOneWholeVersion) {
  using Step = ChunkStagingCommitter::Step;
  struct Case {
    Step step;
    std::size_t index;
    bool newVersion;  // what recovery must settle on
  };
  const std::vector<Case> cases{
      {Step::intentWritten, 0, false}, {Step::movedAside, 0, false}, {Step::movedAside, 3, false},
      {Step::movedIn, 0, false},       {Step::movedIn, 2, false},    {Step::rowsWritten, 0, true},
      {Step::asideRemoved, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) + " index " + std::to_string(c.index));
    TempFolder folder;
    const fs::path data = folder.path() / "Data";
    {
      auto repo = LiveSQLCipherRepository::open((folder.path() / "slot-data.db").string(), ob::testing::slotTestKey());
      SlotDatabaseProvider::initializeDataSchema_v2(*repo);
      FileManifest row;
      row.id = kPrefix;
      row.currentVersion = "v1";
      row.path = kPrefix;
      row.type = FileType::file;
      row.originalSize = 0;
      row.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
      repo->create(FileManifest::full(row));
      for (std::int64_t i = 0; i < 4; ++i) {
        const std::string name = ChunkStagingArea::chunkName(kPrefix, i);
        writeFile(data / (name + ".enc"), content("old", i));
        ChunkMetadata chunk;
        chunk.id = "old-" + std::to_string(i);
        chunk.manifestId = kPrefix;
        chunk.chunkName = name;
        chunk.index = i;
        chunk.chunkHash = leafHex(content("old", i), i);
        repo->create(chunk);
      }
      const ChunkStagingArea area(data, kStagingName);
      for (std::int64_t i = 0; i < 3; ++i) writeFile(area.chunkURL(kPrefix, i), content("new", i));
      repo->close();
    }

    std::string self = "/proc/self/exe", all = "--gtest_also_run_disabled_tests",
                filter = "--gtest_filter=ChunkStagingCrash.DISABLED_ChildCommitsAndIsKilled";
    char* argv[] = {self.data(), all.data(), filter.data(), nullptr};
    std::vector<std::string> env{"OB_STAGING_KILL_DIR=" + folder.path().string(),
                                 "OB_STAGING_KILL_STEP=" + std::to_string(static_cast<int>(c.step)),
                                 "OB_STAGING_KILL_INDEX=" + std::to_string(c.index)};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    auto repo = LiveSQLCipherRepository::open((folder.path() / "slot-data.db").string(), ob::testing::slotTestKey());
    const ChunkStagingArea area(data, kStagingName);
    EXPECT_EQ(ChunkStagingCommitter::recoverInterruptedCommits(data, *repo), 1u);

    const std::string version = c.newVersion ? "new" : "old";
    const std::int64_t count = c.newVersion ? 3 : 4;
    auto rows = repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{std::string(kPrefix)});
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
    for (const auto& r : rows) {
      EXPECT_EQ(r.chunkHash, leafHex(content(version, r.index), r.index));
      EXPECT_EQ(readFile(data / (r.chunkName + ".enc")), content(version, r.index)) << r.chunkName;
    }
    EXPECT_EQ(fs::exists(data / "f1_chunk_3.enc"), !c.newVersion);
    EXPECT_EQ(repo->get<FileManifest>(std::string(kPrefix))->currentVersion, c.newVersion ? "v2" : "v1");
    EXPECT_FALSE(fs::exists(area.directory() / ChunkStagingCommitter::intentFileName));
    EXPECT_FALSE(fs::exists(area.directory() / ChunkStagingCommitter::asideFolderName));

    if (!c.newVersion) {
      // The download is still staged: committing it again completes the new version.
      for (std::int64_t i = 0; i < 3; ++i) EXPECT_EQ(readFile(area.chunkURL(kPrefix, i)), content("new", i));
      repo->close();
      commitInChild(folder.path());
      repo = LiveSQLCipherRepository::open((folder.path() / "slot-data.db").string(), ob::testing::slotTestKey());
      EXPECT_EQ(repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{std::string(kPrefix)}).size(), 3u);
      EXPECT_FALSE(fs::exists(data / "f1_chunk_3.enc"));
    }
    EXPECT_FALSE(fs::exists(area.directory()));
    repo->close();
  }
}

}  // namespace
}  // namespace ob::sync
