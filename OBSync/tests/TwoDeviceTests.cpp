// Two devices of one user against the local development service: what device A writes (as
// the mount writes it) and pushes, device B pulls and reads back byte for byte; deletions,
// newer versions and edits made on both reach the other side; B killed at each point of its
// download resumes to the same content without stray files or repeated rows, and A killed
// at each step of a push finishes it.
//
// One service and one pair of devices serve the whole suite; each test works in a folder of
// its own in the shared vault and compares only what lies below it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "OBSync/tests/TwoDeviceTestSupport.h"

namespace {

using namespace ob::testing::twodevice;

class TwoDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      rig = new TwoDeviceRig();
    } catch (const std::exception& e) {
      setupError = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(rig) << "no devices: " << setupError; }

  // Whatever a test did, neither device logged a presigned address's signature or a token.
  void TearDown() override {
    if (!rig) return;
    static const std::regex presigned("signature=[0-9a-fA-F]{8}");
    for (DeviceProcess* device : {&A(), &B()}) {
      const auto log = device->fullLog();
      EXPECT_FALSE(std::regex_search(log, presigned)) << "a presigned signature in the log";
      EXPECT_EQ(log.find("Bearer "), std::string::npos) << "a bearer token in the log";
    }
  }

  DeviceProcess& A() { return rig->a; }
  DeviceProcess& B() { return rig->b; }

  std::string write(DeviceProcess& device, const std::string& path, std::size_t size, int seed) {
    return device.ok({{"cmd", "write"}, {"path", path}, {"size", size}, {"seed", seed}}).value("sha256", "");
  }
  void push(DeviceProcess& device) { EXPECT_TRUE(device.ok({{"cmd", "push"}}).value("ok", false)); }
  void pull(DeviceProcess& device) { device.ok({{"cmd", "pull"}}); }
  json dump(DeviceProcess& device, const std::string& folder) {
    return device.ok({{"cmd", "dump"}, {"folder", folder}});
  }

  // B holds what A holds below `folder`, each file read back through the mount's read path,
  // every row pulled, each file's chunk rows one set 0..n-1, and nothing stray in "Data".
  void expectSame(const std::string& folder) {
    const auto a = dump(A(), folder), b = dump(B(), folder);
    const auto onA = itemsBelow(a, folder), onB = itemsBelow(b, folder);
    EXPECT_EQ(onB, onA);
    for (const auto& item : b["items"]) {
      const std::string path = item["path"];
      if (path.rfind(folder + "/", 0) != 0) continue;
      SCOPED_TRACE(path);
      EXPECT_FALSE(item.contains("read_error")) << item.dump();
      if (item["type"] == "file") {
        EXPECT_EQ(item["pull_status"], "PULLED");
        EXPECT_TRUE(item.contains("sha256"));
      }
    }
    expectTidy(b);
  }

  static void expectTidy(const json& dump) {
    std::set<std::string> ids, paths;
    for (const auto& item : dump["items"]) {
      EXPECT_TRUE(ids.insert(item["id"]).second) << "a repeated row: " << item.dump();
      EXPECT_TRUE(paths.insert(item["path"]).second) << "two rows at one path: " << item.dump();
    }
    EXPECT_TRUE(dump["leftovers"].empty()) << dump["leftovers"].dump();
    std::set<std::string> chunkFiles;
    for (const auto& [id, indices] : dump["chunk_rows"].items()) {
      for (std::size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(indices[i].get<std::int64_t>(), static_cast<std::int64_t>(i)) << "chunk rows of " << id << ": " << indices;
        chunkFiles.insert(id + "_chunk_" + std::to_string(i) + ".enc");
      }
    }
    for (const auto& file : dump["data_files"]) {
      EXPECT_TRUE(chunkFiles.count(file.get<std::string>())) << "a chunk file without its row: " << file;
    }
    for (const auto& name : chunkFiles) {
      bool present = false;
      for (const auto& file : dump["data_files"]) present = present || file == name;
      EXPECT_TRUE(present) << "a chunk row without its file: " << name;
    }
  }

  static TwoDeviceRig* rig;
  static std::string setupError;
};

TwoDeviceRig* TwoDevices::rig = nullptr;
std::string TwoDevices::setupError;

// The conflict rows of one file (the suite's tests share the vault).
std::vector<json> conflictsOf(const json& dump, const json& id) {
  std::vector<json> out;
  for (const auto& c : dump["conflicts"]) {
    if (c["id"] == id) out.push_back(c);
  }
  return out;
}

TEST_F(TwoDevices, EmptySmallAndThreeChunkFilesArriveByteIdentical) {
  A().ok({{"cmd", "mkdir"}, {"path", "sizes"}});
  const auto empty = write(A(), "sizes/empty.bin", 0, 1);
  const auto small = write(A(), "sizes/small.txt", 1'000, 2);
  const auto large = write(A(), "sizes/three.bin", 2 * 64 * 1024 + 5'000, 3);
  push(A());
  pull(B());
  expectSame("sizes");
  const auto b = dump(B(), "sizes");
  EXPECT_EQ(itemAt(b, "sizes/empty.bin").value_or(json{})["sha256"], empty);
  EXPECT_EQ(itemAt(b, "sizes/small.txt").value_or(json{})["sha256"], small);
  const auto three = itemAt(b, "sizes/three.bin");
  ASSERT_TRUE(three);
  EXPECT_EQ((*three)["sha256"], large);
  EXPECT_EQ(b["chunk_rows"][(*three)["id"].get<std::string>()].size(), 3u);
}

TEST_F(TwoDevices, FolderTreeArrivesWithItsFiles) {
  for (const char* folder : {"tree", "tree/a", "tree/a/b", "tree/c"}) A().ok({{"cmd", "mkdir"}, {"path", folder}});
  write(A(), "tree/a/b/deep.txt", 300, 4);
  write(A(), "tree/c/side.bin", 70'000, 5);
  push(A());
  pull(B());
  expectSame("tree");
  EXPECT_EQ(itemsBelow(dump(B(), "tree"), "tree").size(), 6u);
}

TEST_F(TwoDevices, DeletionOnARemovesBsRowAndChunkFiles) {
  A().ok({{"cmd", "mkdir"}, {"path", "gone"}});
  write(A(), "gone/victim.bin", 2 * 64 * 1024 + 1, 6);
  write(A(), "gone/keeper.txt", 10, 7);
  A().ok({{"cmd", "mkdir"}, {"path", "gone/sub"}});
  write(A(), "gone/sub/inner.bin", 64 * 1024 + 3, 13);
  push(A());
  pull(B());
  const auto before = dump(B(), "gone");
  std::vector<std::string> ids;
  for (const char* path : {"gone/victim.bin", "gone/sub/inner.bin"}) {
    const auto item = itemAt(before, path);
    ASSERT_TRUE(item) << path;
    ids.push_back((*item)["id"]);
  }

  // A file, and a folder with what is in it.
  A().ok({{"cmd", "delete"}, {"path", "gone/victim.bin"}});
  A().ok({{"cmd", "delete"}, {"path", "gone/sub"}});
  push(A());
  pull(B());
  expectSame("gone");
  const auto b = dump(B(), "gone");
  EXPECT_EQ(itemsBelow(b, "gone").size(), 2u) << "the folder and its keeper";
  for (const auto& id : ids) {
    EXPECT_FALSE(b["chunk_rows"].contains(id));
    for (const auto& file : b["data_files"]) EXPECT_EQ(file.get<std::string>().rfind(id, 0), std::string::npos) << file;
  }
}

TEST_F(TwoDevices, NewerVersionReplacesTheOlder) {
  A().ok({{"cmd", "mkdir"}, {"path", "versions"}});
  write(A(), "versions/doc.bin", 3 * 64 * 1024, 8);
  push(A());
  pull(B());
  write(A(), "versions/doc.bin", 64 * 1024 + 9, 9);
  push(A());
  pull(B());
  expectSame("versions");
  // Two versions pushed while B is away: B ends on the last.
  write(A(), "versions/doc.bin", 5, 10);
  push(A());
  const auto newer = write(A(), "versions/doc.bin", 64 * 1024 + 11, 11);
  push(A());
  pull(B());
  expectSame("versions");
  const auto b = dump(B(), "versions");
  const auto doc = itemAt(b, "versions/doc.bin");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["sha256"], newer);
  EXPECT_EQ(b["chunk_rows"][(*doc)["id"].get<std::string>()].size(), 2u);
}

TEST_F(TwoDevices, EditsOnBothKeepBsVersionAndAsVersionAsConflict) {
  A().ok({{"cmd", "mkdir"}, {"path", "both"}});
  write(A(), "both/doc.txt", 500, 10);
  push(A());
  pull(B());
  write(A(), "both/doc.txt", 700, 11);
  push(A());
  const auto versionA = itemAt(dump(A(), "both"), "both/doc.txt").value_or(json{}).value("version", "");
  const auto fromB = write(B(), "both/doc.txt", 900, 12);

  pull(B());
  auto b = dump(B(), "both");
  const auto doc = itemAt(b, "both/doc.txt");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["sha256"], fromB) << "B's edit stays";
  const auto conflicts = conflictsOf(b, (*doc)["id"]);
  ASSERT_EQ(conflicts.size(), 1u) << b["conflicts"];
  EXPECT_EQ(conflicts[0]["version"], versionA) << "the conflict row holds A's version";

  push(B());
  pull(A());
  const auto onA = itemAt(dump(A(), "both"), "both/doc.txt");
  ASSERT_TRUE(onA);
  EXPECT_EQ((*onA)["sha256"], fromB) << "B's edit is pushed on top";
}

TEST_F(TwoDevices, AnEditOnBMeetingADeletionOnAKeepsTheEdit) {
  A().ok({{"cmd", "mkdir"}, {"path", "revive"}});
  write(A(), "revive/doc.txt", 400, 14);
  push(A());
  pull(B());
  A().ok({{"cmd", "delete"}, {"path", "revive/doc.txt"}});
  push(A());
  const auto fromB = write(B(), "revive/doc.txt", 800, 15);

  pull(B());
  auto b = dump(B(), "revive");
  const auto doc = itemAt(b, "revive/doc.txt");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["sha256"], fromB);
  EXPECT_EQ(conflictsOf(b, (*doc)["id"]).size(), 1u) << "the deletion is recorded beside the edit";

  push(B());
  pull(A());
  const auto onA = itemAt(dump(A(), "revive"), "revive/doc.txt");
  ASSERT_TRUE(onA) << "B's edit comes back to A";
  EXPECT_EQ((*onA)["sha256"], fromB);
}

// B is killed at one point of its download in each case: between two pages of changes,
// listing a file's chunks, with a
// chunk body half taken in, between staged chunks, after each step of the chunk commit, in
// the PULLED save and before the cursor is stored. Each case brings a new three-chunk file
// and a new version of one B already holds (so the commit has old chunks to move aside).
// Fresh runs of B then reach A's content with nothing left over.
TEST_F(TwoDevices, BKilledAtEachPointOfItsDownloadResumes) {
  const std::vector<std::string> points = {
      "change-page-applied",      "chunk-page-listed",     "chunk-received",         "chunk-staged",
      "commit-intentWritten-0",   "commit-movedAside-0",   "commit-movedAside-2",    "commit-movedIn-0",
      "commit-movedIn-2",         "commit-rowsWritten-0",  "commit-asideRemoved-0",  "pulled-save",
      "cursor-store",
  };
  const std::size_t threeChunks = 2 * 64 * 1024 + 700;
  auto folder = [](std::size_t i) { return "kill-" + std::to_string(i); };
  for (std::size_t i = 0; i < points.size(); ++i) {
    A().ok({{"cmd", "mkdir"}, {"path", folder(i)}});
    write(A(), folder(i) + "/old.bin", threeChunks, static_cast<int>(20 + i));
  }
  push(A());
  pull(B());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& point = points[i];
    SCOPED_TRACE(point);
    write(A(), folder(i) + "/new.bin", threeChunks, static_cast<int>(40 + i));
    write(A(), folder(i) + "/old.bin", threeChunks + 1, static_cast<int>(60 + i));
    if (point == "change-page-applied") {
      // Two pages of changes: the kill falls between them.
      for (int k = 0; k < 10; ++k) write(A(), folder(i) + "/page-" + std::to_string(k) + ".txt", 100 + k, k);
    }
    push(A());

    const auto killed = B().send({{"cmd", "pull"}, {"kill_at", point}});
    EXPECT_TRUE(killed.value("killed", false)) << "B never reached " << point << ": " << killed.dump();
    pull(B());
    expectSame(folder(i));
  }
}

// B killed in the waiting-file pass's PULLED save, inside the commit's transaction: the new
// file's first fetch fails (the service refuses one chunk listing), so the row waits for the
// pass. A fresh run rolls the interrupted commit back and the pass commits again.
TEST_F(TwoDevices, BKilledInTheWaitingPassSaveResumes) {
  A().ok({{"cmd", "mkdir"}, {"path", "waiting"}});
  push(A());
  pull(B());
  write(A(), "waiting/late.bin", 2 * 64 * 1024 + 3, 90);
  push(A());
  addFault(rig->server, {{"method", "QUERY"}, {"path", "/desktop/v1/chunk/by-manifest"}, {"count", 1}, {"status", 400},
                         {"body", {{"status", "ERROR"}, {"error_code", "BAD_REQUEST"}, {"message", "refused once"}}}});
  const auto killed = B().send({{"cmd", "pull"}, {"kill_at", "pulled-save"}});
  EXPECT_TRUE(killed.value("killed", false)) << killed.dump() << B().logText();
  pull(B());
  expectSame("waiting");
}

// A killed at each step of a file's push: fresh runs finish it, and B then reads exactly
// what A wrote.
TEST_F(TwoDevices, AKilledMidPushIsFinishedAndBReadsTheFile) {
  const std::vector<std::string> points = {"draft-recorded", "url-generated", "chunk-uploaded", "chunk-marked",
                                           "submit-accepted"};
  A().ok({{"cmd", "mkdir"}, {"path", "push-kill"}});
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(points[i]);
    const std::string path = "push-kill/file-" + std::to_string(i) + ".bin";
    const auto sha = write(A(), path, 2 * 64 * 1024 + 100, static_cast<int>(80 + i));
    const auto killed = A().send({{"cmd", "push"}, {"kill_at", points[i]}});
    EXPECT_TRUE(killed.value("killed", false)) << "A never reached " << points[i] << ": " << killed.dump();
    bool pushed = false;
    for (int run = 0; run < 3 && !pushed; ++run) pushed = A().ok({{"cmd", "push"}}).value("ok", false);
    EXPECT_TRUE(pushed);
    pull(B());
    expectSame("push-kill");
    EXPECT_EQ(itemAt(dump(B(), "push-kill"), path).value_or(json{}).value("sha256", ""), sha);
  }
}

}  // namespace
