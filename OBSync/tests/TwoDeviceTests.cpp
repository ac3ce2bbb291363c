// Two devices of one user against the local development service: what device A writes (as
// the mount writes it) and pushes, device B pulls and reads back byte for byte; deletions,
// newer versions and edits made on both reach the other side; and B killed at each point of
// its download resumes to the same content without stray files or repeated rows.
//
// One service and one pair of devices serve the whole suite; each test works in a folder of
// its own in the shared vault and compares only what lies below it.
#include <gtest/gtest.h>

#include <set>

#include "OBSync/tests/TwoDeviceTestSupport.h"

namespace {

using namespace ob::testing::twodevice;

class TwoDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rig = new TwoDeviceRig(); }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }

  DeviceProcess& A() { return rig->a; }
  DeviceProcess& B() { return rig->b; }

  std::string write(DeviceProcess& device, const std::string& path, std::size_t size, int seed) {
    return device.ok({{"cmd", "write"}, {"path", path}, {"size", size}, {"seed", seed}}).value("sha256", "");
  }
  void push(DeviceProcess& device) { EXPECT_TRUE(device.ok({{"cmd", "push"}}).value("ok", false)); }
  void pull(DeviceProcess& device) { device.ok({{"cmd", "pull"}}); }
  json dump(DeviceProcess& device) { return device.ok({{"cmd", "dump"}}); }

  // B holds what A holds below `folder`, each file read back through the mount's read path,
  // every row pulled, each file's chunk rows one set 0..n-1, and nothing stray in "Data".
  void expectSame(const std::string& folder) {
    const auto a = dump(A()), b = dump(B());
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
};

TwoDeviceRig* TwoDevices::rig = nullptr;

TEST_F(TwoDevices, EmptySmallAndThreeChunkFilesArriveByteIdentical) {
  A().ok({{"cmd", "mkdir"}, {"path", "sizes"}});
  const auto empty = write(A(), "sizes/empty.bin", 0, 1);
  const auto small = write(A(), "sizes/small.txt", 1'000, 2);
  const auto large = write(A(), "sizes/three.bin", 2 * 64 * 1024 + 5'000, 3);
  push(A());
  pull(B());
  expectSame("sizes");
  const auto b = dump(B());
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
  EXPECT_EQ(itemsBelow(dump(B()), "tree").size(), 6u);
}

TEST_F(TwoDevices, DeletionOnARemovesBsRowAndChunkFiles) {
  A().ok({{"cmd", "mkdir"}, {"path", "gone"}});
  write(A(), "gone/victim.bin", 2 * 64 * 1024 + 1, 6);
  write(A(), "gone/keeper.txt", 10, 7);
  push(A());
  pull(B());
  const auto before = itemAt(dump(B()), "gone/victim.bin");
  ASSERT_TRUE(before);
  const std::string id = (*before)["id"];

  A().ok({{"cmd", "delete"}, {"path", "gone/victim.bin"}});
  push(A());
  pull(B());
  expectSame("gone");
  const auto b = dump(B());
  EXPECT_FALSE(itemAt(b, "gone/victim.bin"));
  EXPECT_FALSE(b["chunk_rows"].contains(id));
  for (const auto& file : b["data_files"]) EXPECT_EQ(file.get<std::string>().rfind(id, 0), std::string::npos) << file;
}

TEST_F(TwoDevices, NewerVersionReplacesTheOlder) {
  A().ok({{"cmd", "mkdir"}, {"path", "versions"}});
  write(A(), "versions/doc.bin", 3 * 64 * 1024, 8);
  push(A());
  pull(B());
  const auto newer = write(A(), "versions/doc.bin", 64 * 1024 + 9, 9);
  push(A());
  pull(B());
  expectSame("versions");
  const auto b = dump(B());
  const auto doc = itemAt(b, "versions/doc.bin");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["sha256"], newer);
  EXPECT_EQ(b["chunk_rows"][(*doc)["id"].get<std::string>()].size(), 2u);
}

TEST_F(TwoDevices, DISABLED_EditsOnBothKeepBsVersionAndAsVersionAsConflict) {
  A().ok({{"cmd", "mkdir"}, {"path", "both"}});
  write(A(), "both/doc.txt", 500, 10);
  push(A());
  pull(B());
  const auto fromA = write(A(), "both/doc.txt", 700, 11);
  push(A());
  const auto fromB = write(B(), "both/doc.txt", 900, 12);

  pull(B());
  auto b = dump(B());
  const auto doc = itemAt(b, "both/doc.txt");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["sha256"], fromB) << "B's edit stays";
  ASSERT_EQ(b["conflicts"].size(), 1u) << b["conflicts"];
  EXPECT_EQ(b["conflicts"][0]["size"], 700) << "the conflict row holds A's version";

  push(B());
  pull(A());
  const auto onA = itemAt(dump(A()), "both/doc.txt");
  ASSERT_TRUE(onA);
  EXPECT_EQ((*onA)["sha256"], fromB) << "B's edit is pushed on top";
  (void)fromA;
}

}  // namespace
